// The logging branch over a working copy: its folders and option rows with their defaults, the
// values each kind of page stores or refuses, the branch's own pages, and the folders of the
// view modules.
#include <gtest/gtest.h>

#include "console/core/console_keys.h"
#include "console/core/logging_nodes.h"
#include "console/core/working_copy.h"
#include "console_store.h"
#include "platform/text/utf.h"

namespace drelm::console::testing {
namespace {

using platform::text::Utf16ToUtf8;

// Drives the logging branch as a user would and compares the result with the working copy. A test
// finds a row by its shown name with Row, opens its page with Open, changes a control and calls
// OnApply, then reads the stored value back. The store, module and recording host come from the
// base fixture, so what the branch displays is read from the host's lists. Stored values have to
// be written before Open, because the page takes its contents when it is initialised.
class LoggingNodesTest : public ConsoleStoreTest {
 protected:
  // Builds the folder's rows and searches them by the text of column 0. The cast relies on the
  // folder holding nothing but option rows, so ask only for folders of that kind; SettingFolder's
  // result is used without a null check.
  CLoggingSetting& Row(LoggingFolderType type, const std::u16string& name) {
    CLoggingFolder& folder = *logging_.SettingFolder(type);
    folder.BuildSettingItems();
    for (int i = 0; i < folder.GetChildCount(); ++i) {
      auto* row = static_cast<CLoggingSetting*>(folder.GetChild(i));
      if (row->GetDisplayName(0) == name) return *row;
    }
    // A reference can't stand for "not found", and the fatal gtest assertions need a void
    // function. The exception fails the test with the missing name in its message.
    throw std::runtime_error("no row " + Utf16ToUtf8(name));
  }
  // Open - the page of a row, initialised.
  DialogPage& Open(CLoggingSetting& row) {
    // Emptied first so that front() is the page of this row and not of one opened before. Don't
    // use a page from an earlier Open after this.
    pages_.clear();
    row.CreatePropertyPages(&pages_, 0);
    pages_.front()->OnInit(site_);
    return *pages_.front();
  }
  std::string Selected(DialogPage& page) {
    const Control* combo = page.Find(kLoggingSettingChoice);
    // A negative selection means that no entry is chosen; it must be caught before the cast, which
    // would turn it into a huge index.
    return combo->selected < 0 ? "none" : Utf16ToUtf8(combo->items[static_cast<size_t>(combo->selected)]);
  }

