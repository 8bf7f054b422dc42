// store_fixture.h - a temporary configuration store with the product key open, and shorthands
// to write DWORD and text values below it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/registry/registry.h"
#include "platform/registry/tests/temp_store.h"

namespace drelm::engine::domains::testing {

using platform::registry::HKEY;
using platform::registry::HKEY_LOCAL_MACHINE;

inline constexpr const char16_t* kProductPath = u"Software\\Hollinar\\Drelm Disclaimer";

class ProductStoreTest : public platform::registry::testing::TempStoreTest {
 protected:
  void SetUp() override {
    TempStoreTest::SetUp();
    using namespace platform::registry;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kProductPath, 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, product_.put(), nullptr),
              0);
  }
  void TearDown() override {
    product_.reset();
    TempStoreTest::TearDown();
  }

  // Put - one value below the product key.
  void Put(const std::u16string& key, const char16_t* name, uint32_t value) {
    platform::registry::testing::SetValue(HKEY_LOCAL_MACHINE, Path(key).c_str(), name,
                                          platform::registry::REG_DWORD,
                                          platform::registry::testing::Dword(value));
  }
  void Put(const std::u16string& key, const char16_t* name, std::u16string_view text) {
    platform::registry::testing::SetValue(HKEY_LOCAL_MACHINE, Path(key).c_str(), name,
                                          platform::registry::REG_SZ,
                                          platform::registry::testing::Sz(text));
  }
  void Put(const std::u16string& key, const char16_t* name, const char16_t* text) {
    Put(key, name, std::u16string_view(text));
  }

  [[nodiscard]] HKEY Product() const noexcept { return product_.get(); }

 private:
  static std::u16string Path(const std::u16string& key) {
    return std::u16string(kProductPath) + u"\\" + key;
  }
  platform::registry::UniqueHKey product_;
};

}  // namespace drelm::engine::domains::testing
