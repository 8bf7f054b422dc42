// The Win32 contract of the registry calls: result codes, case rules, enumeration order,
// sizes, handles on deleted keys, access rights, and the predefined roots.
#include <grp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include "platform/registry/registry.h"
#include "temp_store.h"

namespace drelm::platform::registry {
namespace {

using testing::CreateKey;
using testing::Dword;
using testing::SetValue;
using testing::Sz;

// Runs the public registry calls against temporary stores and compares the results with literal
// Win32 codes, names and sizes. A typical test seeds keys with CreateKey and SetValue, opens a
// handle in another spelling and reads back through it. The last two tests also swap the store
// with RegUseStoreFile, which drops the cached Store so that the next call builds a new one and
// sets it up again.
class RegistryApi : public testing::TempStoreTest {};

// cch goes in as the buffer's capacity and comes back as the name's length without a terminator. A
// failure gives an empty string, so callers look at *result to tell where the enumeration ended.
std::u16string EnumKeyName(HKEY key, uint32_t index, LONG* result) {
  char16_t name[256];
  uint32_t cch = 256;
  *result = RegEnumKeyEx(key, index, name, &cch, nullptr, nullptr, nullptr, nullptr);
  return *result == 0 ? std::u16string(name, cch) : u"";
}

TEST_F(RegistryApi, ResultCodes) {
  SetValue(HKEY_LOCAL_MACHINE, u"Software\\Drelm", u"Name", REG_SZ, Sz(u"hello"));
  SetValue(HKEY_LOCAL_MACHINE, u"Software\\Drelm\\Sub", u"", REG_DWORD, Dword(7));
  UniqueHKey drelm;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"software\\DRELM", 0, KEY_READ, drelm.put()), 0);

  // expected is compared with the open when that fails, otherwise with the query. expectedSize
  // counts only once the open has succeeded.
  struct Case {
    const char* name;
    HKEY root;
    const char16_t* path;
    const char16_t* value;
    uint32_t bufferBytes;
    LONG expected;
    uint32_t expectedSize;
  };
  // "hello" is five UTF-16 units plus a terminator, so 12 bytes: a 12-byte buffer fits, while 11
  // bytes gives 234 and still reports 12. A missing value gives 2 and leaves the size at the 64
  // passed in.
  const Case cases[] = {
      {"value_fits", drelm.get(), nullptr, u"Name", 64, 0, 12},
      {"exact_fit", drelm.get(), nullptr, u"NAME", 12, 0, 12},
      {"small_buffer_reports_size", drelm.get(), nullptr, u"name", 11, 234, 12},
      {"missing_value", drelm.get(), nullptr, u"Other", 64, 2, 64},
      {"missing_key", HKEY_LOCAL_MACHINE, u"Software\\Nowhere", u"Name", 64, 2, 64},
      {"missing_middle_key", HKEY_LOCAL_MACHINE, u"Nowhere\\Drelm", u"Name", 64, 2, 64},
      {"unnamed_value", drelm.get(), u"SUB", nullptr, 4, 0, 4},
      {"leading_backslash", HKEY_LOCAL_MACHINE, u"\\Software", u"Name", 64, 161, 64},
      {"empty_component", HKEY_LOCAL_MACHINE, u"Software\\\\Drelm", u"Name", 64, 161, 64},
      {"unknown_handle", HKEY{0x4242}, nullptr, u"Name", 64, 6, 64},
      {"unbacked_root", HKEY_USERS, nullptr, u"Name", 64, 6, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UniqueHKey key;
    // With a null path the open yields another handle on the key of c.root itself, so those rows
    // test the query rather than the path.
    LONG open = RegOpenKeyEx(c.root, c.path, 0, KEY_READ, key.put());
    if (open != 0) {
      EXPECT_EQ(open, c.expected);
      continue;
    }
    uint8_t buffer[64] = {};
    // In and out: the buffer's capacity before the call, the value's size after it. It starts
    // afresh for each row.
    uint32_t size = c.bufferBytes;
    uint32_t type = 0;
    EXPECT_EQ(RegQueryValueEx(key.get(), c.value, nullptr, &type, buffer, &size), c.expected);
    EXPECT_EQ(size, c.expectedSize);
  }
}

// Three accented-word characters and a terminator make four UTF-16 units, hence 8 bytes. A null
// buffer asks for the size alone and succeeds.
TEST_F(RegistryApi, SizeQueryAndExactBytes) {
  SetValue(HKEY_CURRENT_USER, u"K", u"S", REG_SZ, Sz(u"\u00e9t\u00e9"));
  UniqueHKey key;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"k", 0, KEY_READ, key.put()), 0);
  uint32_t size = 0, type = 0;
  ASSERT_EQ(RegQueryValueEx(key.get(), u"s", nullptr, &type, nullptr, &size), 0);
  EXPECT_EQ(type, REG_SZ);
  ASSERT_EQ(size, 8u);
  std::vector<uint8_t> data(size);
  // size still holds 8 from the query above and now serves as the capacity.
  ASSERT_EQ(RegQueryValueEx(key.get(), u"s", nullptr, nullptr, data.data(), &size), 0);
  EXPECT_EQ(data, Sz(u"\u00e9t\u00e9"));
  // A buffer without a size pointer has no known capacity, so the call is refused with 87.
  EXPECT_EQ(RegQueryValueEx(key.get(), u"s", nullptr, nullptr, data.data(), nullptr), 87);
}

