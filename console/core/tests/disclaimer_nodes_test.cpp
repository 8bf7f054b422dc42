// The disclaimer folders over a working copy: deleting keeps every domain and group choice in
// step, every record is listed whatever the maximum, names are unique, the size check, the
// page, and the editor watched per record.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "console/core/console_keys.h"
#include "console/core/disclaimer_nodes.h"
#include "console/core/disclaimer_store.h"
#include "console/core/working_copy.h"
#include "console_store.h"
#include "platform/text/utf.h"

namespace drelm::console::testing {
namespace {

using platform::text::Utf16ToUtf8;
// Runs the disclaimer folder and record nodes against a temporary registry store and checks the
// raw values they leave there. A test seeds records and choices straight into the store, calls
// Rows() to show a folder, then acts on a row from GetChild() or on the folder itself. The
// recording host holds what the nodes asked for: boxes, timers, message views and page addresses.
// In the editor tests a shell script takes the editor's place, and the test calls WatchEditors()
// itself where a console timer would.
const std::u16string kPlain = kWorkingPlainTextKey;
const std::u16string kHtml = kWorkingHtmlKey;
const std::u16string kDomains = kWorkingDomainsKey;
const std::u16string kGroups = kWorkingUserGroupsKey;
// Both the stored "no disclaimer" and what Dword() returns for a missing value, so a check against
// kNone cannot tell the two apart.
constexpr uint32_t kNone = 0xFFFFFFFFu;

using Site = RecordingPageSite;

class DisclaimerNodesTest : public ConsoleStoreTest {
 protected:
  // Writes past the nodes, so nothing is marked as a pending change and a test can later tell
  // whether a node marked one. The count only grows: index 2 gives a count of at least 3, and
  // rewriting index 0 leaves it alone. A failed ASSERT leaves this helper only, not the test that
  // called it.
  static void Record(const std::u16string& list, int index, const std::u16string& name) {
    ASSERT_TRUE(WriteText(EntryKey(list, index), u"Name", name));
    ASSERT_TRUE(WriteText(EntryKey(list, index), u"Bottom disclaimer", name + u" text"));
    ASSERT_TRUE(WriteNumber(list, kCountValue, std::max<uint32_t>(ListCount(list), index + 1)));
  }
  // The count is raised here as for disclaimers, because a domain or group whose name alone was
  // written is not yet covered by its list's count.
  static void Choice(const std::u16string& list, int index, const char16_t* name, uint32_t value) {
    ASSERT_TRUE(WriteNumber(EntryKey(list, index), name, value));
    ASSERT_TRUE(WriteNumber(list, kCountValue, std::max<uint32_t>(ListCount(list), index + 1)));
  }
  // Shows the folder anew and returns the first column in list order. The host keeps rows from
  // earlier calls, so they are cleared first; without that a second call would return old and new
  // names together.
  std::vector<std::string> Rows(CDisclaimerFolder& folder) {
    host_.rows.clear();
    folder.OnShow(host_, true, 1);
    std::vector<std::string> names;
    for (auto& [row, image] : host_.rows) names.push_back(Utf16ToUtf8(row->GetDisplayName(0)));
    return names;
  }

