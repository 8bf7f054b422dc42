// key_transfer_test.cpp - store keys saved to hive files and restored: the tree survives whole,
// files are created safely, and a restore that fails changes nothing.
#include "platform/hive/key_transfer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "hive_fixture.h"
#include "platform/hive/hive_writer.h"
#include "platform/registry/tests/temp_store.h"
#include "platform/text/last_error.h"
#include "platform/text/utf.h"

namespace drelm::platform::hive {
namespace {

using namespace registry;
using registry::testing::SetValue;

class KeyTransfer : public registry::testing::TempStoreTest {
 protected:
  // Open - a handle on HKLM\path with the given access, created as needed.
  UniqueHKey Open(const char16_t* path, REGSAM access = KEY_ALL_ACCESS) {
    UniqueHKey key;
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             key.put(), nullptr), 0);
    if (access != KEY_ALL_ACCESS) {
      UniqueHKey limited;
      EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, access, limited.put()), 0);
      return limited;
    }
    return key;
  }
  // Tree - the stored tree at path, without times, for comparisons.
  HiveKey Tree(const char16_t* path) {
    HiveKey tree;
    EXPECT_EQ(RegReadKeyTree(Open(path).get(), u"", &tree), 0);
    ClearTimes(tree);
    return tree;
  }
  static void ClearTimes(HiveKey& key) {
    key.last_write = 0;
    for (HiveKey& sub : key.subkeys) ClearTimes(sub);
  }
  fixture::TempDir files_;
};

// Fill - the fixture tree stored under HKLM\path.
void Fill(HKEY key, const HiveKey& node) {
  for (const HiveValue& v : node.values) {
    ASSERT_EQ(RegSetValueEx(key, v.name.c_str(), 0, v.type, v.data.data(),
                            static_cast<uint32_t>(v.data.size())), 0);
  }
  for (const HiveKey& sub : node.subkeys) {
    UniqueHKey child;
    ASSERT_EQ(RegCreateKeyEx(key, sub.name.c_str(), 0,
                             sub.class_name.empty() ? nullptr : sub.class_name.c_str(), 0,
                             KEY_ALL_ACCESS, nullptr, child.put(), nullptr), 0);
    Fill(child.get(), sub);
  }
}

TEST_F(KeyTransfer, TreeSurvivesSaveAndRestoreThroughAFile) {
  Fill(Open(u"Software\\Source").get(), fixture::FixtureTree());
  const std::u16string file = text::Utf8ToUtf16(files_.File("saved.hive"));
  ASSERT_EQ(RegSaveKey(Open(u"Software\\Source").get(), file.c_str(), nullptr, u"Source"), 0);

  struct stat st {};
  ASSERT_EQ(::stat(files_.File("saved.hive").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string reason;
  ASSERT_EQ(
      RegRestoreKey(Open(u"Software\\Target").get(), file.c_str(), REG_FORCE_RESTORE, &reason), 0)
      << reason;
  const HiveKey source = Tree(u"Software\\Source");
  EXPECT_EQ(Tree(u"Software\\Target"), source);
  EXPECT_EQ(source.subkeys.size(), 3u);
}

TEST_F(KeyTransfer, RestoreReplacesTheTargetWhole) {
  SetValue(HKEY_LOCAL_MACHINE, u"Software\\Source\\Kept", u"New", REG_DWORD, {1, 0, 0, 0});
  SetValue(HKEY_LOCAL_MACHINE, u"Software\\Target", u"Old", REG_DWORD, {2, 0, 0, 0});
  SetValue(HKEY_LOCAL_MACHINE, u"Software\\Target\\Gone\\Deep", u"Old", REG_DWORD, {3, 0, 0, 0});
  std::vector<uint8_t> hive;
  ASSERT_EQ(RegSaveKeyToBuffer(Open(u"Software\\Source").get(), &hive), 0);
  ASSERT_EQ(RegRestoreKeyFromBuffer(Open(u"Software\\Target").get(), hive, 0), 0);
  EXPECT_EQ(Tree(u"Software\\Target"), Tree(u"Software\\Source"));
}

TEST_F(KeyTransfer, SaveNeverWritesThroughAnExistingPath) {
  const std::string victim = files_.File("victim");
  fixture::WriteFile(victim, {'k', 'e', 'e', 'p'});
  const std::string link = files_.File("link.hive");
  std::filesystem::create_symlink(victim, link);
  const struct {
    const char* label;
    std::string path;
  } cases[] = {{"existing file", victim}, {"link to a file", link}};
  for (const auto& c : cases) {
    const std::u16string path = text::Utf8ToUtf16(c.path);
    EXPECT_EQ(RegSaveKey(Open(u"Software\\Source").get(), path.c_str(), nullptr),
              static_cast<LONG>(text::kErrorAlreadyExists))
        << c.label;
  }
  EXPECT_EQ(fixture::ReadFile(victim), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
}

TEST_F(KeyTransfer, FailedRestoreLeavesTheTargetUntouched) {
  SetValue(HKEY_LOCAL_MACHINE, u"Software\\Target", u"Top", REG_DWORD, {1, 0, 0, 0});
  SetValue(HKEY_LOCAL_MACHINE, u"Software\\Target\\Child", u"Inner", REG_DWORD, {2, 0, 0, 0});
  const HiveKey before = Tree(u"Software\\Target");
  HiveKey replacement;
  replacement.values.push_back({u"New", kRegSz, StringValueData(u"new")});
  const std::vector<uint8_t> good = WriteHive(replacement).value();
  std::vector<uint8_t> corrupt = good;
  corrupt.resize(corrupt.size() - 4096);

  std::string reason;
  EXPECT_EQ(RegRestoreKeyFromBuffer(Open(u"Software\\Target").get(), corrupt, 0, &reason),
            kErrorBadDb);
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(Tree(u"Software\\Target"), before);

  // Through a read-only handle the child's values are cleared before deleting the child itself
  // is refused: everything done up to that point must be rolled back.
  EXPECT_NE(RegRestoreKeyFromBuffer(Open(u"Software\\Target", KEY_READ).get(), good, 0), 0);
  EXPECT_EQ(Tree(u"Software\\Target"), before);

  const std::u16string missing = text::Utf8ToUtf16(files_.File("missing.hive"));
  EXPECT_EQ(RegRestoreKey(Open(u"Software\\Target").get(), missing.c_str(), 0), 2);
  EXPECT_EQ(Tree(u"Software\\Target"), before);
}

}  // namespace
}  // namespace drelm::platform::hive
