// The editor's document against the working copy: loading, saving, the modified flag, the size
// and character-set checks, Save As and the plain-text version.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/disclaimer/disclaimer_record.h"
#include "common/disclaimer/disclaimer_text.h"
#include "common/registry/registry.h"
#include "editor/core/editor_document.h"
#include "editor_fixture.h"
#include "platform/registry/registry.h"
#include "platform/text/utf.h"

namespace drelm::editor::testing {
namespace {

namespace reg = platform::registry;
using common::kDisclaimerHtml;
using common::kDisclaimerPlainText;

// Drives the real editor application over a private registry store and checks both what it shows
// and what it writes. A typical test seeds records, starts the app with a /d index (plus /p or -p
// for plain text), changes the text through Doc(), calls a save command, then reads the record
// back. Seeding must come before the start for the editor to load a record; registry changes made
// after it play the part of the console working at the same time. The scripted host supplies the
// answers, so they must be queued before the command that asks. "Update settings" tells whether a
// command touched the working copy: 0 before a record is written, 3 after.
constexpr char16_t kHtmlTable[] = u"Software\\Hollinar\\KESTTMP\\Disclaimers\\HTML";

// A failed read is reported as a non-fatal failure and gives an empty record, so the caller's
// later comparisons still run and show what else differs.
common::DisclaimerRecord Stored(int type, int index) {
  auto record = common::ReadDisclaimerRecord(type, index, true);
  EXPECT_TRUE(record) << "record " << index << " of type " << type;
  return record.value_or(common::DisclaimerRecord{});
}

// Used only to print the unexpected messages when an assertion on a save fails.
std::vector<std::u16string> Texts(const RecordingHost& host) {
  std::vector<std::u16string> out;
  for (const auto& m : host.messages) out.push_back(m.text);
  return out;
}

// ---- Round trips through the working copy ----

struct RoundTrip {
  const char* name;
  int type;
  std::u16string top, signature, bottom;
  // Must already cover the characters in the texts, because the test expects a save without a
  // question.
  uint32_t charset;
};

class RecordRoundTrip : public EditorTest, public ::testing::WithParamInterface<RoundTrip> {};

// The record under test sits at index 1 beside a different one at 0, so a load or save that uses
// the wrong index shows up as a changed title or neighbour.
TEST_P(RecordRoundTrip, LoadThenSaveKeepsTheRecord) {
  const RoundTrip& c = GetParam();
  Seed(c.type, 0, u"Other", u"x", u"", u"");
  Seed(c.type, 1, u"Legal notice", c.top, c.signature, c.bottom, c.charset);
  const common::DisclaimerRecord before = Stored(c.type, 1);
  // Without /p the editor runs in HTML mode, so the arguments have to follow the record's type.
  ASSERT_TRUE(StartApp(c.type == kDisclaimerHtml ? std::vector<std::string>{"/d1"}
                                                 : std::vector<std::string>{"/d1", "/p"}));
  EXPECT_EQ(Doc().Title(), u"Legal notice");
  EXPECT_FALSE(Doc().IsModified());
  EXPECT_EQ(Doc().Text(), common::JoinDisclaimerTexts(c.type, c.top, c.signature, c.bottom));

  // Puts the same text back so the save has to split joined text into three parts again. A
  // character lost or moved between parts then shows up in the comparison with the earlier record.
  Doc().SetText(Doc().Text());
  ASSERT_TRUE(Doc().OnFileSave());
  EXPECT_TRUE(host_.messages.empty()) << "first: " << ::testing::PrintToString(Texts(host_));
  EXPECT_TRUE(host_.questions.empty());
  EXPECT_FALSE(Doc().IsModified());
  EXPECT_EQ(UpdateSettings(), 3u);
  const common::DisclaimerRecord after = Stored(c.type, 1);
  EXPECT_EQ(after.name, before.name);
  EXPECT_EQ(after.top, before.top);
  EXPECT_EQ(after.signature, before.signature);
  EXPECT_EQ(after.bottom, before.bottom);
  EXPECT_EQ(after.force_charset, before.force_charset);
  EXPECT_EQ(after.positioning, before.positioning);
  EXPECT_EQ(Stored(c.type, 0).top, u"x") << "the neighbour is untouched";
}

// The non-ASCII cases carry a character set that already fits: 2 for text within Latin-1, 3 for
// wider text. With 0 the save would ask a question and the test would fail on it.
INSTANTIATE_TEST_SUITE_P(
    Editor, RecordRoundTrip,
    ::testing::Values(
        RoundTrip{"HtmlAllThree", kDisclaimerHtml, u"<b>Top</b>", u"<i>Sig</i>", u"Bottom", 0},
        RoundTrip{"HtmlNonAscii", kDisclaimerHtml, u"Caf\u00e9 \u20ac \u65e5\u672c",
                  u"\U0001F600 sig", u"", 3},
        RoundTrip{"PlainNonAscii", kDisclaimerPlainText, u"Gr\u00fc\u00dfe", u"",
                  u"\u0417\u0434\u0440\u0430\u0432\u0441\u0442\u0432\u0443\u0439", 3},
        RoundTrip{"PlainLatin1", kDisclaimerPlainText, u"", u"Se\u00f1or", u"", 2},
        RoundTrip{"HtmlEmpty", kDisclaimerHtml, u"", u"", u"", 0},
        RoundTrip{"PlainEmpty", kDisclaimerPlainText, u"", u"", u"", 0},
        // A part of exactly the default limit is saved whole, without a warning.
        RoundTrip{"PlainAtTheLimit", kDisclaimerPlainText, std::u16string(4096, u'a'), u"s",
                  std::u16string(4096, u'b'), 0},
        RoundTrip{"HtmlLarge", kDisclaimerHtml, std::u16string(4000, u'\u00e9'), u"",
                  std::u16string(4096, u'z'), 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A record's name is kept whole whatever it holds, through Save and Save As alike.
class RecordNameKept : public EditorTest, public ::testing::WithParamInterface<const char16_t*> {};

// Save has to write back to record 0 and leave "Count" at 1, while Save As adds record 1 under the
// whole name plus "-1". The title is checked as well, since Save As builds the new name from it.
TEST_P(RecordNameKept, SaveAndSaveAsKeepTheWholeName) {
  const std::u16string name = GetParam();
  Seed(kDisclaimerHtml, 0, name, u"<b>Top</b>", u"", u"");
  ASSERT_TRUE(StartApp({"/d0"}));
  EXPECT_EQ(Doc().Title(), name);
  Doc().SetText(Doc().Text() + u"x");
  ASSERT_TRUE(Doc().OnFileSave()) << ::testing::PrintToString(Texts(host_));
  EXPECT_EQ(Stored(kDisclaimerHtml, 0).name, name);
  EXPECT_EQ(common::RegReadDwordOrZero(reg::HKEY_LOCAL_MACHINE, kHtmlTable, u"Count"), 1u);
  ASSERT_TRUE(Doc().OnFileSaveAs());
  EXPECT_EQ(Stored(kDisclaimerHtml, 1).name, name + u"-1");
  EXPECT_EQ(Doc().Title(), name + u"-1");
}

// These names would be damaged if they were handled as file paths: "C:\like a path.htm" must
// become "C:\like a path.htm-1", with neither its front nor its ending cut. Test names are built
// from the index because the names themselves hold characters gtest does not allow there.
INSTANTIATE_TEST_SUITE_P(Editor, RecordNameKept,
                         ::testing::Values(u"Sales/EU", u"24/7 support", u"EN\\DE", u"Acme Inc. notice",
                                           u"/leading slash", u"C:\\like a path.htm"),
                         [](const auto& info) { return "Name" + std::to_string(info.index); });

// ---- Loading ----

TEST_F(EditorTest, MissingRecordIsReportedAndClosesTheEditor) {
  // Record 5 exists neither as HTML nor as plain text, so the fallback to a plain-text record
  // cannot rescue the load.
  Seed(kDisclaimerHtml, 0, u"Only", u"t", u"", u"");
  EXPECT_FALSE(StartApp({"/d5"}));
  ASSERT_EQ(host_.messages.size(), 1u);
  EXPECT_EQ(host_.messages[0].text, u"Failed to load the disclaimer.");
  EXPECT_EQ(host_.messages[0].icon, MessageIcon::kError);
  EXPECT_EQ(host_.close_requests, 1);
}

TEST_F(EditorTest, MissingWorkingCopyEndsTheStart) {
  // Removes the key that SetUp made, so the start fails before any document exists.
  ASSERT_EQ(common::RegDeleteKeyTree(reg::HKEY_LOCAL_MACHINE, kWorkingCopyKey), 0);
  EXPECT_FALSE(StartApp({"/d0"}));
  ASSERT_EQ(host_.messages.size(), 1u);
  EXPECT_EQ(host_.messages[0].text, u"Failed to load the settings.");
  // Doc() dereferences this pointer, so it must not be used after a start that failed this early.
  EXPECT_EQ(app_->Document(), nullptr);
}

// No HTML record is seeded, so the index given by /d0 is looked up among the plain-text records
// and its text is shown in plain-text form.
TEST_F(EditorTest, HtmlModeFallsBackToThePlainTextRecord) {
  Seed(kDisclaimerPlainText, 0, u"Plain one", u"Line one", u"", u"Line two");
  ASSERT_TRUE(StartApp({"/d0"}));
  EXPECT_EQ(Doc().Text(), common::JoinDisclaimerTexts(kDisclaimerPlainText, u"Line one", u"",
                                                      u"Line two"));
  EXPECT_EQ(Doc().Title(), u"Plain one");
  // The person is told that saving makes a new HTML disclaimer.
  ASSERT_EQ(host_.messages.size(), 1u);
  EXPECT_EQ(host_.messages[0].icon, MessageIcon::kInformation);
}

TEST_F(EditorTest, AStandInPlainTextRecordIsSavedAsANewHtmlRecordNeverOverAnother) {
  // HTML record 1 is missing; the console adds one (named like the plain record) while the
  // editor runs. The save must not land on it.
  Seed(kDisclaimerHtml, 0, u"Html zero", u"zero", u"", u"");
  Seed(kDisclaimerPlainText, 0, u"P0", u"p", u"", u"");
  Seed(kDisclaimerPlainText, 1, u"Plain one", u"Line one", u"", u"");
  ASSERT_TRUE(StartApp({"/d1"}));
  // Takes index 1, the very index the editor was started with, after the editor has already found
  // it empty. A save that trusted the start index would overwrite this record.
  Seed(kDisclaimerHtml, 1, u"Plain one", u"added by the console", u"", u"");
  Doc().SetText(u"<p>edited</p>");
  ASSERT_TRUE(Doc().OnFileSave());
  EXPECT_EQ(Stored(kDisclaimerHtml, 0).top, u"zero");
  EXPECT_EQ(Stored(kDisclaimerHtml, 1).top, u"added by the console");
  const auto added = Stored(kDisclaimerHtml, 2);
  // The name gets a suffix because the record added at index 1 already holds "Plain one" in the
  // HTML table.
  EXPECT_EQ(added.name, u"Plain one-1");
  // The edited text has no body or reply marker, so the parts are joined and the check does not
  // depend on which one received it.
  EXPECT_EQ(added.top + added.signature + added.bottom, u"<p>edited</p>");
  EXPECT_EQ(app_->DisclaimerIndex(), 2);
  EXPECT_EQ(UpdateSettings(), 3u);
}

TEST_F(EditorTest, MalformedRecordLoadsAsTextAndIsRepairedBySaving) {
  // "Count" promises a record whose values are missing or of the wrong type.
  Seed(kDisclaimerPlainText, 0, u"Good", u"g", u"", u"");
  // Written value by value, since Seed can only produce well-formed records. The numbers put where
  // strings belong must load as empty text and not stop the start.
  const std::u16string broken = std::u16string(u"Software\\Hollinar\\KESTTMP\\Disclaimers\\PlainText") + u"\\1";
  ASSERT_EQ(common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, broken.c_str(), u"Top disclaimer", 7), 1);
  ASSERT_EQ(common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, broken.c_str(), u"Name", 9), 1);
  ASSERT_EQ(common::RegWriteDword(reg::HKEY_LOCAL_MACHINE,
                                  u"Software\\Hollinar\\KESTTMP\\Disclaimers\\PlainText", u"Count", 2),
            1);
  ASSERT_TRUE(StartApp({"/d1", "/p"}));
  EXPECT_EQ(Doc().Text(), common::JoinDisclaimerTexts(kDisclaimerPlainText, u"", u"", u""));
  // Text before the body marker is the top part and keeps its line break, giving "Fixed\r\n". The
  // line breaks that follow the markers belong to the markers, so the signature and bottom stay
  // empty and positioning comes out as 1, top only.
  Doc().SetText(u"Fixed\r\n{MESSAGE BODY}\r\n{MESSAGE REPLY}\r\n");
  ASSERT_TRUE(Doc().OnFileSave());
  const auto record = Stored(kDisclaimerPlainText, 1);
  EXPECT_EQ(record.top, u"Fixed\r\n");
  EXPECT_EQ(record.positioning, 1u);
  EXPECT_EQ(Stored(kDisclaimerPlainText, 0).name, u"Good");
}

// ---- The modified flag and failed saves ----

// ---- The console changes the working copy while the editor runs ----

TEST_F(EditorTest, ASaveNeverMakesAWorkingCopyThatIsGone) {
  Seed(kDisclaimerHtml, 0, u"Legal", u"t", u"", u"");
  ASSERT_TRUE(StartApp({"/d0"}));
  // The console sent or discarded its working copy.
  ASSERT_EQ(common::RegDeleteKeyTree(reg::HKEY_LOCAL_MACHINE, kWorkingCopyKey), 0);
  Doc().SetText(u"<p>edited</p>");
  // Both commands have to refuse, each with its own message, which makes the two messages counted
  // below.
  EXPECT_FALSE(Doc().OnFileSave());
  EXPECT_FALSE(Doc().OnFileSaveAs());
  // Writing a value can create the missing key, so a save that did not check first would bring
  // back a working copy holding little more than this record.
  EXPECT_NE(common::RegKeyExists(reg::HKEY_LOCAL_MACHINE, kWorkingCopyKey), 1);
  ASSERT_EQ(host_.messages.size(), 2u);
  EXPECT_NE(host_.messages[0].text.find(u"working copy is gone"), std::u16string::npos);
  // The edit is still unsaved, so the flag must stay set or closing the editor would lose the text
  // without asking.
  EXPECT_TRUE(Doc().IsModified());
  EXPECT_FALSE(Doc().SavedToWorkingCopy());
}

// Checks that a save goes by the name the record was loaded under and treats the index as a hint.
// The dot in "Legal v1.2" also guards against a name cut as if it had a file extension.
TEST_F(EditorTest, ARenumberedRecordIsFoundByItsNameAndAGoneOneIsNotOverwritten) {
  Seed(kDisclaimerHtml, 0, u"First", u"first", u"", u"");
  Seed(kDisclaimerHtml, 1, u"Legal v1.2", u"legal", u"", u"");
  ASSERT_TRUE(StartApp({"/d1"}));
  // The console deleted "First": "Legal v1.2" is record 0 now, and nothing is at 1.
  ASSERT_EQ(common::RegDeleteKeyTree(reg::HKEY_LOCAL_MACHINE, kHtmlTable), 0);
  // With the table deleted, "Count" starts again from nothing, so this record is appended at 0.
  Seed(kDisclaimerHtml, 0, u"Legal v1.2", u"legal", u"", u"");
  Doc().SetText(u"<p>edited</p>");
  ASSERT_TRUE(Doc().OnFileSave());
  // Text without markers is stored as the bottom part.
  EXPECT_EQ(Stored(kDisclaimerHtml, 0).bottom, u"<p>edited</p>");
  EXPECT_EQ(Stored(kDisclaimerHtml, 0).name, u"Legal v1.2");
  EXPECT_EQ(app_->DisclaimerIndex(), 0);
  // Nothing may be written at the old index 1, which would leave a second copy of the disclaimer.
  EXPECT_FALSE(common::ReadDisclaimerRecord(kDisclaimerHtml, 1, true));

  // Then "Legal v1.2" is replaced by another disclaimer: the save is refused, Save As offered.
  ASSERT_EQ(common::RegDeleteKeyTree(reg::HKEY_LOCAL_MACHINE, kHtmlTable), 0);
  Seed(kDisclaimerHtml, 0, u"Other", u"other", u"", u"");
  Doc().SetText(u"<p>again</p>");
  // Index 0 exists but carries the name "Other", so neither the index nor the name leads to the
  // loaded record and "Other" must keep its text.
  EXPECT_FALSE(Doc().OnFileSave());
  EXPECT_EQ(Stored(kDisclaimerHtml, 0).top, u"other");
  ASSERT_FALSE(host_.messages.empty());
  EXPECT_NE(host_.messages.back().text.find(u"Use Save As"), std::u16string::npos);
}

class SaveWithoutRecord : public EditorTest, public ::testing::WithParamInterface<const char*> {};

// Runs the save twice, first cancelled and then with a file name, to show that the modified flag
// clears only once the file is written. "Update settings" stays 0 both times because a file save
// leaves the working copy alone.
TEST_P(SaveWithoutRecord, AsksForAFileAndNeverWritesARecord) {
  // Without a record index there is nothing to write into: Save asks where the file goes.
  std::vector<std::string> args;
  if (std::string_view(GetParam()) == "PlainText") args.push_back("-p");
  ASSERT_TRUE(StartApp(args));
  Doc().SetText(u"text");
  EXPECT_FALSE(Doc().OnFileSave());  // the file dialog was cancelled
  // The host fills this in only when a file dialog is asked for, so it proves that Save got as far
  // as the dialog.
  EXPECT_FALSE(host_.filter_patterns.empty());
  EXPECT_TRUE(host_.messages.empty());
  EXPECT_TRUE(Doc().IsModified());
  EXPECT_EQ(UpdateSettings(), 0u);
  // Kept under the test's root so that TearDown removes it.
  const std::filesystem::path file = root_ / "saved.txt";
  host_.file_name = file.string();
  ASSERT_TRUE(Doc().OnFileSave());
  EXPECT_FALSE(Doc().IsModified());
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(UpdateSettings(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Editor, SaveWithoutRecord, ::testing::Values("Html", "PlainText"),
                         [](const auto& info) { return std::string(info.param); });

// Starting the app leaves the document unmodified, but New on a loaded record empties its text,
// which is a change to that record and must be offered for saving. The document name stays "One".
TEST_F(EditorTest, NewAfterStartIsAnEditAndTheFirstIsNot) {
  Seed(kDisclaimerHtml, 0, u"One", u"t", u"", u"");
  ASSERT_TRUE(StartApp({"/d0"}));
  EXPECT_FALSE(Doc().IsModified());
  ASSERT_TRUE(Doc().OnNewDocument());
  EXPECT_TRUE(Doc().IsModified());
  EXPECT_TRUE(Doc().Text().empty());
  EXPECT_EQ(app_->DocumentName(), u"One");
}

struct PromptCase {
  const char* name;
  PromptAnswer answer;
  // What SaveModified returns: true lets the caller go on, false means the document must stay
  // open.
  bool result;
  bool modified_after;
  std::u16string stored_top;
};

class SaveChangesPrompt : public EditorTest, public ::testing::WithParamInterface<PromptCase> {};

// The first call is made before any edit and must pass without a question. The second finds the
// changed text and follows the queued answer.
TEST_P(SaveChangesPrompt, AnswerDecides) {
  Seed(kDisclaimerPlainText, 0, u"Memo", u"old", u"", u"");
  ASSERT_TRUE(StartApp({"/d0", "/p"}));
  EXPECT_TRUE(Doc().SaveModified()) << "nothing to ask while unmodified";
  EXPECT_TRUE(host_.questions.empty());
  Doc().SetText(u"new\r\n{MESSAGE BODY}\r\n{MESSAGE REPLY}\r\n");
  host_.save_answers = {GetParam().answer};
  EXPECT_EQ(Doc().SaveModified(), GetParam().result);
  ASSERT_EQ(host_.questions.size(), 1u);
  EXPECT_EQ(host_.questions[0], u"Save changes to Memo?");
  EXPECT_EQ(Doc().IsModified(), GetParam().modified_after);
  EXPECT_EQ(Stored(kDisclaimerPlainText, 0).top, GetParam().stored_top);
}

// No returns true like Yes and also clears the flag, but the record keeps "old". Only Cancel
// leaves the flag set.
INSTANTIATE_TEST_SUITE_P(
    Editor, SaveChangesPrompt,
    ::testing::Values(PromptCase{"YesSaves", PromptAnswer::kYes, true, false, u"new\r\n"},
                      PromptCase{"NoDiscards", PromptAnswer::kNo, true, false, u"old"},
                      PromptCase{"CancelKeepsOpen", PromptAnswer::kCancel, false, true, u"old"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditorTest, SaveChangesNamesAnUntitledDocument) {
  ASSERT_TRUE(StartApp({}));
  Doc().SetText(u"x");
  // An empty title would leave a gap in the question, so "Untitled" stands in for it.
  Doc().SetTitle(u"");
  host_.save_answers = {PromptAnswer::kCancel};
  EXPECT_FALSE(Doc().SaveModified());
  ASSERT_EQ(host_.questions.size(), 1u);
  EXPECT_EQ(host_.questions[0], u"Save changes to Untitled?");
}

// ---- Size limit ----

TEST_F(EditorTest, PartsOverTheLimitAreWarnedAboutAndCut) {
  // Default limit 4,096: one over is cut to one under, exactly the limit stays whole.
  Seed(kDisclaimerPlainText, 0, u"Big", u"t", u"", u"");
  ASSERT_TRUE(StartApp({"/d0", "/p"}));
  // The top is 1 over and is cut to 4095, the signature is exactly 4096 and stays whole, and the
  // bottom is 904 over and is also cut to 4095. The line break after the body marker does not
  // count towards the signature, which would otherwise be 4098.
  Doc().SetText(std::u16string(4097, u'a') + u"{MESSAGE BODY}\r\n" + std::u16string(4096, u's') +
                u"{MESSAGE REPLY}\r\n" + std::u16string(5000, u'b'));
  ASSERT_TRUE(Doc().OnFileSave());
  ASSERT_EQ(host_.messages.size(), 2u);
  EXPECT_EQ(host_.messages[0].text,
            u"The size of the top disclaimer is greater than the allowed disclaimer size (by 1 "
            u"characters) and will be truncated.\nPlease reduce the disclaimer size or change the "
            u"maximum disclaimer size.");
  EXPECT_EQ(host_.messages[0].icon, MessageIcon::kExclamation);
  EXPECT_EQ(host_.messages[1].text, PartSizeWarning(u"bottom", 904));
  const auto record = Stored(kDisclaimerPlainText, 0);
  EXPECT_EQ(record.top, std::u16string(4095, u'a'));
  EXPECT_EQ(record.signature, std::u16string(4096, u's'));
  EXPECT_EQ(record.bottom, std::u16string(4095, u'b'));
  // 6 is the positioning value when all three parts hold text.
  EXPECT_EQ(record.positioning, 6u);
}

TEST_F(EditorTest, CutNeverSplitsASurrogatePair) {
  // Set before the start, so it holds whether the editor reads the limit when starting or when
  // saving.
  SetDisclaimerSize(10);
  Seed(kDisclaimerHtml, 0, u"Emoji", u"t", u"", u"", 3);
  ASSERT_TRUE(StartApp({"/d0"}));
  // Cutting to 9 units would end in the first half of the pair.
  Doc().SetText(u"abcdefgh\U0001F600xy<p>{MESSAGE BODY}</p><p>{MESSAGE REPLY}</p>");
  // The top is 12 units: 8 letters, a surrogate pair in units 9 and 10, then "xy". Over the limit
  // of 10 it would be cut to 9, which keeps half of the pair, so the cut moves back to 8.
  ASSERT_TRUE(Doc().OnFileSave());
  EXPECT_EQ(Stored(kDisclaimerHtml, 0).top, u"abcdefgh");
}

// ---- Character set ----

struct CharsetCase {
  const char* name;
  std::u16string text;
  uint32_t current;
  // Queued for each case but used only when a question is expected.
  bool answer;
  size_t questions;
  uint32_t stored;
};

class SaveCharset : public EditorTest, public ::testing::WithParamInterface<CharsetCase> {};

// Compares the number of questions as well as the stored value, since a silent change of the
// character set and a needless question would both be wrong.
TEST_P(SaveCharset, AskedWhenTheTextNeedsMore) {
  const CharsetCase& c = GetParam();
  Seed(kDisclaimerPlainText, 0, u"Set", u"t", u"", u"", c.current);
  ASSERT_TRUE(StartApp({"/d0", "/p"}));
  host_.yes_no_answers = {c.answer};
  Doc().SetText(c.text);
  ASSERT_TRUE(Doc().OnFileSave());
  EXPECT_EQ(host_.questions.size(), c.questions);
  EXPECT_EQ(Stored(kDisclaimerPlainText, 0).force_charset, c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Editor, SaveCharset,
    ::testing::Values(CharsetCase{"Latin1Yes", u"caf\u00e9", 0, true, 1, 2},
                      CharsetCase{"Latin1No", u"caf\u00e9", 0, false, 1, 0},
                      CharsetCase{"YDiaeresisIsLatin1", u"\u00ff", 0, true, 1, 2},
                      CharsetCase{"Latin1AlreadySet", u"caf\u00e9", 2, true, 0, 2},
                      CharsetCase{"CjkOverLatin1", u"\u65e5", 2, true, 1, 3},
                      CharsetCase{"CjkNoKeepsCurrent", u"\u65e5", 2, false, 1, 2},
                      CharsetCase{"AsciiNeverAsks", u"plain", 3, true, 0, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The document's wrapper on save ----

TEST_F(EditorTest, AStrayHeadTagNeverTakesTheTextAfterIt) {
  Seed(kDisclaimerHtml, 0, u"Head", u"t", u"", u"");
  ASSERT_TRUE(StartApp({"/d0"}));
  // The head element is never closed, so removing everything up to its end tag would swallow the
  // whole disclaimer. Only the tag itself goes, along with the paragraphs that wrap the two
  // markers.
  Doc().SetText(u"<head>Kept top<p>{MESSAGE BODY}</p>Kept signature<p>{MESSAGE REPLY}</p>Kept bottom");
  ASSERT_TRUE(Doc().OnFileSave());
  const common::DisclaimerRecord stored = Stored(kDisclaimerHtml, 0);
  EXPECT_EQ(stored.top, u"Kept top");
  EXPECT_EQ(stored.signature, u"Kept signature");
  EXPECT_EQ(stored.bottom, u"Kept bottom");
}

// ---- Image links on save ----

TEST_F(EditorTest, BadImageLinkIsShownOnceAndTheSaveGoesOn) {
  Seed(kDisclaimerHtml, 0, u"Logo", u"t", u"", u"");
  ASSERT_TRUE(StartApp({"/d0"}));
  // Both links are relative, yet just one message is expected. It does not stop the save, and the
  // link is stored as typed.
  Doc().SetText(u"<img src=\"images/logo.gif\"><p>{MESSAGE BODY}</p><p>{MESSAGE REPLY}</p>"
                u"<img src='other/relative.png'>");
  ASSERT_TRUE(Doc().OnFileSave());
  ASSERT_EQ(host_.messages.size(), 1u);
  EXPECT_EQ(host_.messages[0].text, u"Embedded image link 'images/logo.gif' is incorrect");
  EXPECT_EQ(host_.messages[0].icon, MessageIcon::kInformation);
  EXPECT_EQ(Stored(kDisclaimerHtml, 0).top, u"<img src=\"images/logo.gif\">");
}

TEST_F(EditorTest, RemoteAdministrationSkipsTheImageCheck) {
  // Naming a remote computer in the user's store turns the check off. The image link is the same
  // one that brings a message in the test above.
  ASSERT_EQ(common::RegWriteString(reg::HKEY_CURRENT_USER, u"Software\\Hollinar\\Drelm Disclaimer\\Remote",
                                   u"Remote admin computer", u"mail01"),
            1);
  Seed(kDisclaimerHtml, 0, u"Logo", u"t", u"", u"");
  ASSERT_TRUE(StartApp({"/d0"}));
  Doc().SetText(u"<img src=\"images/logo.gif\"><p>{MESSAGE BODY}</p><p>{MESSAGE REPLY}</p>");
  ASSERT_TRUE(Doc().OnFileSave());
  EXPECT_TRUE(host_.messages.empty());
}

// ---- Save As a new record ----

TEST_F(EditorTest, SaveAsTakesTheFirstFreeNumberIgnoringCase) {
  // "Legal-1" is taken, and so is "Legal-2" because "LEGAL-2" differs only in case, which leaves
  // "Legal-3".
  Seed(kDisclaimerHtml, 0, u"Legal", u"<b>L</b>", u"", u"");
  Seed(kDisclaimerHtml, 1, u"Legal-1", u"one", u"", u"");
  Seed(kDisclaimerHtml, 2, u"LEGAL-2", u"two", u"", u"");
  ASSERT_TRUE(StartApp({"/d0"}));
  ASSERT_TRUE(Doc().OnFileSaveAs());
  EXPECT_EQ(Doc().Title(), u"Legal-3");
  EXPECT_EQ(app_->DisclaimerIndex(), 3);
  EXPECT_EQ(common::RegReadDwordOrZero(reg::HKEY_LOCAL_MACHINE, kHtmlTable, u"Count"), 4u);
  const auto record = Stored(kDisclaimerHtml, 3);
  EXPECT_EQ(record.name, u"Legal-3");
  EXPECT_EQ(record.top, u"<b>L</b>");
  EXPECT_EQ(Stored(kDisclaimerHtml, 0).name, u"Legal") << "the original stays";
  EXPECT_EQ(UpdateSettings(), 3u);
  // A second Save As moves on again.
  ASSERT_TRUE(Doc().OnFileSaveAs());
  // The new name is built on the current title, so the suffix is added to "Legal-3" and not
  // counted up from "Legal".
  EXPECT_EQ(Doc().Title(), u"Legal-3-1");
}

TEST_F(EditorTest, SaveAsIntoAnEmptyTableStartsAtIndexZero) {
  ASSERT_TRUE(StartApp({}));
  Doc().SetTitle(u"Legal");
  Doc().SetText(u"<p>{MESSAGE BODY}</p><p>{MESSAGE REPLY}</p>bottom");
  ASSERT_TRUE(Doc().OnFileSaveAs());
  EXPECT_EQ(app_->DisclaimerIndex(), 0);
  // The suffix is added even though no record is called "Legal".
  EXPECT_EQ(Stored(kDisclaimerHtml, 0).name, u"Legal-1");
  EXPECT_EQ(Stored(kDisclaimerHtml, 0).bottom, u"bottom");
  // 0 is a real positioning here, meaning text in the bottom part only, and not a missing value.
  EXPECT_EQ(Stored(kDisclaimerHtml, 0).positioning, 0u);
}

TEST_F(EditorTest, SaveAsWithEveryNameTakenFails) {
  // Room in the table: only the names run out.
  common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, u"Software\\Hollinar\\KESTTMP\\Settings", u"Maximum disclaimers",
                        1000);
  {
    // Groups the 250 seeded records into one commit, made before the editor starts so that it sees
    // them all.
    reg::RegTransaction seeding;
    ASSERT_EQ(seeding.Begin(reg::HKEY_LOCAL_MACHINE), 0);
    Seed(kDisclaimerPlainText, 0, u"Memo", u"t", u"", u"");
    // Takes "memo-1" to "memo-249", which match "Memo-1" to "Memo-249" when case is ignored. Save
    // As must give up after these numbers and not go on to 250.
    for (int n = 1; n <= 249; ++n)
      Seed(kDisclaimerPlainText, n, u"memo-" + platform::text::W(std::to_string(n)), u"t", u"", u"");
    ASSERT_EQ(seeding.Commit(), 0);
  }
  ASSERT_TRUE(StartApp({"/d0", "/p"}));
  EXPECT_FALSE(Doc().OnFileSaveAs());
  ASSERT_EQ(host_.messages.size(), 1u);
  EXPECT_EQ(host_.messages[0].text, u"Failed to save the new disclaimer.");
  // A failed Save As must leave the document tied to the record it came from, or the next Save
  // would go to the wrong place.
  EXPECT_EQ(app_->DisclaimerIndex(), 0);
  EXPECT_EQ(Doc().Title(), u"Memo");
}

// Past "Maximum disclaimers" the engine never uses a record: Save As adds none and says so as
// the console does; below the maximum it adds as usual.
TEST_F(EditorTest, SaveAsRefusesPastTheMaximumDisclaimers) {
  common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, u"Software\\Hollinar\\KESTTMP\\Settings",
                        u"Maximum disclaimers", 2);
  Seed(kDisclaimerHtml, 0, u"One", u"1", u"", u"");
  ASSERT_TRUE(StartApp({"/d0"}));
  // One record with a maximum of 2 leaves room for exactly one more, so this call succeeds and the
  // next is refused with "Count" still at 2.
  ASSERT_TRUE(Doc().OnFileSaveAs());
  EXPECT_EQ(Stored(kDisclaimerHtml, 1).name, u"One-1");
  EXPECT_FALSE(Doc().OnFileSaveAs());
  EXPECT_EQ(common::RegReadDwordOrZero(reg::HKEY_LOCAL_MACHINE, kHtmlTable, u"Count"), 2u);
  ASSERT_EQ(host_.messages.size(), 1u);
  EXPECT_EQ(host_.messages[0].text,
            u"You have reached the maximum disclaimers allowed. Please delete an old disclaimer before adding any "
            u"more.");
  EXPECT_EQ(Doc().Title(), u"One-1") << "the document stays the record it was";
  EXPECT_EQ(app_->DisclaimerIndex(), 1);
}

// ---- The plain-text version of an HTML disclaimer ----

TEST_F(EditorTest, PlainTextVersionOverwritesTheRecordOfTheSameName) {
  Seed(kDisclaimerHtml, 0, u"Notice", u"<b>Top</b>", u"Sig", u"");
  Seed(kDisclaimerPlainText, 0, u"Elsewhere", u"keep", u"", u"");
  // Matches "Notice" when case is ignored, at a different index from the HTML record. The
  // plain-text version must therefore be placed by name and not by index.
  Seed(kDisclaimerPlainText, 1, u"NOTICE", u"old", u"", u"");
  ASSERT_TRUE(StartApp({"/d0"}));
  // Makes the document count as edited, so the check after the command shows that saving both
  // versions clears the flag.
  Doc().SetText(Doc().Text());
  ASSERT_TRUE(Doc().OnSavePlainTextVersion());
  EXPECT_FALSE(Doc().IsModified());
  EXPECT_EQ(UpdateSettings(), 3u);
  const auto record = Stored(kDisclaimerPlainText, 1);
  EXPECT_EQ(record.name, u"Notice");
  // Markup is dropped and a part with text ends in a line break, while the empty bottom stays
  // empty without one. Positioning 4 stands for top and signature together.
  EXPECT_EQ(record.top, u"Top\r\n");
  EXPECT_EQ(record.signature, u"Sig\r\n");
  EXPECT_EQ(record.bottom, u"");
  EXPECT_EQ(record.positioning, 4u);
  EXPECT_EQ(Stored(kDisclaimerPlainText, 0).top, u"keep");
}

TEST_F(EditorTest, PlainTextVersionIsAnHtmlModeCommand) {
  Seed(kDisclaimerPlainText, 0, u"Memo", u"t", u"", u"");
  ASSERT_TRUE(StartApp({"/d0", "/p"}));
  // In plain-text mode the command refuses and leaves "Update settings" at 0, so nothing has been
  // written.
  EXPECT_FALSE(Doc().OnSavePlainTextVersion());
  EXPECT_EQ(UpdateSettings(), 0u);
}

}  // namespace
}  // namespace drelm::editor::testing
