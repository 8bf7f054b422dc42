// temp_store.h - test fixture: machine and user stores in a fresh temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace drelm::platform::registry::testing {

class TempStoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::filesystem::path dir_;
};

// Dword / Sz - value bytes as the store keeps them.
std::vector<uint8_t> Dword(uint32_t v);
std::vector<uint8_t> Sz(std::u16string_view text);

// SetValue / CreateKey - test shorthands that assert success.
void CreateKey(HKEY root, const char16_t* path);
void SetValue(HKEY root, const char16_t* path, const char16_t* name, uint32_t type,
              const std::vector<uint8_t>& data);

}  // namespace drelm::platform::registry::testing
