// The registry helpers: typed reads and their defaults, writes that report failure, recursive
// deletion, and copies that are whole, unbounded and never into their own subtree.
#include "common/registry/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/registry/tests/temp_store.h"
#include "platform/text/last_error.h"

namespace drelm::common {
namespace {

using namespace platform::registry;
using platform::registry::testing::Dword;
using platform::registry::testing::SetValue;
using platform::registry::testing::Sz;

// Checks the registry helpers against a temporary store: each test seeds values directly with
// SetValue or through the helper under test, then reads them back, partly with the raw Reg calls
// so that a helper is not judged by itself alone. Two result conventions meet here. The read,
// write, exists and copy helpers return 1 or 0, while the deletion helpers return a Win32 code
// with 0 for success. Buffer sizes count the terminator, in characters for wide text and in bytes
// for narrow text.
class RegistryHelpers : public platform::registry::testing::TempStoreTest {};

constexpr const char16_t* kKey = u"Software\\Drelm\\Settings";

TEST(HResultFromWin32, MapsPositiveCodesOnly) {
  struct Case {
    int32_t in;
    uint32_t out;
  };
  // A positive code keeps its low 16 bits under 0x80070000: 234 is 0xEA and gives 0x800700EA, and
  // 0x12345 loses its top digit and gives 0x80072345. Zero and values that are already HRESULTs,
  // negative as int32_t, pass through unchanged.
  const Case cases[] = {{0, 0},
                        {5, 0x80070005u},
                        {234, 0x800700EAu},
                        {0x12345, 0x80072345u},
                        {static_cast<int32_t>(0x80004005u), 0x80004005u}};
  for (const auto& c : cases) EXPECT_EQ(static_cast<uint32_t>(HResultFromWin32(c.in)), c.out);
}

TEST_F(RegistryHelpers, ReadDwordFallsBackToDefault) {
  SetValue(HKEY_LOCAL_MACHINE, kKey, u"Number", REG_DWORD, Dword(42));
  SetValue(HKEY_LOCAL_MACHINE, kKey, u"Text", REG_SZ, Sz(u"42"));
  SetValue(HKEY_LOCAL_MACHINE, kKey, u"Short", REG_DWORD, {1, 2});
  struct Case {
    const char* name;
    const char16_t* key;
    const char16_t* value;
    uint32_t expected;
  };
  // The default 7 cannot be mistaken for a lenient read: parsing the text would give 42, and the
  // two bytes 1, 2 read as a number would give 513. The first row asks for "number" although
  // "Number" was stored, so names match without regard to case.
  const Case cases[] = {
      {"dword", kKey, u"number", 42},
      {"stored_as_string", kKey, u"Text", 7},
      {"dword_of_wrong_size", kKey, u"Short", 7},
      {"missing_value", kKey, u"None", 7},
      {"missing_key", u"Software\\Nowhere", u"Number", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RegReadDword(HKEY_LOCAL_MACHINE, c.key, c.value, 7), c.expected);
  }
  EXPECT_EQ(RegReadDwordOrZero(HKEY_LOCAL_MACHINE, kKey, u"None"), 0u);
}

TEST_F(RegistryHelpers, BoundedStringReads) {
  SetValue(HKEY_LOCAL_MACHINE, kKey, u"Name", REG_SZ, Sz(u"abcd"));
  SetValue(HKEY_LOCAL_MACHINE, kKey, u"Number", REG_DWORD, Dword(1));
  SetValue(HKEY_LOCAL_MACHINE, kKey, u"Accent", REG_SZ, Sz(u"\u00e9\u00e9"));  // 4 UTF-8 bytes
  struct Case {
    const char* name;
    const char16_t* key;
    const char16_t* value;
    size_t size;
    int result;
    std::u16string text;
    bool moreData;
  };
  // "abcd" needs 5 characters with its terminator, so size 5 fits and size 4 fails with 0, the
  // default text and last error 234. A missing value or one of another type still returns 1 with
  // the default; only a missing key returns 0. With size 3 the default itself is cut to "de" plus
  // the terminator.
  const Case cases[] = {
      {"fits", kKey, u"Name", 10, 1, u"abcd", false},
      {"exact_fit", kKey, u"Name", 5, 1, u"abcd", false},
      {"too_long_keeps_default_and_says_so", kKey, u"Name", 4, 0, u"def", true},
      {"missing_value", kKey, u"None", 10, 1, u"def", false},
      {"not_a_string", kKey, u"Number", 10, 1, u"def", false},
      {"missing_key", u"Software\\Nowhere", u"Name", 10, 0, u"def", false},
      {"default_cut_to_buffer", kKey, u"None", 3, 1, u"de", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char16_t buffer[16];
    // Cleared for each row, or the 234 set by the row that is too long would still be there when
    // the following rows are checked.
    platform::text::SetLastError(0);
    EXPECT_EQ(RegReadStringDefault(HKEY_LOCAL_MACHINE, c.key, c.value, buffer, c.size, u"def"),
              c.result);
    EXPECT_EQ(std::u16string(buffer), c.text);
    EXPECT_EQ(platform::text::GetLastError() == 234, c.moreData);
  }
  EXPECT_EQ(RegReadStringOrEmpty(HKEY_LOCAL_MACHINE, kKey, u"Name", nullptr, 10), 0);

  // Narrow forms count bytes: two accented letters need 5 with the terminator.
  char narrow[8];
  EXPECT_EQ(
      RegReadStringAOrEmpty(HKEY_LOCAL_MACHINE, "Software\\Drelm\\Settings", "Accent", narrow, 5),
      1);
  EXPECT_STREQ(narrow, "\xC3\xA9\xC3\xA9");
  // Four bytes hold both letters but not the terminator, so the narrow read also gives up, returns
  // 0 and leaves the default.
  EXPECT_EQ(RegReadStringADefault(HKEY_LOCAL_MACHINE, kKey, u"Accent", narrow, 4, "d"), 0);
  EXPECT_STREQ(narrow, "d");
}

TEST_F(RegistryHelpers, AllocatingReadsAndExistence) {
  SetValue(HKEY_CURRENT_USER, kKey, u"Name", REG_SZ, Sz(u"caf\u00e9"));
  std::unique_ptr<char16_t[]> wide;
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, kKey, u"name", &wide), 1);
  ASSERT_TRUE(wide);
  EXPECT_EQ(std::u16string(wide.get()), u"caf\u00e9");
  // A missing value still returns 1 but resets the pointer that held the earlier text. Callers
  // must test the pointer, not just the result, before they use the string.
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, kKey, u"None", &wide), 1);
  EXPECT_FALSE(wide);
  std::unique_ptr<char[]> narrow;
  EXPECT_EQ(RegReadStringA(HKEY_CURRENT_USER, "Software\\Drelm\\Settings", "Name", &narrow), 1);
  ASSERT_TRUE(narrow);
  EXPECT_STREQ(narrow.get(), "caf\xC3\xA9");
  // Here the key itself is missing, which is the case that returns 0.
  EXPECT_EQ(RegReadStringA(HKEY_CURRENT_USER, u"Software\\None", u"Name", &narrow), 0);

  EXPECT_EQ(RegKeyExists(HKEY_CURRENT_USER, u"software\\drelm"), 1);
  EXPECT_EQ(RegKeyExists(HKEY_CURRENT_USER, u"Software\\None"), 0);
  EXPECT_EQ(RegValueExists(HKEY_CURRENT_USER, kKey, u"NAME"), 1);
  EXPECT_EQ(RegValueExists(HKEY_CURRENT_USER, kKey, u"None"), 0);
}

