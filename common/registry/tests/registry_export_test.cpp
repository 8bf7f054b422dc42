// Registry-editor text export: a fixture tree written byte for byte as the expected file
// beside this test, and the line-breaking and escaping rules of single values.
#include "common/registry/registry_export.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/registry/tests/temp_store.h"

namespace drelm::common {
namespace {

using namespace platform::registry;
using platform::registry::testing::CreateKey;
using platform::registry::testing::Dword;
using platform::registry::testing::SetValue;
using platform::registry::testing::Sz;

// Exports keys from a temporary store and compares the result with exact text, since line breaks,
// escapes and trailing commas are all part of the format. The tree test fills one key with the
// awkward value kinds, exports it once and compares the whole file with a stored one. DataForms
// calls RegValueText directly, so a wrong rule shows up there without a file or a store.
class RegistryExport : public platform::registry::testing::TempStoreTest {};

// A file that cannot be opened reads as an empty string, not as an error, so the caller asserts
// that the export succeeded before it compares contents.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Cuts each UTF-16 unit to one char, which keeps the text intact only because the expected strings
// are plain ASCII.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

TEST_F(RegistryExport, TreeMatchesFixtureFile) {
  const char16_t* top = u"Software\\Drelm Test";
  SetValue(HKEY_LOCAL_MACHINE, top, nullptr, REG_SZ, Sz(u"Default"));
  SetValue(HKEY_LOCAL_MACHINE, top, u"Text", REG_SZ, Sz(u"Line1\r\nC:\\path \"q\""));
  SetValue(HKEY_LOCAL_MACHINE, top, u"Number", REG_DWORD, Dword(42));
  // Thirty bytes are more than the 22 that DataForms finds on a first hex line, and ascending
  // values make a lost or swapped byte visible.
  std::vector<uint8_t> blob(30);
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i);
  SetValue(HKEY_LOCAL_MACHINE, top, u"Blob", REG_BINARY, blob);
  // UTF-16LE by hand: "a", its terminator, "b", its terminator, then the extra terminator that
  // ends the list, 10 bytes in all.
  SetValue(HKEY_LOCAL_MACHINE, top, u"Multi", REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0});
  SetValue(HKEY_LOCAL_MACHINE, top, u"Odd \"name\"", REG_DWORD, Dword(0xFFFFFFFF));
  CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Drelm Test\\B");  // created first, listed last
  SetValue(HKEY_LOCAL_MACHINE, u"Software\\Drelm Test\\a", u"Empty", REG_BINARY, {});
  SetValue(HKEY_LOCAL_MACHINE, u"Software\\Drelm Test\\a\\Deep", u"X", REG_DWORD, Dword(0));

  auto out = dir_ / "out.reg";
  ASSERT_EQ(ExportKeyAsRegText(HKEY_LOCAL_MACHINE, top, out.c_str()), 1);
  EXPECT_EQ(ReadFile(out), ReadFile(std::filesystem::path(DRELM_TEST_DIR) / "registry_export.reg"));
}

TEST_F(RegistryExport, FailuresAreReported) {
  EXPECT_EQ(
      ExportKeyAsRegText(HKEY_LOCAL_MACHINE, u"Software\\Missing", (dir_ / "missing.reg").c_str()),
      0);
  // The key must exist here, so that the missing folder is the only possible cause of the 0.
  CreateKey(HKEY_LOCAL_MACHINE, u"Software\\There");
  EXPECT_EQ(ExportKeyAsRegText(HKEY_LOCAL_MACHINE, u"Software\\There",
                               (dir_ / "no-such-folder" / "x.reg").c_str()),
            0);
}

TEST(RegValueText, DataForms) {
  std::vector<uint8_t> bytes44(44, 0xAB);
  std::string line22 = "";
  for (int i = 0; i < 22; ++i) line22 += "ab,";
  std::string line21 = "";
  for (int i = 0; i < 21; ++i) line21 += "ab,";
  struct Case {
    const char* name;
    uint32_t type;
    std::vector<uint8_t> data;
    std::string text;
  };
  // The number in parentheses is the type in decimal, so REG_QWORD gives hex(11). DWORD bytes are
  // little-endian: 78 56 34 12 prints as 12345678, while a DWORD that is not four bytes long falls
  // back to hex(4).
  const Case cases[] = {
      {"dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12}, "dword:12345678\r\n"},
      {"dword_of_wrong_size", REG_DWORD, {1, 2}, "hex(4):01,02,\r\n"},
      {"expand_sz", REG_EXPAND_SZ, {'%', 0, 0, 0}, "hex(2):25,00,00,00,\r\n"},
      {"qword", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, "hex(11):01,00,00,00,00,00,00,00,\r\n"},
      {"resource_list", REG_RESOURCE_REQUIREMENTS_LIST, {0xff}, "hex(10):ff,\r\n"},
      {"empty_binary", REG_BINARY, {}, "hex:\r\n"},
      {"sz_stops_at_terminator", REG_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0}, "\"a\"\r\n"},
      {"sz_without_terminator", REG_SZ, {'a', 0, 'b', 0}, "\"ab\"\r\n"},
      {"binary_44_breaks_after_22_and_43", REG_BINARY, bytes44,
       "hex:" + line22 + "\\\n" + line21 + "\\\n" + "ab,\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Narrow(RegValueText(c.type, c.data.data(), static_cast<uint32_t>(c.data.size()))),
              c.text);
  }
}

}  // namespace
}  // namespace drelm::common
