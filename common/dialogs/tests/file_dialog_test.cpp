// The file dialogs' rules: the save extension, selections, chosen folders and separators.
#include "common/dialogs/file_dialog.h"

#include <gtest/gtest.h>

#include "platform/text/utf.h"

namespace drelm::common {
namespace {

using platform::text::Utf16ToUtf8;
using platform::text::Utf8ToUtf16;

// Checks the save-extension rule, the decoding of dialog selections, path separators and folder
// answers, mostly with literal inputs and outputs. The filter list parsed here is shared: the
// parser test compares it with the expected pairs, and the save cases look their filter up in it.
// Those lookups count from 1, so 1 is the *.bin filter, 2 is *.*, and 0 means that no filter was
// chosen. A change to this list therefore shifts the meaning of the save cases too.
const std::vector<FileFilter> kSettingsFilters = ParseFileFilter(u"Kest Settings (*.bin)|*.bin|All files|*.*|");

TEST(FileFilter, ParsesBarAndNulSeparatedLists) {
  const std::vector<FileFilter> expected = {{u"Kest Settings (*.bin)", u"*.bin"}, {u"All files", u"*.*"}};
  EXPECT_EQ(kSettingsFilters, expected);
  // The text has NULs inside, so the length must be given; without it the view would end after the
  // first name. 43 counts 21+1, 5+1, 9+1 and 3+1 characters and the closing NUL.
  EXPECT_EQ(ParseFileFilter(std::u16string_view(u"Kest Settings (*.bin)\0*.bin\0All files\0*.*\0\0", 43)), expected);
  // Of several patterns the first gives the extension, without its star.
  EXPECT_EQ(FilterExtension(u"*.htm;*.html"), u".htm");
}

// One typed name and what it is saved as. The filter counts from 1, and an empty default_extension
// leaves the choice to the filter.
struct SaveCase {
  const char* name;
  const char* typed;
  const char* default_extension;
  size_t filter;
  const char* saved;
};

class SaveExtensionTest : public ::testing::TestWithParam<SaveCase> {};

TEST_P(SaveExtensionTest, AppendsOnlyWhereTheRuleSays) {
  const SaveCase& c = GetParam();
  // Two steps as in a real save: first the extension is settled from the default and the filter,
  // then it is added to the typed name if still needed.
  const std::u16string extension = SaveExtension(Utf8ToUtf16(c.default_extension), kSettingsFilters, c.filter);
  EXPECT_EQ(Utf16ToUtf8(AppendSaveExtension(Utf8ToUtf16(c.typed), extension)), c.saved);
}

// Only the last path component is looked at, and case is ignored: "settings.BIN" stays, while
// "settings.txt" becomes "settings.txt.bin". A default extension beats the filter, with or without
// its dot. "*" and "." as default switch the extension off even though filter 1 would give ".bin".
INSTANTIATE_TEST_SUITE_P(
    Names, SaveExtensionTest,
    ::testing::Values(
        SaveCase{"WithoutExtension", "settings", "", 1, "settings.bin"},
        SaveCase{"WithExtension", "settings.bin", "", 1, "settings.bin"},
        SaveCase{"ExtensionInOtherCase", "settings.BIN", "", 1, "settings.BIN"},
        SaveCase{"OtherExtension", "settings.txt", "", 1, "settings.txt.bin"},
        SaveCase{"ExtensionWithoutItsDot", "settingsbin", "", 1, "settingsbin.bin"},
        SaveCase{"DotInFolderName", "/srv/site.d/settings", "", 1, "/srv/site.d/settings.bin"},
        SaveCase{"FolderNamedLikeTheFile", "/srv/x.bin/settings", "", 1, "/srv/x.bin/settings.bin"},
        SaveCase{"BackslashFolder", "C:\\site.d\\settings", "", 1, "C:\\site.d\\settings.bin"},
        SaveCase{"AllFilesFilter", "settings", "", 2, "settings"},
        SaveCase{"NoFilterChosen", "settings", "", 0, "settings"},
        SaveCase{"DefaultExtensionWins", "settings", ".dat", 1, "settings.dat"},
        SaveCase{"DefaultExtensionWithoutDot", "settings", "bin", 2, "settings.bin"},
        SaveCase{"WildcardDefault", "settings", "*", 1, "settings"},
        SaveCase{"DotDefault", "settings", ".", 1, "settings"},
        SaveCase{"NameEndingInSeparator", "/srv/", "", 1, "/srv/"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileSelection, ThreeFilesFromTheDialogBuffer) {
  // A folder and then bare names, each closed by a NUL, with one more NUL at the end: 15 + 6 + 6 +
  // 8 + 1 = 36 characters.
  const std::u16string_view buffer(u"/var/log/drelm\0a.log\0b.log\0c d.log\0\0", 36);
  const FileSelection s = FileSelection::FromBuffer(buffer);
  EXPECT_EQ(s.Count(), 3u);
  // With several files index 0 is the folder and the files start at 1, so Count() is 3 while 3 is
  // still a valid index and 4 is the first without an answer.
  EXPECT_EQ(s.GetSelectedFile(0), u"/var/log/drelm");
  EXPECT_EQ(s.GetSelectedFile(1), u"/var/log/drelm/a.log");
  EXPECT_EQ(s.GetSelectedFile(3), u"/var/log/drelm/c d.log");
  EXPECT_EQ(s.GetSelectedFile(4), std::nullopt);
}

TEST(FileSelection, SingleChoicesAndOneSeparator) {
  // A lone entry is a full path, not a folder, so here index 0 is the file itself and index 1 has
  // no answer.
  const FileSelection single = FileSelection::FromBuffer(std::u16string_view(u"/tmp/x.bin\0\0", 12));
  EXPECT_EQ(single.Count(), 1u);
  EXPECT_EQ(single.GetSelectedFile(0), u"/tmp/x.bin");
  EXPECT_EQ(single.GetSelectedFile(1), std::nullopt);
  EXPECT_EQ(single.Paths(), std::vector<std::u16string>{u"/tmp/x.bin"});
  // A folder that ends in its separator (the root) gets no second one.
  EXPECT_EQ(FileSelection::Multiple(u"/", {u"a", u"b"}).Paths(), (std::vector<std::u16string>{u"/a", u"/b"}));
  EXPECT_EQ(FileSelection::Multiple(u"C:\\", {u"a", u"b"}).GetSelectedFile(2), u"C:\\b");
  // Multiple with just one name behaves like a single choice: index 0 is the joined file path, not
  // the folder.
  EXPECT_EQ(FileSelection::Multiple(u"/srv", {u"only"}).GetSelectedFile(0), u"/srv/only");
  EXPECT_EQ(FileSelection::FromBuffer(u"").Count(), 0u);
  // A long selection is kept whole: there is no fixed buffer to overflow.
  std::vector<std::u16string> names(400, std::u16string(200, u'n'));
  // The last of 400 files: 4 characters of folder, 1 separator and 200 of name.
  EXPECT_EQ(FileSelection::Multiple(u"/srv", names).GetSelectedFile(400)->size(), 205u);
}

TEST(PathSeparators, LastOfEitherKind) {
  // The result is the position just after the separator, here 8 + 1, so it is where the file name
  // starts; 0 is left to mean that there is none.
  EXPECT_EQ(FindLastPathSeparator(u"/var/log/a.log"), 9u);
  EXPECT_EQ(FindLastPathSeparator(u"C:\\logs/a.log"), 8u);
  EXPECT_EQ(FindLastPathSeparator(u"C:/logs\\a.log"), 8u);
  EXPECT_EQ(FindLastPathSeparator(u"a.log"), 0u);
  EXPECT_EQ(FindLastPathSeparator(u"/"), 1u);
  // Separators on both sides of the joint collapse to one, and an empty folder adds none, so a
  // relative name stays relative.
  EXPECT_EQ(JoinPath(u"/srv/", u"/a"), u"/srv/a");
  EXPECT_EQ(JoinPath(u"", u"a"), u"a");
}

TEST(ChooseFolder, AnswersTheShownFolderOnlyAfterSelect) {
  // The closing separator is dropped, except for the root, which would otherwise become empty.
  EXPECT_EQ(ChosenFolder(FolderDialogMode::kFolderSelected, u"/srv/exports/"), u"/srv/exports");
  EXPECT_EQ(ChosenFolder(FolderDialogMode::kFolderSelected, u"/"), u"/");
  EXPECT_EQ(ChosenFolder(FolderDialogMode::kChooseFolder, u"/srv"), std::nullopt);
}

}  // namespace
}  // namespace drelm::common