TEST_F(RegistryApi, CaseInsensitiveAndPreserving) {
  SetValue(HKEY_LOCAL_MACHINE, u"Software\\MixedCase", u"ValueName", REG_DWORD, Dword(1));
  // Same key and value in other cases: no new key, and the first spelling stays.
  SetValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\mixedcase", u"VALUENAME", REG_DWORD, Dword(2));
  UniqueHKey software;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"software", 0, KEY_READ, software.put()), 0);
  uint32_t subKeys = 0;
  ASSERT_EQ(RegQueryInfoKey(software.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(subKeys, 2u);  // Classes and MixedCase
  LONG r = 0;
  // Classes comes from the store's set-up and folds to CLASSES, which sorts before MIXEDCASE; the
  // new key is therefore at index 1.
  EXPECT_EQ(EnumKeyName(software.get(), 1, &r), u"MixedCase");

  UniqueHKey key;
  ASSERT_EQ(RegOpenKeyEx(software.get(), u"MIXEDCASE", 0, KEY_READ, key.put()), 0);
  char16_t name[32];
  uint32_t cch = 32, type = 0, value = 0, size = 4;
  ASSERT_EQ(RegEnumValue(key.get(), 0, name, &cch, nullptr, &type,
                         reinterpret_cast<uint8_t*>(&value), &size),
            0);
  EXPECT_EQ(std::u16string(name, cch), u"ValueName");
  // The second write replaced the data but not the stored name.
  EXPECT_EQ(value, 2u);
  // Non-ASCII letters fold too.
  SetValue(HKEY_LOCAL_MACHINE, u"Software\\\u00e9t\u00e9", u"x", REG_DWORD, Dword(3));
  UniqueHKey accented;
  // Fold maps U+00E9 to U+00C9, so both spellings give the same folded bytes and find one row.
  EXPECT_EQ(
      RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\\u00c9T\u00c9", 0, KEY_READ, accented.put()), 0);
}

TEST_F(RegistryApi, EnumerationOrder) {
  // Subkeys in upper-cased name order whatever the creation order; values in creation order.
  for (const char16_t* name : {u"b", u"C", u"a_", u"A", u"10", u"9"})
    CreateKey(HKEY_CURRENT_USER, (std::u16string(u"Order\\") + name).c_str());
  for (const char16_t* name : {u"zeta", u"Alpha", u"mid"})
    SetValue(HKEY_CURRENT_USER, u"Order", name, REG_DWORD, Dword(0));
  SetValue(HKEY_CURRENT_USER, u"Order", u"ALPHA", REG_DWORD, Dword(1));  // keeps its place

  UniqueHKey key;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Order", 0, KEY_READ, key.put()), 0);
  std::vector<std::u16string> keys, values;
  LONG r = 0;
  for (uint32_t i = 0;; ++i) {
    std::u16string name = EnumKeyName(key.get(), i, &r);
    if (r != 0) break;
    keys.push_back(name);
  }
  // 259 means no more items; any other code would mean the loop stopped on an error.
  EXPECT_EQ(r, 259);
  // Folded names compare as 10, 9, A, A_, B, C. Unfolded, C (0x43) would come before a_ (0x61).
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"10", u"9", u"A", u"a_", u"b", u"C"}));
  for (uint32_t i = 0;; ++i) {
    char16_t name[32];
    uint32_t cch = 32;
    r = RegEnumValue(key.get(), i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (r != 0) break;
    values.push_back(std::u16string(name, cch));
  }
  EXPECT_EQ(r, 259);
  EXPECT_EQ(values, (std::vector<std::u16string>{u"zeta", u"Alpha", u"mid"}));

  // The first key, "10", needs two characters and a terminator, one more than this buffer holds.
  char16_t small[2];
  uint32_t cch = 2;
  EXPECT_EQ(RegEnumKeyEx(key.get(), 0, small, &cch, nullptr, nullptr, nullptr, nullptr), 234);
}

