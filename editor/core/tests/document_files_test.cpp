// Files the editor opens and saves: the encoding decision, the bytes written, the reports of
// failures, and the save-to-file flag.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/disclaimer/disclaimer_record.h"
#include "editor/core/document_files.h"
#include "editor/core/html_document.h"
#include "editor/core/recent_files.h"
#include "editor_fixture.h"

namespace drelm::editor::testing {
namespace {

// Tests how document files are decoded, opened and saved, using real files below the fixture's
// root folder. The decoding table calls DecodeTextFile directly; the other tests mostly start the
// application, set the answers of the fake host, run a document command and then look at the text,
// the messages and the bytes on disk. The host's answers must be in place before the command that
// asks for them. Both byte helpers work in binary mode, so line breaks and zero bytes pass
// unchanged.
std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// ---- Decoding ----

struct DecodeCase {
  const char* name;
  // A std::string rather than a C string, because the UTF-16 rows contain zero bytes that would
  // end a C string early.
  std::string bytes;
  std::u16string text;
};

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, BytesGiveText) { EXPECT_EQ(DecodeTextFile(GetParam().bytes), GetParam().text); }

using namespace std::string_literals;

// Rows with zero bytes need the s suffix, which keeps the full length of the literal. The literal
// after the UTF-8 mark is split because "caf" are hex digits and would be read as part of the \xBF
// escape. Between them the rows cover the order of the decision: a mark settles the encoding, text
// without one may still be UTF-16 or UTF-8, and bytes such as \xE9 followed by a blank, which are
// not valid UTF-8, are read as Windows-1252.
INSTANTIATE_TEST_SUITE_P(
    Editor, DecodeTable,
    ::testing::Values(
        DecodeCase{"Empty", "", u""},
        DecodeCase{"Utf8WithMarkKeepsLastCharacter", "\xEF\xBB\xBF" "caf\xC3\xA9", u"caf\u00e9"},
        DecodeCase{"Utf8WithoutMark", "\xE2\x82\xAC 5", u"\u20ac 5"},
        DecodeCase{"Windows1252Bytes", "caf\xE9 \x80", u"caf\u00e9 \u20ac"},
        DecodeCase{"Utf16WithMark", "\xFF\xFE" "h\0\xE9\0\xAC\x20"s, u"h\u00e9\u20ac"},
        DecodeCase{"Utf16BigEndianWithMark", "\xFE\xFF\0h\0\xE9\x20\xAC"s, u"h\u00e9\u20ac"},
        DecodeCase{"Utf16Ascii", "h\0i\0!\0"s, u"hi!"},
        DecodeCase{"Utf16WithLineBreaks", "\x42\x30\r\0\n\0\x44\x30"s, u"\u3042\r\n\u3044"},
        // Two ASCII letters are 8-bit text, not one CJK character.
        DecodeCase{"EvenAsciiIsEightBit", "ab", u"ab"},
        DecodeCase{"OddLengthIsEightBit", "abc", u"abc"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Opening files ----

TEST_F(EditorTest, OpeningAFileFromTheCommandLine) {
  const auto path = root_ / "legal.htm";
  // The literal is split before the "e", which would otherwise be taken as another digit of the
  // \x9F escape.
  WriteBytes(path, "\xEF\xBB\xBF<p>Gr\xC3\xBC\xC3\x9F" "e</p>");
  ASSERT_TRUE(StartApp({path.string()}));
  EXPECT_EQ(Doc().Text(), u"<p>Gr\u00fc\u00dfe</p>");
  // Text that came from a file counts as an unsaved change of the document.
  EXPECT_TRUE(Doc().IsModified());
  EXPECT_EQ(Doc().Title(), u"legal.htm");
  EXPECT_EQ(app_->DocumentName(), u"") << "the document had no title before";
}

TEST_F(EditorTest, OpeningAMissingFileIsReportedAndEndsTheStart) {
  // The folder is missing as well as the file, and the message still names just the last part of
  // the path.
  EXPECT_FALSE(StartApp({(root_ / "none" / "gone.htm").string()}));
  ASSERT_EQ(host_.messages.size(), 1u);
  EXPECT_EQ(host_.messages[0].text,
            u"gone.htm\nCannot find this file.\nVerify that the correct path and file name are given.");
  EXPECT_EQ(host_.messages[0].icon, MessageIcon::kExclamation);
}

TEST_F(EditorTest, OpeningAFolderOrAnOversizedFileGivesTheDefaultMessage) {
  ASSERT_TRUE(StartApp({}));
  // Gives the document a known text, so that the end of the test can show that neither failed open
  // touched it.
  Doc().SetText(u"kept");
  EXPECT_FALSE(Doc().OnOpenDocument(root_.string()));
  const auto big = root_ / "big.txt";
  WriteBytes(big, "x");
  // Growing a one-byte file to one byte over the limit tests the exact boundary without building
  // the content in memory.
  std::filesystem::resize_file(big, kMaxTextFileBytes + 1);
  EXPECT_FALSE(Doc().OnOpenDocument(big.string()));
  ASSERT_EQ(host_.messages.size(), 2u);
  EXPECT_EQ(host_.messages[0].text, u"Failed to open document.");
  EXPECT_EQ(host_.messages[1].text, u"Failed to open document.");
  EXPECT_EQ(Doc().Text(), u"kept") << "a failed open leaves the text alone";
}

TEST_F(EditorTest, FileOpenAsksAboutUnsavedEditsFirst) {
  const auto path = root_ / "note.txt";
  WriteBytes(path, "note");
  ASSERT_TRUE(StartApp({"-p"}));
  Doc().SetText(u"unsaved");
  host_.file_name = path.string();
  // Cancel has to stop the whole command and keep the edits; the No answer further down drops them
  // and lets the same file open.
  host_.save_answers = {PromptAnswer::kCancel};
  EXPECT_FALSE(Doc().OnFileOpen());
  EXPECT_EQ(Doc().Text(), u"unsaved");
  EXPECT_EQ(host_.filter_patterns, u"*.txt");
  host_.save_answers = {PromptAnswer::kNo};
  EXPECT_TRUE(Doc().OnFileOpen());
  EXPECT_EQ(Doc().Text(), u"note");
}

// ---- Saving files ----

TEST_F(EditorTest, HtmlFileIsTheWholeDocumentInItsDeclaredCharacterSet) {
  const auto path = root_ / "out.htm";
  ASSERT_TRUE(StartApp({}));
  // The suggested file name ends before the colon, so "Legal: draft" gives "Legal.htm".
  Doc().SetTitle(u"Legal: draft");
  // U+00E9 is below U+0100, so the file is declared as ISO-8859-1 and the letter is the single
  // byte E9. Opening the file again therefore also exercises the 8-bit decoding.
  Doc().SetText(u"<p>caf\u00e9</p>");
  host_.file_name = path.string();
  ASSERT_TRUE(Doc().OnSaveAsFile());
  EXPECT_EQ(host_.suggested_name, u"Legal.htm");
  EXPECT_EQ(host_.filter_patterns, u"*.htm;*.html");
  const std::string bytes = ReadBytes(path);
  EXPECT_EQ(bytes, BuildHtmlDocument(u"<p>caf\u00e9</p>", "1.2.3.4"));
  EXPECT_EQ(bytes.find('\0'), std::string::npos) << "no terminator is written after the text";
  EXPECT_NE(bytes.find("<META content=\"LornHTML 1.2.3.4\" name=generator>"), std::string::npos);
  EXPECT_FALSE(Doc().SaveToFile());
  EXPECT_EQ(app_->RecentFiles().Files(), std::vector<std::string>{path.string()});
  // Opening the written file gives the body back inside the wrapper, nothing lost.
  ASSERT_TRUE(Doc().OnOpenDocument(path.string()));
  // Position 0 means that the body comes first once the wrapper tags are gone; what follows it is
  // not compared.
  EXPECT_EQ(common::StripHtmlDocumentTags(Doc().Text()).find(u"<p>caf\u00e9</p>"), 0u);
}

TEST_F(EditorTest, PlainTextFileRoundTripsThroughUtf8) {
  const auto path = root_ / "out.txt";
  // The text mixes accented Latin letters, Japanese, a character that needs a surrogate pair and a
  // CRLF, which no single 8-bit character set could hold.
  const std::u16string text = u"Gr\u00fc\u00dfe \u65e5\u672c \U0001F600\r\nline two";
  ASSERT_TRUE(StartApp({"/p"}));
  Doc().SetText(text);
  host_.file_name = path.string();
  ASSERT_TRUE(Doc().OnSaveAsFile());
  ASSERT_TRUE(Doc().OnOpenDocument(path.string()));
  EXPECT_EQ(Doc().Text(), text);
}

TEST_F(EditorTest, CancelledFileSaveThenSaveWritesTheRecord) {
  Seed(common::kDisclaimerPlainText, 0, u"Memo", u"old", u"", u"");
  ASSERT_TRUE(StartApp({"/d0", "/p"}));
  Doc().SetText(u"new{MESSAGE BODY}{MESSAGE REPLY}");
  // An empty file name stands for a file dialog that the user cancelled.
  host_.file_name.reset();
  EXPECT_FALSE(Doc().OnSaveAsFile());
  // The flag must be cleared after a cancel too; if it stayed set, the plain save that follows
  // would go to a file instead of the record.
  EXPECT_FALSE(Doc().SaveToFile());
  ASSERT_TRUE(Doc().OnFileSave());
  // Only the text before the body marker belongs to the top part, hence "new" without the markers.
  EXPECT_EQ(common::ReadDisclaimerRecord(common::kDisclaimerPlainText, 0, true)->top, u"new");
  EXPECT_EQ(UpdateSettings(), 3u);
}

TEST_F(EditorTest, FileThatCannotBeCreatedIsReportedAndNothingIsRemoved) {
  ASSERT_TRUE(StartApp({"/p"}));
  Doc().SetText(u"text");
  // The parent folder does not exist, so creating the file fails before a byte is written.
  host_.file_name = (root_ / "missing-folder" / "x.txt").string();
  EXPECT_FALSE(Doc().OnSaveAsFile());
  ASSERT_EQ(host_.messages.size(), 1u);
  EXPECT_EQ(host_.messages[0].text,
            u"x.txt\nCannot find this file.\nVerify that the correct path and file name are given.");
  // A path enters the recent list only when its save succeeded.
  EXPECT_TRUE(app_->RecentFiles().Files().empty());
}

TEST_F(EditorTest, FailedWriteRemovesTheHalfWrittenFile) {
  // /dev/full takes the open and fails every write, as a full disk does; the save goes through
  // a link to it, which the failed save removes.
  const auto link = root_ / "full.txt";
  std::filesystem::create_symlink("/dev/full", link);
  ASSERT_TRUE(StartApp({"/p"}));
  Doc().SetText(u"text");
  host_.file_name = link.string();
  EXPECT_FALSE(Doc().OnSaveAsFile());
  ASSERT_EQ(host_.messages.size(), 1u);
  EXPECT_EQ(host_.messages[0].text, u"Failed to save document.");
  // is_symlink looks at the link itself without following it, so this shows that the link is gone,
  // while the next check shows that its target was left alone.
  EXPECT_FALSE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::exists("/dev/full"));
}

TEST_F(EditorTest, RecentFilesNewestFirstFourKept) {
  RecentFileList list;
  // After the first four paths the list is /d, /c, /b, /a. Adding /b again moves it to the front
  // without a duplicate, giving /b, /d, /c, /a, and /e then pushes out /a.
  for (const char* path : {"/a", "/b", "/c", "/d", "/b", "/e"}) ASSERT_TRUE(list.Add(path));
  // A second object has nothing in memory, so its entries can come only from the store.
  RecentFileList loaded;
  loaded.Load();
  EXPECT_EQ(loaded.Files(), (std::vector<std::string>{"/e", "/b", "/d", "/c"}));
}

}  // namespace
}  // namespace drelm::editor::testing
