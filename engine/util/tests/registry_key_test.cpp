// RegistryKey over a registry store in a temporary root; the local host's names.
#include "engine/util/registry_key.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "common/registry/registry.h"
#include "engine/util/local_host.h"
#include "platform/text/utf.h"

namespace drelm::engine::util {
namespace {

namespace reg = platform::registry;

class RegistryKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/drelm-regkey-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    root_ = dir;
    ::setenv("DRELM_ROOT", root_.c_str(), 1);
    reg::RegUseStoreFile(reg::RegStore::kMachine, root_ / "machine.db");
    ASSERT_EQ(common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, kKey, u"Number", 42), 1);
    ASSERT_EQ(common::RegWriteString(reg::HKEY_LOCAL_MACHINE, kKey, u"Text", u"seven"), 1);
  }
  void TearDown() override {
    reg::RegUseStoreFile(reg::RegStore::kMachine, {});
    ::unsetenv("DRELM_ROOT");
    std::filesystem::remove_all(root_);
  }
  static constexpr char16_t kKey[] = u"Software\\Test";
  std::filesystem::path root_;
};

TEST_F(RegistryKeyTest, ReadsFallBackToDefaultsOnTypeMismatchMissingValueAndClosedKey) {
  RegistryKey key;
  EXPECT_EQ(key.QueryDword(u"Number", 5), 5u);  // closed
  ASSERT_TRUE(key.Open(kKey));
  EXPECT_EQ(key.QueryDword(u"Number", 5), 42u);
  EXPECT_EQ(key.QueryDword(u"Text", 5), 5u);  // REG_SZ is not a DWORD
  EXPECT_EQ(key.QueryDword(u"Missing", 5), 5u);
  EXPECT_EQ(key.QueryStringAlloc(u"Text", nullptr), u"seven");
  EXPECT_EQ(key.QueryStringAlloc(u"Number", u"fallback"), u"fallback");
  EXPECT_EQ(key.QueryStringAlloc(u"Missing", nullptr), std::nullopt);

  char16_t buffer[4];
  EXPECT_TRUE(key.QueryString(u"Text", buffer, 4, u"d"));
  EXPECT_EQ(std::u16string(buffer), u"sev");  // bounded
  EXPECT_FALSE(key.QueryString(u"Missing", buffer, 4, u"dflt!"));
  EXPECT_EQ(std::u16string(buffer), u"dfl");
}

TEST_F(RegistryKeyTest, FailedOpenLeavesTheHolderClosedAndCreateMakesTheKey) {
  RegistryKey key;
  ASSERT_TRUE(key.Open(kKey));
  EXPECT_FALSE(key.Open(u"Software\\Absent"));
  EXPECT_FALSE(key.IsOpen());
  EXPECT_EQ(key.QueryDword(u"Number", 9), 9u);
  ASSERT_TRUE(key.Open(u"Software\\Absent", reg::HKEY_LOCAL_MACHINE, reg::KEY_ALL_ACCESS, true));
  EXPECT_EQ(common::RegKeyExists(reg::HKEY_LOCAL_MACHINE, u"Software\\Absent"), 1);
}

TEST(LocalHost, NamesComeFromTheSystem) {
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  const auto names = GetLocalHostNames();
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(names->hostName, platform::text::W(host));
  if (!names->addressText.empty()) {
    int a, b, c, d;
    EXPECT_EQ(std::sscanf(names->addressText.c_str(), "%d.%d.%d.%d", &a, &b, &c, &d), 4);
  }
}

}  // namespace
}  // namespace drelm::engine::util
