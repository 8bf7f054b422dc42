// Shared and private folders and keys: group, mode and owner, never world access.
#include "common/security/secured_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/security/security.h"

namespace drelm::common {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

// Runs the folder and key helpers on real paths in a fresh directory under /tmp and checks mode,
// group and owner with stat. The product group must exist on the machine, because without it the
// helpers choose private modes instead. The key test also redirects the machine store into that
// directory, and TearDown undoes this.
class SecuredFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/drelm-secured-XXXXXX";
    dir_ = mkdtemp(pattern);
    auto gid = platform::security::FindGroupId(kProductGroup);
    ASSERT_TRUE(gid) << "group drelm is created by scripts/install-deps";
    drelm_ = *gid;
  }
  void TearDown() override {
    // The redirect is dropped before the folder that holds the store file is deleted.
    reg::RegUseStoreFile(reg::RegStore::kMachine, {});
    fs::remove_all(dir_);
  }
  struct stat Stat(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
  }
  std::string dir_;
  gid_t drelm_ = 0;
};

TEST_F(SecuredFoldersTest, FolderForEverybodyIsTheProductGroupsNotTheWorlds) {
  const std::string folder = dir_ + "/dumps/new";
  ASSERT_EQ(CreateSecuredDirectory(folder), 0u);
  // The mask 07777 includes the setuid, setgid and sticky bits, so an extra one would fail too.
  EXPECT_EQ(Stat(folder).st_mode & 07777, 0770u);
  EXPECT_EQ(Stat(folder).st_gid, drelm_);
  // An existing world-writable folder is closed, not left as found.
  const std::string open = dir_ + "/open";
  mkdir(open.c_str(), 0777);
  // mkdir applies the umask, for example 0777 becomes 0755 under 022; chmod does not, so the
  // folder really starts out world-writable.
  chmod(open.c_str(), 0777);
  ASSERT_EQ(CreateSecuredDirectory(open), 0u);
  EXPECT_EQ(Stat(open).st_mode & 07777, 0770u);
  EXPECT_EQ(CreateSecuredDirectory(""), 87u);
}

TEST_F(SecuredFoldersTest, FolderForTheProcessUserIsItsAlone) {
  const std::string folder = dir_ + "/private";
  ASSERT_EQ(CreateTokenUserSecurity(folder), 0u);
  EXPECT_EQ(Stat(folder).st_mode & 07777, 0700u);
  EXPECT_EQ(Stat(folder).st_uid, geteuid());
  const std::string file = dir_ + "/file";
  fclose(fopen(file.c_str(), "w"));
  EXPECT_EQ(CreateTokenUserSecurity(file), 267u);  // a file is not a folder
}

TEST_F(SecuredFoldersTest, SomeoneElsesFolderIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  const std::string folder = dir_ + "/theirs";
  mkdir(folder.c_str(), 0755);
  // Root can change the mode of this folder, so only the owner check can produce the 5.
  ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  EXPECT_EQ(CreateTokenUserSecurity(folder), 5u);
}

TEST_F(SecuredFoldersTest, KeyForEverybodyLeavesTheStoreToTheGroup) {
  const fs::path store = fs::path(dir_) / "machine.db";
  // Must come before the key is created, because the helper changes the mode and group of
  // whichever store file is current.
  reg::RegUseStoreFile(reg::RegStore::kMachine, store);
  ASSERT_EQ(CreateKeyWithBuiltinAcl(reg::HKEY_LOCAL_MACHINE, u"Software\\Hollinar\\Shared"), 0u);
  reg::HKEY key;
  ASSERT_EQ(reg::RegOpenKeyEx(reg::HKEY_LOCAL_MACHINE, u"Software\\Hollinar\\Shared", 0, reg::KEY_READ, &key), 0);
  reg::RegCloseKey(key);
  EXPECT_EQ(Stat(store).st_mode & 07777, 0660u);
  EXPECT_EQ(Stat(store).st_gid, drelm_);
  EXPECT_EQ(CreateKeyWithBuiltinAcl(reg::HKEY_LOCAL_MACHINE, nullptr), 87u);
}

}  // namespace
}  // namespace drelm::common
