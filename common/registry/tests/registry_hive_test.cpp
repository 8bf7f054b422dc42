// registry_hive_test.cpp - hive transfer through files and buffers: whole trees arrive, failed
// restores change nothing, files are replaced safely and copies leave no file behind.
#include "common/registry/registry_hive.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/hive/key_transfer.h"
#include "platform/registry/tests/temp_store.h"
#include "platform/text/utf.h"

namespace drelm::common {
namespace {

using namespace platform::registry;
using platform::hive::HiveKey;
using platform::registry::testing::Dword;
using platform::registry::testing::SetValue;
using platform::registry::testing::Sz;

// Moves a product tree to a staging key through hive files, narrow-path calls, memory buffers and
// a copy between roots, then compares source and target as HiveKey trees. The fixture writes the
// source tree before each test, and Tree reads a key back with its times cleared so that equality
// covers content only. The failure tests take a snapshot of the target first and require the same
// tree after each refused restore. Return values differ by function: the save and restore calls
// give 0 or an error code, while CopyKeyThroughHiveFile and EnablePrivilege give 1 or 0.
constexpr const char16_t* kProduct = u"Software\\Hollinar\\Drelm Disclaimer";
// SetUp does not create this key, so a test that needs old content in the target has to write it
// first.
constexpr const char16_t* kStaging = u"Software\\Hollinar\\KESTTMPIMLD";

class RegistryHive : public platform::registry::testing::TempStoreTest {
 protected:
  void SetUp() override {
    // The base class goes first, because the writes below must land in the temporary store.
    TempStoreTest::SetUp();
    SetValue(HKEY_LOCAL_MACHINE, kProduct, u"Installation path", REG_SZ, Sz(u"/usr/lib/drelm"));
    SetValue(HKEY_LOCAL_MACHINE, u"Software\\Hollinar\\Drelm Disclaimer\\Settings", u"Update",
             REG_DWORD, Dword(2));
    // One 50,000-byte value and, below, 300 sibling keys: a transfer that cuts long data or a long
    // subkey list cannot pass the tree comparison.
    SetValue(HKEY_LOCAL_MACHINE, u"Software\\Hollinar\\Drelm Disclaimer\\Disclaimers\\0", u"Html",
             REG_BINARY, std::vector<uint8_t>(50000, 0x3C));
    for (int i = 0; i < 300; ++i) {
      const std::u16string key = u"Software\\Hollinar\\Drelm Disclaimer\\Domains\\d" +
                                 platform::text::Utf8ToUtf16(std::to_string(i));
      SetValue(HKEY_LOCAL_MACHINE, key.c_str(), u"Name", REG_SZ, Sz(u"example.org"));
    }
  }
  // Path - a file in the test's folder, wide.
  std::u16string Path(const char* name) const {
    return platform::text::Utf8ToUtf16((dir_ / name).string());
  }
  // Tree - the stored tree (without times), or an empty key when it is missing.
  static HiveKey Tree(const char16_t* path) {
    UniqueHKey key;
    HiveKey tree;
    // A missing key yields an empty tree without a test failure. Comparing with the filled product
    // tree therefore also proves that the target exists.
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, key.put()) != 0) return tree;
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot be
    // used in a function that returns a tree.
    EXPECT_EQ(platform::hive::RegReadKeyTree(key.get(), u"", &tree), 0);
    ClearTimes(tree);
    return tree;
  }
  // Source and target keys are written at different moments, so their times would make equal trees
  // compare as different. The recursion is needed because every subkey carries its own time.
  static void ClearTimes(HiveKey& key) {
    key.last_write = 0;
    for (HiveKey& sub : key.subkeys) ClearTimes(sub);
  }
};

TEST_F(RegistryHive, SaveAndRestoreMoveTheWholeTree) {
  const std::u16string file = Path("kesthwsrv.tmp");
  ASSERT_EQ(RegSaveKeyToFile(HKEY_LOCAL_MACHINE, kProduct, file.c_str()), 0);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "kesthwsrv.tmp").c_str(), &st), 0);
  // The mask drops the file type bits from st_mode; what remains must be read and write for the
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A value and a subkey that the product tree lacks. The restore has to replace the target, since
  // a merge would leave them behind and break the equality.
  SetValue(HKEY_LOCAL_MACHINE, kStaging, u"Stale", REG_DWORD, Dword(1));
  SetValue(HKEY_LOCAL_MACHINE, u"Software\\Hollinar\\KESTTMPIMLD\\Stale", u"x", REG_DWORD,
           Dword(1));
  const struct {
    const char* label;
    bool force;
    bool empty_first;
  } modes[] = {{"plain", false, false}, {"forced", true, false}, {"forced, emptied", true, true}};
  // The passes share one target: the plain one meets the stale entries, the later ones run over
  // the tree that the pass before them left.
  for (const auto& mode : modes) {
    EXPECT_EQ(RegRestoreKeyFromFile(HKEY_LOCAL_MACHINE, kStaging, file.c_str(), mode.force,
                                    mode.empty_first), 0) << mode.label;
    EXPECT_EQ(Tree(kStaging), Tree(kProduct)) << mode.label;
  }
}

