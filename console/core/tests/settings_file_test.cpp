// Export and import of the working copy: the file is a hive hivexsh reads, an import keeps the
// machine's own entries whatever the file holds, and a damaged file changes nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "console/core/console_keys.h"
#include "console/core/settings_file.h"
#include "console_store.h"
#include "platform/text/hresult.h"
#include "platform/text/utf.h"

namespace drelm::console::testing {
namespace {

using platform::registry::HKEY_LOCAL_MACHINE;
const std::u16string kWork = kWorkingKey;

// ASSERT_EQ in a void helper ends only the helper, so a failed write is reported but the calling
// test carries on with the value missing.
void Set(const std::u16string& key, const char16_t* name, const char* text) {
  ASSERT_EQ(common::RegWriteStringA(HKEY_LOCAL_MACHINE, key.c_str(), name, text), 1);
}

// SetUp writes two sorts of entries: Other and the domain name, which an import must take from the
// file, and Version, Installation path and Status\Mark, which it must leave as the machine has
// them.
class SettingsFileTest : public ConsoleStoreTest {
 protected:
  // A working copy: configuration and machine-only entries.
  void SetUp() override {
    ConsoleStoreTest::SetUp();
    Set(kWork, u"Other", "exported");
    Set(kWork, u"Version", "1.0");
    Set(kWork, u"Installation path", "/opt/here");
    Set(kWork + u"\\Status", u"Mark", "here");
    Set(kWork + u"\\Domains\\0", u"DomainName", "exported.example");
    // Only a path at this point; the file itself appears when Export runs.
    file_ = platform::text::Utf8ToUtf16((dir_ / "settings.bin").string());
  }

  // Export - the working copy into file_.
  void Export() {
    // The recording host answers the file dialog with chosen_file. It stays set after the export,
    // so an import later in the same test picks the same file.
    host_.chosen_file = file_;
    ASSERT_EQ(ExportConfiguration(module_, kWorkingKey, kSettingsFileType), 0);
  }

