// temp_store.h - test fixture: machine and user stores in a fresh temporary folder (header
// only, so tests of other folders can use it too).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace drelm::platform::registry::testing {

// The stores (and, for RootedStoreTest, DRELM_ROOT) are switched in the constructor and put
// back in the destructor, so that members of a derived fixture - built before SetUp runs and
// destroyed after TearDown - see the temporary folder too, never the machine's own files.
class TempStoreTest : public ::testing::Test {
 protected:
  TempStoreTest();
  ~TempStoreTest() override;
  void SetUp() override {}
  void TearDown() override {}
  std::filesystem::path dir_;
};

inline TempStoreTest::TempStoreTest() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "regtest-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary folder from " << tmpl;
    std::abort();
  }
  dir_ = tmpl;
  RegUseStoreFile(RegStore::kMachine, dir_ / "machine.db");
  RegUseStoreFile(RegStore::kUser, dir_ / "user.db");
}

inline TempStoreTest::~TempStoreTest() {
  RegUseStoreFile(RegStore::kMachine, {});
  RegUseStoreFile(RegStore::kUser, {});
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

// RootedStoreTest - TempStoreTest with DRELM_ROOT on the same folder, so the machine paths of
// the code under test (logs, service records, sockets) land there too. The caller's DRELM_ROOT
// is put back afterwards.
class RootedStoreTest : public TempStoreTest {
 protected:
  RootedStoreTest() {
    if (const char* old = std::getenv("DRELM_ROOT")) saved_root_ = old;
    setenv("DRELM_ROOT", dir_.c_str(), 1);
  }
  ~RootedStoreTest() override {
    if (saved_root_) setenv("DRELM_ROOT", saved_root_->c_str(), 1);
    else unsetenv("DRELM_ROOT");
  }

 private:
  std::optional<std::string> saved_root_;
};

// Dword / Sz - value bytes as the store keeps them.
inline std::vector<uint8_t> Dword(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

inline std::vector<uint8_t> Sz(std::u16string_view text) {
  std::vector<uint8_t> out;
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

// CreateKey / SetValue - test shorthands that assert success.
inline void CreateKey(HKEY root, const char16_t* path) {
  UniqueHKey key;
  ASSERT_EQ(RegCreateKeyEx(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
            0);
}

inline void SetValue(HKEY root, const char16_t* path, const char16_t* name, uint32_t type,
                     const std::vector<uint8_t>& data) {
  UniqueHKey key;
  ASSERT_EQ(RegCreateKeyEx(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
            0);
  ASSERT_EQ(
      RegSetValueEx(key.get(), name, 0, type, data.data(), static_cast<uint32_t>(data.size())), 0);
}

}  // namespace drelm::platform::registry::testing