TEST_F(RegistryHive, NarrowFormsMatchTheWideOnes) {
  const std::string file = (dir_ / "kesthrsrv.tmp").string();
  // Narrow literals and a narrow file path select the char overloads; the result is still checked
  // through the wide constants, so both forms must reach the same keys.
  ASSERT_EQ(RegSaveKeyToFile(HKEY_LOCAL_MACHINE, "Software\\Hollinar\\Drelm Disclaimer",
                             file.c_str()), 0);
  ASSERT_EQ(RegRestoreKeyFromFile(HKEY_LOCAL_MACHINE, "Software\\Hollinar\\KESTTMPIMLD",
                                  file.c_str(), true, false), 0);
  EXPECT_EQ(Tree(kStaging), Tree(kProduct));
}

TEST_F(RegistryHive, FailedRestoresLeaveTheTargetUntouched) {
  SetValue(HKEY_LOCAL_MACHINE, kStaging, u"Mine", REG_SZ, Sz(u"local"));
  SetValue(HKEY_LOCAL_MACHINE, u"Software\\Hollinar\\KESTTMPIMLD\\Sub", u"Mine", REG_DWORD,
           Dword(7));
  // Taken before any restore, as the reference for every check below. The target holds both a
  // value and a subkey, so a partial clean-up at either level would be noticed.
  const HiveKey before = Tree(kStaging);
  const std::u16string good = Path("good.hive");
  ASSERT_EQ(RegSaveKeyToFile(HKEY_LOCAL_MACHINE, kProduct, good.c_str()), 0);
  std::vector<char> bytes;
  {
    std::ifstream in(dir_ / "good.hive", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The stream is closed when the lambda ends, so the data is on file before a restore opens the
  // returned path.
  auto write = [this](const char* name, const std::vector<char>& data) {
    std::ofstream out(dir_ / name, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return Path(name);
  };
  // Half of a valid hive: it starts correctly and breaks off later, which a check of the first
  // bytes alone would not catch.
  const std::u16string truncated =
      write("truncated.hive", std::vector<char>(bytes.begin(), bytes.begin() + bytes.size() / 2));
  const std::u16string empty = write("empty.hive", {});
  const std::u16string text = write("text.hive", {'R', 'E', 'G', 'E', 'D', 'I', 'T', '4'});
  const std::u16string missing = Path("missing.hive");
  // Unusable contents are reported as the HRESULT form of kErrorBadDb, while a null argument or a
  // missing file gives the general kHResultFail.
  const int32_t bad_hive = HResultFromWin32(static_cast<int32_t>(kErrorBadDb));

  // The rows keep raw pointers into the path strings above, which must therefore outlive the loop.
  const struct {
    const char* label;
    const char16_t* subkey;
    const char16_t* file;
    int32_t expected;
  } cases[] = {
      {"missing file", kStaging, missing.c_str(), kHResultFail},
      {"null file", kStaging, nullptr, kHResultFail},
      {"null subkey", nullptr, good.c_str(), kHResultFail},
      {"truncated hive", kStaging, truncated.c_str(), bad_hive},
      {"empty file", kStaging, empty.c_str(), bad_hive},
      {"not a hive", kStaging, text.c_str(), bad_hive},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RegRestoreKeyFromFileForce(HKEY_LOCAL_MACHINE, c.subkey, c.file), c.expected)
        << c.label;
    EXPECT_EQ(Tree(kStaging), before) << c.label;
  }
  // The same rule for the buffer form, with both flags set: even a restore that may empty the
  // target first has to reject the 100-byte piece before it deletes anything.
  EXPECT_EQ(RegRestoreKeyFromBuffer(HKEY_LOCAL_MACHINE, kStaging,
                                    std::span(reinterpret_cast<const uint8_t*>(bytes.data()), 100),
                                    true, true),
            bad_hive);
  EXPECT_EQ(Tree(kStaging), before);
}

TEST_F(RegistryHive, SaveReplacesTheFileWithoutFollowingLinks) {
  const std::filesystem::path victim = dir_ / "victim";
  std::ofstream(victim) << "keep";
  const std::filesystem::path link = dir_ / "hrcli.tmp";
  // The save target is a link to another file. Writing through it would overwrite "keep", so the
  // save must put a regular file in place of the link.
  std::filesystem::create_symlink(victim, link);
  ASSERT_EQ(RegSaveKeyToFile(HKEY_LOCAL_MACHINE, kProduct, Path("hrcli.tmp").c_str()), 0);
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
  // An older save at the same path is replaced, not refused.
  EXPECT_EQ(RegSaveKeyToFile(HKEY_LOCAL_MACHINE, kProduct, Path("hrcli.tmp").c_str()), 0);

  EXPECT_EQ(RegSaveKeyToFile(HKEY_LOCAL_MACHINE, nullptr, Path("x").c_str()), kHResultFail);
  EXPECT_EQ(RegSaveKeyToFile(HKEY_LOCAL_MACHINE, kProduct, static_cast<const char16_t*>(nullptr)),
            kHResultFail);
  // A missing source key comes back as the plain Win32 code 2, not as an HRESULT.
  EXPECT_EQ(RegSaveKeyToFile(HKEY_LOCAL_MACHINE, u"Software\\Nowhere", Path("x").c_str()), 2);
}

TEST_F(RegistryHive, CopyThroughHiveLeavesNoFileBehind) {
  const std::filesystem::path shared = dir_ / "shared";
  std::filesystem::create_directory(shared);
  SetValue(HKEY_LOCAL_MACHINE, u"Software\\Hollinar\\KESTTMP\\Old", u"x", REG_DWORD, Dword(1));
  const std::u16string folder = platform::text::Utf8ToUtf16(shared.string() + "/");
  EXPECT_EQ(CopyKeyThroughHiveFile(HKEY_LOCAL_MACHINE, kProduct, HKEY_CURRENT_USER,
                                   u"Software\\Hollinar\\KESTTMP", folder.c_str()),
            1);
  // The folder was created empty and used for this copy alone, so any entry left in it would be
  // the intermediate hive file.
  EXPECT_TRUE(std::filesystem::is_empty(shared));

  // Tree reads below HKEY_LOCAL_MACHINE only, so the copy in the user root is opened and read by
  // hand, with its times cleared the same way.
  UniqueHKey copy;
  ASSERT_EQ(
      RegOpenKeyEx(HKEY_CURRENT_USER, u"Software\\Hollinar\\KESTTMP", 0, KEY_READ, copy.put()), 0);
  HiveKey copied;
  ASSERT_EQ(platform::hive::RegReadKeyTree(copy.get(), u"", &copied), 0);
  ClearTimes(copied);
  EXPECT_EQ(copied, Tree(kProduct));
  EXPECT_EQ(CopyKeyThroughHiveFile(HKEY_LOCAL_MACHINE, u"Software\\Nowhere", HKEY_CURRENT_USER,
                                   u"Software\\Hollinar\\KESTTMP", folder.c_str()),
            0);
}

TEST_F(RegistryHive, BufferFormsRoundTrip) {
  std::vector<uint8_t> hive;
  ASSERT_EQ(RegSaveKeyToBuffer(HKEY_LOCAL_MACHINE, kProduct, &hive), 0);
  ASSERT_EQ(RegRestoreKeyFromBuffer(HKEY_LOCAL_MACHINE, kStaging, hive, true, false), 0);
  EXPECT_EQ(Tree(kStaging), Tree(kProduct));
}

// The result tells whether the privilege is one that can be switched, not its new state: disabling
// a transfer privilege returns 1 as well, while another name or null returns 0.
TEST_F(RegistryHive, EnablePrivilegeKnowsTheTransferPrivilegesOnly) {
  // The temporary store is ours to read and write, so both privileges are held.
  const struct {
    const char16_t* name;
    int enable;
    int expected;
  } cases[] = {{kSeBackupPrivilege, 1, 1},      {kSeBackupPrivilege, 0, 1},
               {kSeRestorePrivilege, 1, 1},     {kSeRestorePrivilege, 0, 1},
               {u"SeDebugPrivilege", 1, 0},     {nullptr, 1, 0}};
  for (const auto& c : cases) EXPECT_EQ(EnablePrivilege(c.name, c.enable), c.expected);
}

}  // namespace
}  // namespace drelm::common