TEST_F(RegistryHelpers, WritesReportWhatWasStored) {
  EXPECT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, kKey, u"Name", u"x\u00e9"), 1);
  EXPECT_EQ(RegWriteDword(HKEY_LOCAL_MACHINE, kKey, u"Number", 0xDEADBEEF), 1);
  // Narrow text is taken as UTF-8: the bytes C3 A9 must come back below as the single character
  // U+00E9.
  EXPECT_EQ(RegWriteStringA(HKEY_LOCAL_MACHINE, "Software\\Drelm\\Settings", "Narrow", "n\xC3\xA9"),
            1);
  EXPECT_EQ(RegReadDword(HKEY_LOCAL_MACHINE, kKey, u"Number", 0), 0xDEADBEEFu);
  std::unique_ptr<char16_t[]> text;
  ASSERT_EQ(RegReadString(HKEY_LOCAL_MACHINE, kKey, u"Narrow", &text), 1);
  EXPECT_EQ(std::u16string(text.get()), u"n\u00e9");
  // The stored size includes the terminator.
  UniqueHKey key;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, key.put()), 0);
  uint32_t size = 0;
  ASSERT_EQ(RegQueryValueEx(key.get(), u"Name", nullptr, nullptr, nullptr, &size), 0);
  EXPECT_EQ(size, 6u);

  // Null text creates the key but stores no value, and still counts as success.
  EXPECT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, u"Software\\OnlyKey", u"Name", nullptr), 1);
  EXPECT_EQ(RegKeyExists(HKEY_LOCAL_MACHINE, u"Software\\OnlyKey"), 1);
  EXPECT_EQ(RegValueExists(HKEY_LOCAL_MACHINE, u"Software\\OnlyKey", u"Name"), 0);

  // The key opens but the value is refused: the write says so.
  std::u16string longName(kMaxValueNameChars + 1, u'n');
  EXPECT_EQ(RegWriteDword(HKEY_LOCAL_MACHINE, kKey, longName.c_str(), 1), 0);
  // A path longer than the 1,024-character buffer is refused, not cut.
  std::u16string longPath = u"Software";
  while (longPath.size() < kRegPathBufferChars) longPath += u"\\segment";
  EXPECT_EQ(RegWriteDword(HKEY_LOCAL_MACHINE, longPath.c_str(), u"v", 1), 0);
  // A path that was cut short would have created this first segment, so its absence shows that
  // nothing was written.
  EXPECT_EQ(RegKeyExists(HKEY_LOCAL_MACHINE, u"Software\\segment"), 0);

  EXPECT_EQ(RegWriteDefaultString(HKEY_CLASSES_ROOT, u"Drelm.Add", u"CLSID", u"{1}"), 1);
  // HKEY_CLASSES_ROOT shows Software\\Classes of the machine root, so the value is read back
  // through that path. The null name selects the key's default value.
  ASSERT_EQ(
      RegReadString(HKEY_LOCAL_MACHINE, u"Software\\Classes\\Drelm.Add\\CLSID", nullptr, &text), 1);
  EXPECT_EQ(std::u16string(text.get()), u"{1}");
}

