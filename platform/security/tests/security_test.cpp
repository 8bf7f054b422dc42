// Owners, groups and modes: grants, private folders, account look-ups.
#include "platform/security/security.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace drelm::platform::security {
namespace {

namespace fs = std::filesystem;

class SecurityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/drelm-sec-XXXXXX";
    dir_ = mkdtemp(pattern);
    auto gid = FindGroupId("drelm");
    ASSERT_TRUE(gid) << "group drelm is created by scripts/install-deps";
    drelm_ = *gid;
  }
  void TearDown() override { fs::remove_all(dir_); }
  struct stat Stat(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
  }
  std::string dir_;
  gid_t drelm_ = 0;
};

TEST_F(SecurityTest, AccountLookups) {
  AccountId id;
  EXPECT_EQ(GetAccountSid(nullptr, &id), kEInvalidArg);
  EXPECT_EQ(GetAccountSid("root", nullptr), kEInvalidArg);
  EXPECT_EQ(GetAccountSid("no-such-account-here", &id), kEFail);
  ASSERT_EQ(GetAccountSid("root", &id), 0);
  EXPECT_FALSE(id.is_group);
  EXPECT_EQ(id.id, 0u);
  ASSERT_EQ(GetAccountSid("drelm", &id), 0);
  EXPECT_TRUE(id.is_group);
  EXPECT_EQ(id.id, drelm_);
}

TEST_F(SecurityTest, GrantGivesTheGroupAllRightsAndNeverTheWorld) {
  std::string file = dir_ + "/settings.db";
  std::ofstream(file) << "x";
  chmod(file.c_str(), 0646);
  std::string folder = dir_ + "/logs";
  mkdir(folder.c_str(), 0707);
  chmod(folder.c_str(), 0707);
  ASSERT_EQ(GrantFileAccess(file.c_str(), "drelm"), 0u);
  ASSERT_EQ(GrantFileAccess(folder.c_str(), "drelm"), 0u);
  EXPECT_EQ(Stat(file).st_mode & 07777, 0660u);    // files stay non-executable
  EXPECT_EQ(Stat(folder).st_mode & 07777, 0770u);
  EXPECT_EQ(Stat(file).st_gid, drelm_);
  EXPECT_EQ(GrantFileAccess(nullptr, "drelm"), 87u);
  EXPECT_EQ(GrantFileAccess(file.c_str(), "no-such-account-here"), 1332u);
  EXPECT_EQ(GrantRegistryKeyAccess("SOFTWARE\\Hollinar", "drelm"), 50u);
}

TEST_F(SecurityTest, FoldersAreCreatedPrivateAndRepaired) {
  std::string path = dir_ + "/run/drelm";
  ASSERT_EQ(CreateDirectoryWithSecurity(path, 0750, "drelm"), 0u);
  EXPECT_EQ(Stat(path).st_mode & 07777, 0750u);
  EXPECT_EQ(Stat(path).st_gid, drelm_);
  EXPECT_EQ(Stat(dir_ + "/run").st_mode & 07777, 0755u);
  chmod(path.c_str(), 0777);  // someone opened it up
  ASSERT_EQ(CreateDirectoryWithSecurity(path, 0750, "drelm"), 0u);
  EXPECT_EQ(Stat(path).st_mode & 07777, 0750u);
  EXPECT_EQ(CreateDirectoryWithSecurity(dir_ + "/open", 0777), 87u);
  EXPECT_FALSE(fs::exists(dir_ + "/open"));
  std::ofstream(dir_ + "/plain") << "x";
  EXPECT_EQ(CreateDirectoryWithSecurity(dir_ + "/plain", 0750), 267u);
}

}  // namespace
}  // namespace drelm::platform::security