TEST_F(RegistryApi, DeletionRules) {
  SetValue(HKEY_LOCAL_MACHINE, u"Software\\Gone\\Child", u"v", REG_DWORD, Dword(1));
  UniqueHKey gone, child;
  // Both handles are opened before the deletion, since child has to outlive its key.
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Gone", 0, KEY_ALL_ACCESS, gone.put()), 0);
  ASSERT_EQ(RegOpenKeyEx(gone.get(), u"Child", 0, KEY_ALL_ACCESS, child.put()), 0);

  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, u"Software\\Gone"), 5);  // has a subkey
  EXPECT_EQ(RegDeleteKey(gone.get(), u"child"), 0);
  EXPECT_EQ(RegDeleteKey(gone.get(), u"child"), 2);
  // A handle on the deleted key: every call says so, even after the name is reused.
  CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Gone\\Child");
  uint32_t size = 4;
  uint8_t data[4];
  // The recreated key has a new id, as AUTOINCREMENT never reuses one. The old handle still refers
  // to the deleted id, hence 1018 and not 2.
  EXPECT_EQ(RegQueryValueEx(child.get(), u"v", nullptr, nullptr, data, &size), 1018);
  EXPECT_EQ(RegSetValueEx(child.get(), u"v", 0, REG_DWORD, data, 4), 1018);
  LONG r = 0;
  EnumKeyName(child.get(), 0, &r);
  EXPECT_EQ(r, 1018);
  UniqueHKey sub;
  EXPECT_EQ(
      RegCreateKeyEx(child.get(), u"x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, sub.put(), nullptr),
      1018);

  EXPECT_EQ(RegDeleteValue(gone.get(), u"nothing"), 2);
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, u""), 5);  // roots stay
  EXPECT_EQ(RegCloseKey(child.get()), 0);
  // release() gives up ownership first, so the wrapper does not close the handle once more.
  EXPECT_EQ(RegCloseKey(child.release()), 6);  // closed twice
}

TEST_F(RegistryApi, AccessRights) {
  CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Ro");
  UniqueHKey ro;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Ro", 0, KEY_READ, ro.put()), 0);
  uint32_t v = 1;
  EXPECT_EQ(RegSetValueEx(ro.get(), u"v", 0, REG_DWORD, reinterpret_cast<uint8_t*>(&v), 4), 5);
  // The value does not exist, yet the answer is 5 and not 2: the handle's rights are checked
  // before the lookup.
  EXPECT_EQ(RegDeleteValue(ro.get(), u"v"), 5);
  UniqueHKey sub;
  EXPECT_EQ(
      RegCreateKeyEx(ro.get(), u"new", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, sub.put(), nullptr),
      5);
}