TEST_F(RegistryHelpers, RecursiveDeletion) {
  // Run again before each part, because every deletion below destroys some of the tree.
  auto build = [] {
    SetValue(HKEY_LOCAL_MACHINE, u"Software\\Tree", u"Top", REG_DWORD, Dword(1));
    SetValue(HKEY_LOCAL_MACHINE, u"Software\\Tree\\A\\A1", u"v", REG_DWORD, Dword(1));
    SetValue(HKEY_LOCAL_MACHINE, u"Software\\Tree\\A\\A2", u"v", REG_DWORD, Dword(1));
    SetValue(HKEY_LOCAL_MACHINE, u"Software\\Tree\\B", u"v", REG_DWORD, Dword(1));
  };
  build();
  // With true the key itself stays and only its values and subkeys go, which is why it can be
  // opened again below.
  EXPECT_EQ(RegDeleteKeyRecursive(HKEY_LOCAL_MACHINE, u"Software\\Tree", true), 0);
  UniqueHKey tree;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Tree", 0, KEY_READ, tree.put()), 0);
  // Starting at 9 makes sure that the zeros checked below were written by the query.
  uint32_t subKeys = 9, values = 9;
  ASSERT_EQ(RegQueryInfoKey(tree.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                            &values, nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(subKeys, 0u);
  EXPECT_EQ(values, 0u);

  build();
  EXPECT_EQ(RegDeleteKeyTree(HKEY_LOCAL_MACHINE, u"Software\\Tree"), 0);
  EXPECT_EQ(RegKeyExists(HKEY_LOCAL_MACHINE, u"Software\\Tree"), 0);
  // The tree is already gone, so the second call reports 2, the Win32 code for not found, instead
  // of success.
  EXPECT_EQ(RegDeleteKeyTree(HKEY_LOCAL_MACHINE, u"Software\\Tree"), 2);

  build();
  // Removes the values of this one key only; the subkeys and what they hold must survive.
  EXPECT_EQ(RegDeleteAllValues(HKEY_LOCAL_MACHINE, u"Software\\Tree"), 0);
  EXPECT_EQ(RegValueExists(HKEY_LOCAL_MACHINE, u"Software\\Tree", u"Top"), 0);
  EXPECT_EQ(RegKeyExists(HKEY_LOCAL_MACHINE, u"Software\\Tree\\A\\A1"), 1);
  EXPECT_EQ(RegDeleteValueByName(HKEY_LOCAL_MACHINE, u"Software\\Tree\\B", u"v"), 0);
  EXPECT_EQ(RegDeleteValueByName(HKEY_LOCAL_MACHINE, u"Software\\Tree\\B", u"v"), 2);
}

TEST_F(RegistryHelpers, CopiesAreWholeAndUnbounded) {
  std::vector<uint8_t> big(100000);
  // The bytes run through all 256 values before they repeat, so a chunk that is lost or shifted by
  // less than 256 bytes changes the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  SetValue(HKEY_LOCAL_MACHINE, u"Software\\Src", u"Big", REG_BINARY, big);
  SetValue(HKEY_LOCAL_MACHINE, u"Software\\Src\\Child", u"Name", REG_SZ, Sz(u"c"));
  {
    // The block closes the handle before the copy starts. The class name is set here because it
    // belongs to the key, not to a value, and a copy of values and subkeys alone would lose it.
    UniqueHKey classed;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Src\\Classed", 0, u"MyClass", 0,
                             KEY_ALL_ACCESS, nullptr, classed.put(), nullptr),
              0);
  }
  // Into the user store, which is another file.
  ASSERT_EQ(RegCopyKey(HKEY_LOCAL_MACHINE, u"Software\\Src", HKEY_CURRENT_USER, u"Copy"), 1);
  UniqueHKey copy;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Copy", 0, KEY_READ, copy.put()), 0);
  std::vector<uint8_t> read(big.size());
  // In and out: the capacity of the buffer before the call, the stored size after it.
  uint32_t size = static_cast<uint32_t>(read.size()), type = 0;
  ASSERT_EQ(RegQueryValueEx(copy.get(), u"Big", nullptr, &type, read.data(), &size), 0);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(read, big);
  std::unique_ptr<char16_t[]> text;
  ASSERT_EQ(RegReadString(HKEY_CURRENT_USER, u"Copy\\Child", u"Name", &text), 1);
  ASSERT_TRUE(text);
  EXPECT_EQ(std::u16string(text.get()), u"c");
  char16_t klass[16];
  uint32_t cch = 16;
  UniqueHKey classed;
  ASSERT_EQ(RegOpenKeyEx(copy.get(), u"Classed", 0, KEY_READ, classed.put()), 0);
  ASSERT_EQ(RegQueryInfoKey(classed.get(), klass, &cch, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr),
            0);
  // The query returns the length without the terminator, so cch is exactly the number of
  // characters to compare.
  EXPECT_EQ(std::u16string(klass, cch), u"MyClass");

  // Into its own subtree (also through the HKEY_CLASSES_ROOT alias): refused, nothing created.
  EXPECT_EQ(RegCopyKey(HKEY_LOCAL_MACHINE, u"Software\\Src", HKEY_LOCAL_MACHINE,
                       u"Software\\Src\\Child\\Inner"),
            0);
  EXPECT_EQ(RegKeyExists(HKEY_LOCAL_MACHINE, u"Software\\Src\\Child\\Inner"), 0);
  // HKEY_CLASSES_ROOT\\Loop is Software\\Classes\\Loop of the machine root and so lies inside the
  // source. Comparing root handles or path text alone would miss that.
  EXPECT_EQ(RegCopyKey(HKEY_LOCAL_MACHINE, u"Software", HKEY_CLASSES_ROOT, u"Loop"), 0);
  EXPECT_EQ(RegKeyExists(HKEY_CLASSES_ROOT, u"Loop"), 0);
  EXPECT_EQ(RegCopyKey(HKEY_LOCAL_MACHINE, u"Software\\Src", HKEY_LOCAL_MACHINE, u"Software\\Src"),
            0);
  // Into its parent is fine: the source is read before the target changes.
  ASSERT_EQ(RegCopyKey(HKEY_LOCAL_MACHINE, u"Software\\Src", HKEY_LOCAL_MACHINE, u"Software"), 1);
  // The contents of Src are copied, not the key itself, so Child now sits directly below Software.
  EXPECT_EQ(RegKeyExists(HKEY_LOCAL_MACHINE, u"Software\\Child"), 1);

  UniqueHKey src, dst;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Src", 0, KEY_READ, src.put()), 0);
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Src\\Child", 0, KEY_ALL_ACCESS, dst.put()),
            0);
  // The handle forms follow the same rule. Copying subkeys into a child of the source is refused,
  // while copying values into that child works, since values cannot nest.
  EXPECT_EQ(RegCopySubkeys(src.get(), dst.get()), 0);
  EXPECT_EQ(RegCopyValues(src.get(), dst.get()), 1);
  EXPECT_EQ(RegValueExists(HKEY_LOCAL_MACHINE, u"Software\\Src\\Child", u"Big"), 1);

  // The target key does not exist yet, so the copy has to create both levels of the path as well
  // as store the value under its new name.
  EXPECT_EQ(RegCopyValue(HKEY_LOCAL_MACHINE, u"Software\\Src", u"Big", HKEY_CURRENT_USER,
                         u"Other\\Place", u"Renamed"),
            1);
  // The earlier query wrote to size, so the capacity is set again before the buffer is reused.
  size = static_cast<uint32_t>(read.size());
  UniqueHKey other;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Other\\Place", 0, KEY_READ, other.put()), 0);
  ASSERT_EQ(RegQueryValueEx(other.get(), u"Renamed", nullptr, nullptr, read.data(), &size), 0);
  EXPECT_EQ(read, big);
  EXPECT_EQ(RegCopyValue(HKEY_LOCAL_MACHINE, u"Software\\Src", u"None", HKEY_CURRENT_USER, u"Other",
                         u"X"),
            0);
}

}  // namespace
}  // namespace drelm::common