  std::u16string file_;
};

TEST_F(SettingsFileTest, AnExportedFileIsAHiveOfTheWorkingCopy) {
  Export();
  // The backslashes are unescaped twice: the C++ literal hands the shell \\Domains\\0, and printf
  // turns that into \Domains\0. The path has no product key in front because the working copy's
  // key is the root of the hive. Error output is merged in, so a complaint from hivexsh shows up
  // in the failure message.
  std::string command = "printf 'cd \\\\Domains\\\\0\\nlsval\\n' | hivexsh '" + platform::text::Utf16ToUtf8(file_) + "' 2>&1";
  std::string listing;
  // If the pipe cannot be opened the listing stays empty, and the search below fails.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) listing += buffer;
    pclose(pipe);
  }
  EXPECT_NE(listing.find("\"DomainName\"=\"exported.example\""), std::string::npos) << listing;
  ASSERT_EQ(host_.file_dialogs.size(), 1u);
  EXPECT_TRUE(host_.file_dialogs[0].save);
  EXPECT_EQ(host_.file_dialogs[0].default_name, u"Drelm Disclaimer");
  EXPECT_EQ(host_.file_dialogs[0].default_extension, u".bin");
}

TEST_F(SettingsFileTest, AnImportKeepsTheMachinesOwnEntries) {
  Export();
  // This machine's working copy differs from the file, and lacks one machine-only value.
  Set(kWork, u"Other", "local");
  Set(kWork, u"Version", "2.0");
  Set(kWork, u"Installation path", "/opt/elsewhere");
  Set(kWork + u"\\Status", u"Mark", "elsewhere");
  Set(kWork + u"\\Domains\\0", u"DomainName", "local.example");
  (void)common::RegDeleteValueByName(HKEY_LOCAL_MACHINE, kWork.c_str(), u"Version");
  // Queued before the import runs, because the import asks for confirmation while it is running.
  host_.Answer(mb::kIdYes);
  ASSERT_EQ(ImportConfiguration(module_, kWorkingKey, kSettingsFileType), 0);

  // These two differ between file and machine, and the file wins.
  EXPECT_EQ(Text(kWork, u"Other"), "exported");
  EXPECT_EQ(Text(kWork + u"\\Domains\\0", u"DomainName"), "exported.example");
  EXPECT_EQ(Text(kWork, u"Installation path"), "/opt/elsewhere");
  EXPECT_EQ(Text(kWork + u"\\Status", u"Mark"), "elsewhere");
  // The file carries Version 1.0, but the value was deleted here before the import. Keeping the
  // machine's entries therefore also means keeping one absent, not just refusing to overwrite it.
  EXPECT_FALSE(common::RegValueExists(HKEY_LOCAL_MACHINE, kWork.c_str(), u"Version"));
  // The staging key must be gone after success as well as after failure.
  EXPECT_FALSE(KeyExists(kImportStagingKey));
  // The first box is the question, the second the report of success.
  ASSERT_EQ(host_.boxes.size(), 2u);
  EXPECT_EQ(host_.boxes[1].style, mb::kOk | mb::kIconInformation);
}

TEST_F(SettingsFileTest, AnImportThatIsCancelledDeclinedOrDamagedChangesNothing) {
  Export();
  {
    // Opening for both reading and writing keeps the existing content, so only the first four
    // bytes change, which is where a hive has its signature. The enclosing block closes the
    // stream, so the bytes are on disk before any import reads them.
    std::fstream damage(platform::text::Utf16ToUtf8(file_), std::ios::in | std::ios::out | std::ios::binary);
    damage.seekp(0);
    damage.write("junk", 4);
  }
  struct Row {
    const char* name;
    bool choose;
    int answer;
    int32_t result;
    const char* last_box;
  } rows[] = {
      {"cancelled", false, 0, 1, nullptr},
      {"declined", true, mb::kIdNo, 1, "Are you sure you want to import the configuration data from the file '"},
      {"damaged", true, mb::kIdYes, platform::text::kEFail, "Failed to import the configuration data from '"},
  };
  Set(kWork, u"Other", "local");
  // The damaged file serves all rows. Declining still returns 1, so the question comes before any
  // complaint about the content.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    host_.boxes.clear();
    // An empty name is how the host plays a cancelled dialog.
    host_.chosen_file = row.choose ? file_ : u"";
    // No answer is queued for the cancelled row, since no question may appear there.
    if (row.answer) host_.Answer(row.answer);
    EXPECT_EQ(ImportConfiguration(module_, kWorkingKey, kSettingsFileType), row.result);
    EXPECT_EQ(Text(kWork, u"Other"), "local");
    EXPECT_FALSE(KeyExists(kImportStagingKey));
    if (row.last_box) {
      ASSERT_FALSE(host_.boxes.empty());
      EXPECT_EQ(host_.BoxTexts().back().rfind(row.last_box, 0), 0u) << host_.BoxTexts().back();
    } else {
      EXPECT_TRUE(host_.boxes.empty());
    }
  }
}

TEST_F(SettingsFileTest, AnExportThatCannotBeWrittenSaysSo) {
  host_.chosen_file = platform::text::Utf8ToUtf16((dir_ / "no-such-folder" / "settings.bin").string());
  EXPECT_EQ(ExportConfiguration(module_, kWorkingKey, kSettingsFileType), platform::text::kEFail);
  ASSERT_EQ(host_.boxes.size(), 1u);
  EXPECT_EQ(host_.BoxTexts()[0].rfind("Failed to export the configuration data to '", 0), 0u);
  EXPECT_EQ(host_.boxes[0].style, mb::kOk | mb::kIconError);
  // Cancelling is told apart from failing: it returns 1, not kEFail.
  host_.chosen_file.clear();
  EXPECT_EQ(ExportConfiguration(module_, kWorkingKey, kSettingsFileType), 1);
}

}  // namespace
}  // namespace drelm::console::testing