  // The order of these members matters: node_ needs module_ from the base class, and the two
  // references point at children of node_. Child 0 is the plain-text folder and child 1 the HTML
  // one, the same 0 and 1 that FindDisclaimerUsers(), CheckDisclaimerName() and DeleteDisclaimer()
  // take as their first argument.
  CDisclaimers node_{module_};
  CDisclaimerFolder& plain_ = *static_cast<CDisclaimerFolder*>(node_.GetChild(0));
  CDisclaimerFolder& html_ = *static_cast<CDisclaimerFolder*>(node_.GetChild(1));
};

TEST_F(DisclaimerNodesTest, DeletingADisclaimerKeepsEveryDomainAndGroupChoiceInStep) {
  for (int i = 0; i < 3; ++i) Record(kPlain, i, u"Legal " + IndexText(i));
  Record(kHtml, 0, u"Html");
  // Deleting record 1 must carry this value along when record 2 moves down, which shows that whole
  // records move and not just the values the console uses.
  ASSERT_TRUE(WriteText(EntryKey(kPlain, 2), u"Reviewed by", u"legal team"));  // a value the console does not know
  ASSERT_TRUE(WriteText(EntryKey(kDomains, 0), u"DomainName", u"example.org"));
  ASSERT_TRUE(WriteText(EntryKey(kDomains, 1), u"DomainName", u"example.net"));
  ASSERT_TRUE(WriteText(EntryKey(kGroups, 0), u"Name", u"Sales"));
  // (value name, before, after deleting plain-text disclaimer 1)
  struct Row {
    const std::u16string* list;
    int entry;
    const char16_t* name;
    uint32_t before, after;
  };
  // With plain-text record 1 deleted, a choice of 1 becomes none, a choice of 2 becomes 1 because
  // its record moved down, and 0 and none stay. The HTML rows hold 1 and 2 as well but must not
  // change, since they index the other list.
  const Row rows[] = {
      {&kDomains, 0, u"PlainText", 1, kNone},        {&kDomains, 0, u"PlainText_IN", 2, 1},
      {&kDomains, 0, u"PlainText_HP", 0, 0},         {&kDomains, 0, u"PlainText_IN_CON", 1, kNone},
      {&kDomains, 1, u"PlainText_PRI", 2, 1},        {&kDomains, 1, u"PlainText_IN_PER", kNone, kNone},
      {&kDomains, 0, u"HTML", 1, 1},                 {&kDomains, 1, u"HTML_IN_LP", 2, 2},
      {&kGroups, 0, u"PlainText", 2, 1},             {&kGroups, 0, u"PlainText_LP", 1, kNone},
      {&kGroups, 0, u"HTML_CON", 1, 1},
  };
  // Must run before the checks below: it also raises the domain count to 2 and the group count to
  // 1.
  for (const Row& r : rows) Choice(*r.list, r.entry, r.name, r.before);

  // example.org uses record 1 through two values, PlainText and PlainText_IN_CON, yet is named
  // once. Domains come before groups, and each in record order.
  EXPECT_EQ(FindDisclaimerUsers(0, 1), (std::vector<std::u16string>{u"the domain 'example.org'", u"the group 'Sales'"}));
  EXPECT_EQ(FindDisclaimerUsers(0, 2),
            (std::vector<std::u16string>{u"the domain 'example.org'", u"the domain 'example.net'", u"the group 'Sales'"}));

  ASSERT_EQ(Rows(plain_).size(), 3u);
  auto* middle = static_cast<CDisclaimer*>(plain_.GetChild(1));
  // The answer has to be queued before OnDelete(), which asks its question during the call.
  host_.Answer(mb::kIdYes);
  ASSERT_EQ(middle->OnDelete(host_), kSOk);
  EXPECT_EQ(host_.BoxTexts().front(),
            "This disclaimer is in use by the domain 'example.org' and the group 'Sales'. They will use no disclaimer "
            "in its place. Are you sure you want to delete the disclaimer?");

  for (const Row& r : rows) {
    EXPECT_EQ(Dword(EntryKey(*r.list, r.entry), r.name), r.after) << Utf16ToUtf8(r.name) << " of entry " << r.entry;
  }
  // The count drops from 3 to 2, old record 2 is now record 1 with its unknown value, and the key
  // it left is gone. A leftover key 2 could bring old values back when the next disclaimer is
  // added there.
  EXPECT_EQ(Dword(kPlain, kCountValue), 2u);
  EXPECT_EQ(Text(EntryKey(kPlain, 1), u"Name"), "Legal 2");
  EXPECT_EQ(Text(EntryKey(kPlain, 1), u"Reviewed by"), "legal team");
  EXPECT_FALSE(KeyExists(EntryKey(kPlain, 2)));
  // A deletion counts as one change: the working copy is marked pending and its version goes from
  // missing to 1.
  EXPECT_EQ(Dword(kWorkingKey, kUpdateSettingsValue), kChangesPending);
  EXPECT_EQ(Dword(kWorkingSettingsKey, kVersionValue), 1u);
}

TEST_F(DisclaimerNodesTest, AnsweringNoDeletesNothing) {
  Record(kPlain, 0, u"Only");
  ASSERT_EQ(Rows(plain_).size(), 1u);
  // No answer was queued, and the host then does not say yes. OnDelete() still returns kSOk, so
  // the return value does not tell whether anything was deleted; the count and the missing pending
  // mark do.
  ASSERT_EQ(static_cast<CDisclaimer*>(plain_.GetChild(0))->OnDelete(host_), kSOk);
  EXPECT_EQ(host_.BoxTexts(), std::vector<std::string>{"Are you sure you want to delete the disclaimer?"});
  EXPECT_EQ(Dword(kPlain, kCountValue), 1u);
  EXPECT_EQ(Dword(kWorkingKey, kUpdateSettingsValue), kNone);
}

TEST_F(DisclaimerNodesTest, RecordsPastTheMaximumAreListedAndKeptOnlyAddingStops) {
  // The limit of 2 is below the three records written next, as when a maximum is lowered after the
  // records were made.
  ASSERT_TRUE(WriteNumber(kWorkingSettingsKey, u"Maximum disclaimers", 2));
  for (int i = 0; i < 3; ++i) Record(kPlain, i, u"D" + IndexText(i));
  EXPECT_EQ(Rows(plain_), (std::vector<std::string>{"D0", "D1", "D2"}));
  EXPECT_EQ(Utf16ToUtf8(plain_.AddDisclaimer(host_, u"D3", u"text")),
            "You have reached the maximum disclaimers allowed. Please delete an old disclaimer before adding any more.");
  // Renaming the last one rewrites nothing else.
  ASSERT_EQ(static_cast<CDisclaimer*>(plain_.GetChild(2))->OnRename(host_, u"Last"), kSOk);
  // All three names are read again after the refused add and the rename. A folder that listed or
  // rewrote only the first two would lose the third record here.
  EXPECT_EQ(Rows(plain_), (std::vector<std::string>{"D0", "D1", "Last"}));
  EXPECT_EQ(Dword(kPlain, kCountValue), 3u);
}

TEST_F(DisclaimerNodesTest, AnEmptyFolderShowsTheMessageAndTheFirstAddWritesRecordZero) {
  EXPECT_TRUE(Rows(plain_).empty());
  ASSERT_EQ(host_.message_views.size(), 1u);
  // The host joins title and text with a bar. rfind(..., 0) == 0 tests for a prefix, so the rest
  // of the message may change freely.
  EXPECT_EQ(Utf16ToUtf8(host_.message_views.front()).rfind("Drelm Disclaimer|No disclaimers are set.", 0), 0u);
  // AddDisclaimer() returns the refusal text, so an empty string means the record was stored.
  EXPECT_EQ(plain_.AddDisclaimer(host_, u"Legal", u"Confidential."), u"");
  EXPECT_EQ(Dword(kPlain, kCountValue), 1u);
  EXPECT_EQ(Text(EntryKey(kPlain, 0), u"Name"), "Legal");
  EXPECT_EQ(Text(EntryKey(kPlain, 0), u"Bottom disclaimer"), "Confidential.");
  EXPECT_EQ(Dword(EntryKey(kPlain, 0), u"Positioning"), 0u);
  EXPECT_EQ(Dword(kWorkingKey, kUpdateSettingsValue), kChangesPending);
}

struct NameCase {
  const char* label;
  std::u16string name;
  // Index of the record left out of the comparison, so that a rename does not collide with itself;
  // -1 compares with all of them.
  int except;
  const char* refusal;  // start of the refusal, "" when accepted
};

class DisclaimerNames : public DisclaimerNodesTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(DisclaimerNames, AreUniquePerTypeIgnoringCase) {
  Record(kPlain, 0, u"Legal");
  Record(kPlain, 1, u"Straße");
  const NameCase& c = GetParam();
  // Only the start of the refusal is compared. An empty prefix matches any text, so accepted names
  // need the exact check below as well.
  EXPECT_EQ(Utf16ToUtf8(CheckDisclaimerName(0, c.name, c.except)).rfind(c.refusal, 0), 0u);
  if (*c.refusal == 0) {
    EXPECT_EQ(CheckDisclaimerName(0, c.name, c.except), u"");
  }
  // Record 0 of the plain-text list is "Legal", so the same name would be refused there.
  EXPECT_EQ(CheckDisclaimerName(1, u"legal"), u"") << "the HTML list is apart";
}

// "ß" folds to "ss", so "STRASSE" equals the stored "Straße"; comparing letter by letter in upper
// or lower case would miss it. "legal" is accepted with except 0 because the only record it
// matches is record 0 itself. A name of 256 characters is already too long.
INSTANTIATE_TEST_SUITE_P(
    Add, DisclaimerNames,
    ::testing::Values(NameCase{"New", u"Sales", -1, ""},
                      NameCase{"SameIgnoringCase", u"LEGAL", -1, "A disclaimer named 'LEGAL' already exists."},
                      NameCase{"FullCaseFolding", u"STRASSE", -1, "A disclaimer named 'STRASSE' already exists."},
                      NameCase{"ItsOwnNameOnRename", u"legal", 0, ""},
                      NameCase{"Empty", u"", -1, "Enter a name for the disclaimer."},
                      NameCase{"TooLong", std::u16string(256, u'n'), -1, "The name is 256 characters long"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

TEST_F(DisclaimerNodesTest, AnHtmlDisclaimerOffersToStopUsingPlainTextForHtml) {
  // Adding an HTML disclaimer while this setting is 3 brings up one question. Yes turns it into 4,
  // and the disclaimer is stored as well.
  ASSERT_TRUE(WriteNumber(kWorkingSettingsKey, u"Use plain text for HTML", 3));
  host_.Answer(mb::kIdYes);
  EXPECT_EQ(html_.AddDisclaimer(host_, u"Web", u"<p>Legal</p>"), u"");
  ASSERT_EQ(host_.boxes.size(), 1u);
  EXPECT_EQ(Dword(kWorkingSettingsKey, u"Use plain text for HTML"), 4u);
  EXPECT_EQ(Text(EntryKey(kHtml, 0), u"Bottom disclaimer"), "<p>Legal</p>");
}

struct SizeCase {
  const char* label;
  std::u16string text;
  size_t limit;
  bool html;
  std::u16string stored;
  // Units over limit - 1, counted before the cut is moved back to a clean place, so it can be
  // smaller than what is really lost.
  size_t excess;
};

class DisclaimerSize : public ::testing::TestWithParam<SizeCase> {};

// One unit of the limit is never available for text: a limit of 5 keeps at most 4 UTF-16 units.
TEST_P(DisclaimerSize, KeepsLimitMinusOneAndCutsCleanly) {
  const SizeCase& c = GetParam();
  const SizedText sized = CheckDisclaimerSize(c.text, c.limit, c.html);
  EXPECT_EQ(Utf16ToUtf8(sized.text), Utf16ToUtf8(c.stored));
  EXPECT_EQ(sized.excess, c.excess);
}

// "abc", an emoji and "z" make 6 units. With a limit of 5 the excess is 6 - 4 = 2, but a cut after
// 4 would split the emoji's pair, so 3 units stay. "ab<b>cd</b>" has 11 units and may keep 9; that
// ends inside "</b>", so the cut moves back to 7 while the excess stays 2. The html and body
// wrapper is removed before measuring: 34 units become 8, which fits a limit of 20.
INSTANTIATE_TEST_SUITE_P(
    Parts, DisclaimerSize,
    ::testing::Values(SizeCase{"Fits", u"abcd", 5, false, u"abcd", 0},
                      SizeCase{"ExactlyTheLimit", u"abcde", 5, false, u"abcd", 1},
                      SizeCase{"FiftyOver", std::u16string(150, u'x'), 100, false, std::u16string(99, u'x'), 51},
                      SizeCase{"NotHalfASurrogatePair", u"abc\U0001F600z", 5, false, u"abc", 2},
                      SizeCase{"NotInsideATag", u"ab<b>cd</b>", 10, true, u"ab<b>cd", 2},
                      SizeCase{"NotInsideAReference", u"ab&amp;cd", 6, true, u"ab", 4},
                      SizeCase{"HtmlLosesItsDocumentWrapper", u"<html><body><p>x</p></body></html>", 20, true,
                               u"<p>x</p>", 0}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.label); });

TEST_F(DisclaimerNodesTest, ThePageWarnsOfTheRealExcessAndStoresTheCutPart) {
  ASSERT_TRUE(WriteNumber(kWorkingSettingsKey, u"Disclaimer size", 100));
  Record(kPlain, 0, u"Legal");
  ASSERT_EQ(Rows(plain_).size(), 1u);
  auto& row = *static_cast<CDisclaimer*>(plain_.GetChild(0));
  PropertyPages pages;
  ASSERT_EQ(row.CreatePropertyPages(&pages, 0), kSOk);
  Site site(host_);
  DialogPage& page = *pages.front();
  // OnInit() loads the record into the controls. This record has no "Positioning" value, and the
  // page then opens with only the bottom text enabled.
  page.OnInit(site);
  EXPECT_TRUE(page.Find(kDisclaimerBottomEdit)->enabled);
  EXPECT_FALSE(page.Find(kDisclaimerTopEdit)->enabled);
  page.SetSelected(kDisclaimerPositionChoice, 3);  // top and bottom
  // Setting the choice in a test sends no event, so the command is passed by hand to let the page
  // enable the top text.
  page.OnCommand(site, kDisclaimerPositionChoice, ControlEvent::kSelectionChanged);
  EXPECT_TRUE(page.Find(kDisclaimerTopEdit)->enabled);
  page.SetText(kDisclaimerBottomEdit, std::u16string(150, u'b'));
  page.SetText(kDisclaimerTopEdit, u"Top line");
  // A text that is too long does not block the page: it warns, stores the cut text and reports
  // success. 150 characters against a limit of 100 keep 99, which gives the 51 in the message.
  ASSERT_TRUE(page.OnApply(site));
  EXPECT_EQ(host_.BoxTexts().front(),
            "The size of the bottom disclaimer is greater than the allowed disclaimer size (by 51 characters) and will "
            "be truncated.\nPlease reduce the disclaimer size or change the maximum disclaimer size.");
  EXPECT_EQ(Text(EntryKey(kPlain, 0), u"Bottom disclaimer"), std::string(99, 'b'));
  EXPECT_EQ(Text(EntryKey(kPlain, 0), u"Top disclaimer"), "Top line");
  EXPECT_EQ(Dword(EntryKey(kPlain, 0), u"Positioning"), 3u);

  // The preview is built in memory at its real size and never holds a cut message.
  page.SetText(kDisclaimerBottomEdit, std::u16string(99, u'b'));
  // 99 is the longest text that fits, so both parts must appear in the preview whole.
  page.OnCommand(site, kDisclaimerPreviewButton, ControlEvent::kClicked);
  const Control* preview = page.Find(kDisclaimerPreview);
  ASSERT_TRUE(preview->html);
  EXPECT_NE(preview->html->find(std::u16string(99, u'b')), std::u16string::npos);
  EXPECT_NE(preview->html->find(u"Top line"), std::u16string::npos);
}

TEST_F(DisclaimerNodesTest, APageOfARecordThatMovedMeanwhileSavesNothing) {
  Record(kPlain, 0, u"First");
  Record(kPlain, 1, u"Second");
  ASSERT_EQ(Rows(plain_).size(), 2u);
  PropertyPages pages;
  // This page belongs to record 1, and OnInit() loads it before the deletion below moves that
  // record.
  ASSERT_EQ(plain_.GetChild(1)->CreatePropertyPages(&pages, 0), kSOk);
  Site site(host_);
  pages.front()->OnInit(site);
  ASSERT_TRUE(DeleteDisclaimer(0, 0));  // another window deleted the first one: "Second" is now 0
  pages.front()->SetText(kDisclaimerBottomEdit, u"changed");
  // A page that trusted its old index would write to entry 1, creating a key past the end of the
  // list. It must refuse, and leave "Second" untouched at its new index 0.
  EXPECT_FALSE(pages.front()->OnApply(site));
  EXPECT_EQ(Text(EntryKey(kPlain, 0), u"Bottom disclaimer"), "Second text");
  EXPECT_FALSE(KeyExists(EntryKey(kPlain, 1)));
}

class DisclaimerEditorTest : public DisclaimerNodesTest {
 protected:
  void SetUp() override {
    DisclaimerNodesTest::SetUp();
    // The process id keeps test programs running at the same time apart. Tests of one process
    // share the name, so TearDown() must remove the folder; an "end" file left behind would stop
    // the next editor at once.
    folder_ = std::filesystem::temp_directory_path() / ("scrivane-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    ASSERT_TRUE(WriteText(kProductKey, kInstallationPathValue, platform::text::Utf8ToUtf16(folder_.string())));
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  // Editor - a stand-in editor: it records its arguments, names a page, and ends when told.
  void Editor(int status) {
    std::ofstream script(folder_ / "scrivane");
    script << "#!/bin/sh\necho \"$@\" >> '" << (folder_ / "args").string() << "'\necho http://127.0.0.1:9/editor\n"
           << "while [ ! -e '" << (folder_ / "end").string() << "' ]; do sleep 0.05; done\nexit " << status << "\n";
    // Closed before the start so that the whole text is on disk; the system may also refuse to run
    // a file that is still open for writing.
    script.close();
    // A newly written file has no execute permission.
    std::filesystem::permissions(folder_ / "scrivane", std::filesystem::perms::owner_all);
  }
  // Ends the script and calls WatchEditors() until the folder has noticed. It gives up silently
  // after 60 seconds, so a test that depends on the end checks AnyEditorOpen() afterwards. Scripts
  // that end by themselves simply ignore the "end" file.
  void EndEditorAndWatch(CDisclaimerFolder& folder) {
    std::ofstream(folder_ / "end").close();
    // The stand-in looks for the file every 50 ms; a busy machine may take far longer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (folder.AnyEditorOpen() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      folder.WatchEditors(host_);
    }
  }
  std::filesystem::path folder_;
};

TEST_F(DisclaimerEditorTest, OneEditorPerRecordAndNoDeleteWhileItIsOpen) {
  Editor(0);
  Record(kPlain, 0, u"First");
  Record(kPlain, 1, u"Second");
  ASSERT_EQ(Rows(plain_).size(), 2u);
  auto& second = *static_cast<CDisclaimer*>(plain_.GetChild(1));
  ASSERT_EQ(second.OnDblClick(host_), kSOk);
  ASSERT_TRUE(plain_.EditorOpen(1));
  // The plain-text folder watches its editors with timer 4 and the HTML folder with timer 5.
  EXPECT_EQ(host_.timers.count(4), 1u);
  EXPECT_FALSE(plain_.StartEditor(host_, 1));
  // While the editor has the record, its property pages are not offered and its only menu item is
  // grayed, so the same text cannot be changed from two places.
  EXPECT_EQ(second.HasPropertySheets(), kSFalse);
  std::vector<MenuItem> menu;
  second.OnAddMenuItems(&menu, menu::kAllowedAll);
  ASSERT_EQ(menu.size(), 1u);
  EXPECT_EQ(menu.front().flags, menu::kGrayed);

  // Deleting the first would move the record the editor saves into.
  EXPECT_EQ(static_cast<CDisclaimer*>(plain_.GetChild(0))->OnDelete(host_), kSFalse);
  EXPECT_EQ(Dword(kPlain, kCountValue), 2u);
  ASSERT_EQ(host_.boxes.size(), 1u);

  EndEditorAndWatch(plain_);
  EXPECT_FALSE(plain_.AnyEditorOpen());
  EXPECT_EQ(host_.timers.count(4), 0u);
  // The address is the line the script printed. It is passed to the host once, however often the
  // folder was watched.
  EXPECT_EQ(host_.urls, std::vector<std::u16string>{u"http://127.0.0.1:9/editor"});
  // The ended editor's address is no longer offered.
  EXPECT_EQ(host_.withdrawn_urls, host_.urls);
  std::ifstream args(folder_ / "args");
  std::string line;
  std::getline(args, line);
  // /d1 is the record index given at the start, which is why records must not move while an editor
  // is open. /p appears for the plain-text list only.
  EXPECT_EQ(line, "--browser=none /d1 /p");
  // It ended after saving: the change is marked and the folder is shown anew.
  EXPECT_EQ(Dword(kWorkingKey, kUpdateSettingsValue), kChangesPending);
  ASSERT_FALSE(host_.view_updates.empty());
  EXPECT_EQ(host_.view_updates.back().hint, kHintSelectScopeItem);
}

TEST_F(DisclaimerEditorTest, AnEditorThatEndsWithoutSavingChangesNothing) {
  // Exit status 0 means saved. Status 1, after a page was named, means closed without saving: no
  // pending mark is set.
  Editor(1);
  Record(kHtml, 0, u"Web");
  ASSERT_TRUE(html_.StartEditor(host_, 0));
  EXPECT_EQ(host_.timers.count(5), 1u);
  EndEditorAndWatch(html_);
  EXPECT_FALSE(html_.AnyEditorOpen());
  EXPECT_EQ(Dword(kWorkingKey, kUpdateSettingsValue), kNone);
  std::ifstream args(folder_ / "args");
  std::string line;
  std::getline(args, line);
  EXPECT_EQ(line, "--browser=none /d0");
}

struct EditorFailure {
  const char* name;
  const char* script;  // the stand-in editor's body
  std::string box;
};

class EditorStartFailure : public DisclaimerEditorTest, public ::testing::WithParamInterface<EditorFailure> {};

TEST_P(EditorStartFailure, TheAdministratorSeesWhy) {
  std::ofstream script(folder_ / "scrivane");
  script << "#!/bin/sh\n" << GetParam().script << "\n";
  script.close();
  std::filesystem::permissions(folder_ / "scrivane", std::filesystem::perms::owner_all);
  Record(kHtml, 0, u"Web");
  // Starting succeeds because the script does run; the failure only shows once the folder is
  // watched and finds it ended.
  ASSERT_TRUE(html_.StartEditor(host_, 0));
  // Until it names its page or ends, the editor is watched closely: someone is waiting for it.
  ASSERT_EQ(host_.timers.count(5), 1u);
  // Reading timers[5] would add an entry if there were none, so the count is asserted first.
  EXPECT_LT(host_.timers[5].first, 100);
  EndEditorAndWatch(html_);
  EXPECT_FALSE(html_.AnyEditorOpen());
  EXPECT_EQ(host_.timers.count(5), 0u);
  EXPECT_TRUE(host_.urls.empty());
  EXPECT_EQ(host_.BoxTexts(), std::vector<std::string>{GetParam().box});
  EXPECT_EQ(Dword(kWorkingKey, kUpdateSettingsValue), kNone);
}

// What the editor printed becomes the box text, without the line break at its end, be it "\n" or
// "\r\n"; breaks inside the text stay. An editor that prints nothing, or is killed by a signal,
// gets the general message.
INSTANTIATE_TEST_SUITE_P(
    Console, EditorStartFailure,
    ::testing::Values(
        EditorFailure{"MissingRecord", "echo 'Failed to load the disclaimer.'\nexit 3", "Failed to load the disclaimer."},
        EditorFailure{"NoWorkingCopy", "printf 'Failed to load the settings.\\r\\n'; exit 2",
                      "Failed to load the settings."},
        EditorFailure{"LongReasonOverLines", "printf 'First line\\nsecond line\\n'; exit 3", "First line\nsecond line"},
        EditorFailure{"Silent", "exit 4", "Failed to run the HTML editor."},
        EditorFailure{"Crashed", "kill -SEGV $$", "Failed to run the HTML editor."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DisclaimerEditorTest, TheWatchSlowsOnceThePageIsNamed) {
  Editor(1);
  Record(kHtml, 0, u"Web");
  ASSERT_TRUE(html_.StartEditor(host_, 0));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (host_.urls.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    html_.WatchEditors(host_);
  }
  ASSERT_EQ(host_.urls.size(), 1u);
  // The interval rises from under 100 to 500 once the address is known, since from then on only
  // the end of the editor is awaited.
  EXPECT_EQ(host_.timers[5].first, 500);
  EndEditorAndWatch(html_);
  EXPECT_TRUE(host_.boxes.empty());
}

TEST_F(DisclaimerEditorTest, AMissingEditorIsReported) {
  Record(kPlain, 0, u"First");
  // The folder holds no script in this test, so the start itself fails and is reported at once,
  // without a watch.
  EXPECT_FALSE(plain_.StartEditor(host_, 0));
  EXPECT_EQ(host_.BoxTexts(), std::vector<std::string>{"Failed to run the HTML editor."});
  EXPECT_FALSE(plain_.AnyEditorOpen());
}

TEST_F(DisclaimerEditorTest, WithoutAnInstallationPathNoEditorInTheCurrentFolderRuns) {
  // The editor is looked for beside the console (here the test program, which has none), not
  // in whatever folder the console was started from.
  Editor(0);
  Record(kPlain, 0, u"First");
  ASSERT_TRUE(WriteText(kProductKey, kInstallationPathValue, u""));
  const std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(folder_);
  const bool started = plain_.StartEditor(host_, 0);
  // The current folder belongs to the whole process and TearDown() deletes this one, so it is put
  // back before any check.
  std::filesystem::current_path(was);
  // A script started by mistake would wait for its "end" file forever, so it is stopped before the
  // test fails.
  if (started) EndEditorAndWatch(plain_);
  EXPECT_FALSE(started);
  EXPECT_EQ(host_.BoxTexts(), std::vector<std::string>{"Failed to run the HTML editor."});
  // Only the script writes "args", so its absence proves that it never ran.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "args"));
}

}  // namespace
}  // namespace drelm::console::testing