TEST_F(RegistryApi, CreateDispositionAndClassesRoot) {
  uint32_t disposition = 0;
  UniqueHKey key;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, u"Drelm.Thing\\CLSID", 0, u"cls", 0, KEY_ALL_ACCESS,
                           nullptr, key.put(), &disposition),
            0);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Classes\\drelm.thing\\clsid", 0, nullptr,
                           0, KEY_ALL_ACCESS, nullptr, key.put(), &disposition),
            0);
  // HKEY_CLASSES_ROOT starts at the id of Software\Classes in the machine store, so both paths
  // reach the same row.
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  char16_t klass[8];
  uint32_t cch = 8;
  ASSERT_EQ(RegQueryInfoKey(key.get(), klass, &cch, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr),
            0);
  // The class given at creation survives a later open that passes none.
  EXPECT_EQ(std::u16string(klass, cch), u"cls");
  // The user store is a separate file.
  UniqueHKey user;
  EXPECT_EQ(
      RegOpenKeyEx(HKEY_CURRENT_USER, u"Software\\Classes\\Drelm.Thing", 0, KEY_READ, user.put()),
      2);
}

// A process that opens a store set up before only reads it: a writer holding the store (a
// long transaction of another process) does not hold up its first read.
TEST_F(RegistryApi, OpeningASetUpStoreWaitsForNoWriter) {
  CreateKey(HKEY_CLASSES_ROOT, u"Drelm.Thing");
  RegUseStoreFile(RegStore::kMachine, dir_ / "machine.db");  // as a new process finds it
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "machine.db").c_str(), &writer), SQLITE_OK);
  // Takes the write lock. In WAL mode readers carry on, but a set-up that began its own write
  // transaction would have to wait.
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto read = std::async(std::launch::async, [] {
    UniqueHKey key;
    return RegOpenKeyEx(HKEY_CLASSES_ROOT, u"drelm.thing", 0, KEY_READ, key.put());
  });
  // Three seconds is less than the busy handler's patience (2500 pauses of mostly 1.6 ms or more,
  // about 4 s), so a read waiting for the lock would miss it.
  const bool answered = read.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  // Comes before read.get(), so that a blocked reader can finish instead of stalling the test.
  sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
  EXPECT_TRUE(answered);
  EXPECT_EQ(read.get(), 0);
}

TEST_F(RegistryApi, StoreFilesUnderRootWithGroupAccess) {
  // Default places follow DRELM_ROOT; a new store is mode 0660, group drelm.
  const char* saved = std::getenv("DRELM_ROOT");
  // Copied because setenv may invalidate the pointer getenv returned.
  std::string savedValue = saved ? saved : "";
  ::setenv("DRELM_ROOT", dir_.c_str(), 1);
  // An empty path clears the override, so the default folder is worked out again from the
  // environment.
  RegUseStoreFile(RegStore::kMachine, {});
  RegUseStoreFile(RegStore::kUser, {});
  EXPECT_EQ(RegStorePath(RegStore::kMachine), dir_ / "var/lib/drelm/machine.db");
  EXPECT_EQ(RegStorePath(RegStore::kUser),
            dir_ / ("var/lib/drelm/user-" + std::to_string(::geteuid()) + ".db"));
  // Creates the files while DRELM_ROOT is set. The Store keeps its path, so the variable can be
  // restored afterwards.
  CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Drelm");
  if (saved)
    ::setenv("DRELM_ROOT", savedValue.c_str(), 1);
  else
    ::unsetenv("DRELM_ROOT");

  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "var/lib/drelm/machine.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  const struct group* drelm = ::getgrnam("drelm");
  ASSERT_NE(drelm, nullptr) << "scripts/install-deps creates the group drelm";
  // Root can always assign the group; another user must be a member, so the group is not checked
  // there.
  if (::geteuid() == 0) {
    EXPECT_EQ(st.st_gid, drelm->gr_gid);
  }
  // The log is still there because the pooled connection stays open, and SQLite gives it the store
  // file's permissions.
  ASSERT_EQ(::stat((dir_ / "var/lib/drelm/machine.db-wal").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  ASSERT_EQ(::stat((dir_ / "var/lib/drelm").c_str(), &st), 0);
  // The wider mask takes in the setgid bit, which makes new files in the folder inherit its group.
  EXPECT_EQ(st.st_mode & 07777, 02770u);
}

}  // namespace
}  // namespace drelm::platform::registry