  CLogging logging_{module_};
  // Declared after logging_ and so destroyed before it: the pages go before the nodes that made
  // them.
  PropertyPages pages_;
  RecordingPageSite site_{host_};
};

TEST_F(LoggingNodesTest, AFreshWorkingCopyShowsTheFoldersAndTheirDefaultsAndWritesNothing) {
  // The two folder defaults expected below are built from this path: the mail details folder is
  // the path itself, and the archive folder is the path with "Mail archive" added.
  ASSERT_TRUE(WriteText(kProductKey, kInstallationPathValue, u"/usr/lib/drelm/"));
  std::vector<std::string> folders;
  for (int i = 0; i < logging_.GetChildCount(); ++i) folders.push_back(Utf16ToUtf8(logging_.GetChild(i)->GetDisplayName(0)));
  EXPECT_EQ(folders, (std::vector<std::string>{"Errors and events", "Logging", "Advanced", "Events", "Log files",
                                               "Statistics"}));
  std::string shown;
  for (auto type : {LoggingFolderType::kErrorsAndEvents, LoggingFolderType::kLogging, LoggingFolderType::kAdvanced}) {
    ASSERT_EQ(logging_.SettingFolder(type)->OnShow(host_, true, 1), kSOk);
    // The host's row list is emptied only when the console asks for it. A folder that didn't clear
    // the pane first would repeat the rows of the folder before it in this text.
    for (auto& [row, image] : host_.rows) shown += Utf16ToUtf8(row->GetDisplayName(0) + u"=" + row->GetDisplayName(1)) + "\n";
  }
  EXPECT_EQ(shown,
            "Log errors=Enabled\nLog warnings=Enabled\nLog messages=Disabled\nError procedure=Ignore\n"
            "Report exceptions=Yes\nReport handled exceptions=Once\nAdmin e-mail=Not defined\n"
            "Stopped status=Disabled\nMonitor log=Not defined\n"
            "Save mail details=Disabled\nSave mail details folder=/usr/lib/drelm/\nLog mail processed=No\n"
            "Send copy=No\nSend copy e-mail=Not defined\nArchive mail=No\nArchive folder=/usr/lib/drelm/Mail archive\n");
  // Defaults are worked out for display only. Had showing them stored anything, the settings key
  // would exist now.
  EXPECT_FALSE(KeyExists(kWorkingSettingsKey));
}

TEST_F(LoggingNodesTest, TheDefaultsAgreeWithTheEngine) {
  for (const LoggingOption& option : LoggingOptions()) {
    const engine::config::ConfigValue* row = ConfigRow(option.name);
    // An option without an engine row has nothing to agree with, and a text option has no number
    // to compare.
    if (row == nullptr || IsTextKind(option.kind)) continue;
    EXPECT_EQ(option.default_number, row->defaultNumber) << Utf16ToUtf8(option.name);
  }
}

TEST_F(LoggingNodesTest, EachKindStoresTheValueOfTheEntryChosen) {
  struct Case {
    const char* name;
    LoggingFolderType folder;
    const char16_t* value;
    // The position counts from 0 in the combo box and is not what gets stored: "Send copy" at
    // position 0 stores 3, and "Error procedure" at position 5 stores 11.
    int position;
    uint32_t stored;
  } cases[] = {
      {"on/off", LoggingFolderType::kErrorsAndEvents, u"Log warnings", 1, 1},
      {"error procedure", LoggingFolderType::kErrorsAndEvents, u"Error procedure", 5, 11},
      {"handled exceptions: Once", LoggingFolderType::kErrorsAndEvents, u"Report handled exceptions", 2, 15},
      {"mail details: Unicode", LoggingFolderType::kLogging, u"Save mail details", 1, 13},
      {"archive: without disclaimer", LoggingFolderType::kAdvanced, u"Archive mail", 2, 14},
      {"yes/no", LoggingFolderType::kAdvanced, u"Send copy", 0, 3},
  };
  for (const Case& c : cases) {
    DialogPage& page = Open(Row(c.folder, c.value));
    page.SetSelected(kLoggingSettingChoice, c.position);
    ASSERT_TRUE(page.OnApply(site_)) << c.name;
    EXPECT_EQ(Dword(kWorkingSettingsKey, c.value), c.stored) << c.name;
  }
  // Applying a page also marks the working copy as having changes that were not sent.
  EXPECT_EQ(Dword(kWorkingKey, kUpdateSettingsValue), kChangesPending);
}

TEST_F(LoggingNodesTest, AStoredValueOutsideTheListIsShownAndKeptUntilChosen) {
  ASSERT_TRUE(WriteNumber(kWorkingSettingsKey, u"Archive mail", 9));
  ASSERT_TRUE(WriteNumber(kWorkingSettingsKey, u"Report handled exceptions", 5));
  // The two options treat an unlisted number differently: 9 in "Archive mail" selects "No", while
  // 5 in "Report handled exceptions" selects nothing.
  EXPECT_EQ(Selected(Open(Row(LoggingFolderType::kAdvanced, u"Archive mail"))), "No");
  DialogPage& page = Open(Row(LoggingFolderType::kErrorsAndEvents, u"Report handled exceptions"));
  EXPECT_EQ(Selected(page), "none");
  EXPECT_EQ(Utf16ToUtf8(Row(LoggingFolderType::kErrorsAndEvents, u"Report handled exceptions").GetDisplayName(1)),
            "(value 5)");
  // Applying with nothing selected succeeds and must leave the 5 in place, so that merely opening
  // and confirming a page doesn't alter a value it can't show.
  ASSERT_TRUE(page.OnApply(site_));
  EXPECT_EQ(Dword(kWorkingSettingsKey, u"Report handled exceptions"), 5u);
}

TEST_F(LoggingNodesTest, TextsAreCheckedForTheirKindAndNeverCut) {
  struct Case {
    const char* name;
    LoggingFolderType folder;
    const char16_t* value;
    std::u16string text;
    bool taken;
  } cases[] = {
      {"address", LoggingFolderType::kErrorsAndEvents, u"Admin e-mail", u"admin@example.com", true},
      {"two addresses", LoggingFolderType::kErrorsAndEvents, u"Admin e-mail", u"a@b.test, c@d.test", false},
      {"no domain", LoggingFolderType::kAdvanced, u"Send copy e-mail", u"copies@", false},
      {"absolute folder", LoggingFolderType::kAdvanced, u"Archive folder", u"/var/lib/drelm/archive", true},
      {"relative folder", LoggingFolderType::kLogging, u"Save mail details folder", u"details", false},
      {"a Windows folder", LoggingFolderType::kLogging, u"Save mail details folder", u"C:\\Mail", false},
      {"an address too long", LoggingFolderType::kErrorsAndEvents, u"Admin e-mail",
       std::u16string(250, u'a') + u"@example.com", false},
      {"empty", LoggingFolderType::kErrorsAndEvents, u"Monitor log", u"", true},
  };
  for (const Case& c : cases) {
    // Each case starts without boxes and without a working copy, or the traces of an accepted text
    // would hide a refusal in the next case.
    host_.boxes.clear();
    (void)DeleteKey(kWorkingKey);
    DialogPage& page = Open(Row(c.folder, c.value));
    page.SetText(kLoggingSettingText, c.text);
    // A refusal has three signs that go together: OnApply answers false, a box is shown, and
    // nothing is written. The long address has 250 + 12 = 262 characters and is refused whole, not
    // shortened. An empty text is accepted and still written.
    EXPECT_EQ(page.OnApply(site_), c.taken) << c.name;
    EXPECT_EQ(host_.boxes.empty(), c.taken) << c.name;
    EXPECT_EQ(KeyExists(kWorkingSettingsKey), c.taken) << c.name;
  }
}

TEST_F(LoggingNodesTest, TheBranchPagesStoreTheRefreshAndTheLogLevel) {
  // The log level lives in the working key itself, not in the settings key below it where the
  // refresh count is kept.
  ASSERT_TRUE(WriteNumber(kWorkingKey, kLogLevelValue, 7));
  PropertyPages pages;
  logging_.CreatePropertyPages(&pages, 0);
  // The tests rely on the page order: the refresh page comes first and the log level page second.
  DialogPage& general = *pages[0];
  DialogPage& advanced = *pages[1];
  general.OnInit(site_);
  advanced.OnInit(site_);
  EXPECT_TRUE(general.Checked(kRefreshCheck));
  // No refresh count is stored yet, so 30 is the default.
  EXPECT_EQ(Utf16ToUtf8(general.Text(kRefreshEdit)), "30");
  EXPECT_TRUE(advanced.Checked(kLogLevelRadio0 + 3)) << "a level above 3 shows as the maximum";

  struct Case {
    const char16_t* typed;
    bool taken;
    // What the store holds afterwards: 0 is raised to 5, and a number too long for 32 bits ends at
    // 86400 instead of wrapping. "1O" ends in a letter and is refused.
    uint32_t stored;
  } cases[] = {{u"0", true, 5}, {u"120", true, 120}, {u"99999999999999999999", true, 86400}, {u"1O", false, 0}};
  for (const Case& c : cases) {
    (void)DeleteKey(kWorkingSettingsKey);
    general.SetText(kRefreshEdit, c.typed);
    EXPECT_EQ(general.OnApply(site_), c.taken) << Utf16ToUtf8(c.typed);
    // The last argument is returned when no value is stored. As the key was deleted before each
    // case, 0 here means that nothing was written.
    EXPECT_EQ(Dword(kWorkingSettingsKey, kRefreshCountValue, 0), c.stored) << Utf16ToUtf8(c.typed);
  }
  // The offset from the first radio button is the level, so this one replaces the stored 7 with 1.
  advanced.SetChecked(kLogLevelRadio0 + 1, true);
  ASSERT_TRUE(advanced.OnApply(site_));
  EXPECT_EQ(Dword(kWorkingKey, kLogLevelValue), 1u);
}

TEST_F(LoggingNodesTest, TheViewFoldersComeFromTheirModules) {
  CNodesBase* made = nullptr;
  CLogging logging(module_, [&](ConsoleModule&, LoggingFolderType type) -> std::unique_ptr<CNodesBase> {
    if (type != LoggingFolderType::kStatistics) return nullptr;
    auto node = std::make_unique<CLoggingFolder>(type);
    // Taken before the return hands the node over to the branch; afterwards the plain pointer
    // serves only to compare identity.
    made = node.get();
    return node;
  });
  EXPECT_EQ(logging.Folder(LoggingFolderType::kStatistics), made);
  // The factory answered null for this type, so the branch falls back on a folder of its own.
  ASSERT_NE(logging.SettingFolder(LoggingFolderType::kEvents), nullptr);
  logging.SettingFolder(LoggingFolderType::kEvents)->OnShow(host_, true, 1);
  EXPECT_EQ(host_.message_views.size(), 1u) << "a folder without its node says so";
}

}  // namespace
}  // namespace drelm::console::testing
