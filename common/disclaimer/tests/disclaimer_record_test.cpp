// Disclaimer records in a registry store under a temporary DRELM_ROOT.
#include "common/disclaimer/disclaimer_record.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/disclaimer/disclaimer_text.h"
#include "common/registry/registry.h"
#include "common/testing/scoped_env.h"
#include "platform/registry/registry.h"
#include "platform/text/utf.h"

namespace drelm::common {
namespace {

namespace reg = platform::registry;
using platform::text::W;

// Exercises the stored disclaimer records against a real registry store kept in a temporary
// folder. The fixture points the machine store at a fresh file for each test, so records and
// settings written by one test do not reach the next. The tests write by index or by name, read
// back with ReadDisclaimerRecord, and then check that the buffer forms of the text functions pick
// up their size limit and preview sample from the same store.
constexpr char16_t kPlainTable[] = u"Software\\Hollinar\\KESTTMP\\Disclaimers\\PlainText";

class DisclaimerRecordTest : public ::testing::Test {
 protected:
  std::optional<drelm::common::testing::ScopedEnv> root_env_;  // DRELM_ROOT, put back after
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so it needs a writable string, and the
    // root is taken from that string only afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "drelm-records-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    std::filesystem::create_directories(root_ / "var/lib/drelm");
    // DRELM_ROOT is set before the store file is chosen, so both lie under the same temporary
    // root.
    root_env_.emplace("DRELM_ROOT", std::string(root_.c_str()));
    reg::RegUseStoreFile(reg::RegStore::kMachine, root_ / "var/lib/drelm/machine.db");
  }
  // The store is turned away from the file and the variable put back before the folder is deleted.
  // The error code keeps a failed deletion from throwing out of the teardown.
  void TearDown() override {
    reg::RegUseStoreFile(reg::RegStore::kMachine, {});
    root_env_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::filesystem::path root_;
};

TEST_F(DisclaimerRecordTest, KeysOfTheTwoTables) {
  EXPECT_EQ(DisclaimerTypeKey(0, true), std::u16string(kPlainTable));
  EXPECT_EQ(DisclaimerTypeKey(1, false),
            u"Software\\Hollinar\\Drelm Disclaimer\\Disclaimers\\HTML");
  EXPECT_FALSE(DisclaimerTypeKey(2, true));
  EXPECT_EQ(DisclaimerRecordKey(1, true, 12),
            u"Software\\Hollinar\\KESTTMP\\Disclaimers\\HTML\\12");
  char16_t small[10];
  // The size is given in characters, not bytes. Ten are far too few for the key, and the call must
  // say so by returning false.
  EXPECT_FALSE(GetDisclaimerRecordKey(0, true, 0, small, sizeof small / sizeof small[0]));
}

TEST_F(DisclaimerRecordTest, AppendNeedsANameAndTheNextIndex) {
  EXPECT_FALSE(ReadDisclaimerRecord(0, 0, true));
  // Index 0 of an empty table is an append, and an append without a name is refused. The next
  // lines try an index that leaves a gap, an unknown type and a negative index.
  EXPECT_FALSE(WriteDisclaimerRecord(0, 0, true, u"t", u"s", u"b", std::nullopt, 2, 6));
  EXPECT_FALSE(WriteDisclaimerRecord(0, 1, true, u"t", u"s", u"b", u"Skip", 2, 6));
  EXPECT_FALSE(WriteDisclaimerRecord(5, 0, true, u"t", u"s", u"b", u"Bad type", 2, 6));
  EXPECT_FALSE(WriteDisclaimerRecord(0, -1, true, u"t", u"s", u"b", u"Negative", 2, 6));
  // The refusal must come before anything is stored: not even the table's key may exist.
  EXPECT_EQ(RegKeyExists(reg::HKEY_LOCAL_MACHINE, kPlainTable), 0) << "refused writes wrote";

  ASSERT_TRUE(WriteDisclaimerRecord(0, 0, true, u"Top", u"Sig", u"Bottom", u"First", 2, 6));
  EXPECT_EQ(RegReadDwordOrZero(reg::HKEY_LOCAL_MACHINE, kPlainTable, u"Count"), 1u);
  // Texts not given stay as stored; the numbers are always written.
  ASSERT_TRUE(WriteDisclaimerRecord(0, 0, true, std::nullopt, u"New sig", std::nullopt,
                                    std::nullopt, 3, 4));
  const auto record = ReadDisclaimerRecord(0, 0, true);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->name, u"First");
  EXPECT_EQ(record->top, u"Top");
  EXPECT_EQ(record->signature, u"New sig");
  EXPECT_EQ(record->bottom, u"Bottom");
  EXPECT_EQ(record->force_charset, 3u);
  EXPECT_EQ(record->positioning, 4u);
  EXPECT_FALSE(ReadDisclaimerRecord(0, 1, true));
  EXPECT_FALSE(ReadDisclaimerRecord(0, 0, false)) << "the live table is another table";
}

TEST_F(DisclaimerRecordTest, AppendedRecordDoesNotInheritALeftOverKey) {
  // A record key without a count in its table is a left-over: the table still counts as empty, so
  // index 0 is an append. The top text is not given, and must read back empty instead of as "old
  // text".
  ASSERT_EQ(RegWriteString(reg::HKEY_LOCAL_MACHINE,
                           u"Software\\Hollinar\\KESTTMP\\Disclaimers\\PlainText\\0",
                           u"Top disclaimer", u"old text"),
            1);
  ASSERT_TRUE(WriteDisclaimerRecord(0, 0, true, std::nullopt, u"S", std::nullopt, u"New", 0, 2));
  EXPECT_EQ(ReadDisclaimerRecord(0, 0, true)->top, u"");
}

TEST_F(DisclaimerRecordTest, EmptyRecordJoinsAndSplitsToNothing) {
  // The combined text of an empty record still holds the markers, so this shows that they do not
  // leak into a part.
  for (int type : {0, 1}) {
    ASSERT_TRUE(WriteDisclaimerRecord(type, 0, true, u"", u"", u"", u"Empty", 0, 0));
    const auto record = ReadDisclaimerRecord(type, 0, true);
    ASSERT_TRUE(record);
    const DisclaimerParts parts =
        SplitDisclaimerAtMarkers(CombinedDisclaimerText(*record, type), type);
    EXPECT_EQ(parts.top + parts.signature + parts.bottom, u"") << type;
    EXPECT_EQ(parts.positioning, 0) << type;
  }
}

TEST_F(DisclaimerRecordTest, ByNameOverwritesIgnoringCaseOrAppends) {
  // With "1" or "2" added, the names are 301 characters long and differ only in the last one.
  const std::u16string long_name = std::u16string(300, u'n');
  ASSERT_TRUE(WriteDisclaimerRecordByName(1, true, u"a", u"", u"", u"\u00c9quipe Legal", 0, 1));
  ASSERT_TRUE(WriteDisclaimerRecordByName(1, true, u"b", u"", u"", long_name + u"1", 0, 1));
  // This name differs from the first only in case, the accented letter included, so it overwrites
  // index 0 and adds nothing.
  ASSERT_TRUE(WriteDisclaimerRecordByName(1, true, u"c", u"", u"", u"\u00e9QUIPE legal", 0, 1));
  // Names that agree only in their first 256 characters are different names.
  ASSERT_TRUE(WriteDisclaimerRecordByName(1, true, u"d", u"", u"", long_name + u"2", 0, 1));
  EXPECT_FALSE(WriteDisclaimerRecordByName(1, true, u"e", u"", u"", u"", 0, 1));

  const auto first = ReadDisclaimerRecord(1, 0, true);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->top, u"c");
  EXPECT_EQ(first->name, u"\u00e9QUIPE legal");
  EXPECT_EQ(ReadDisclaimerRecord(1, 1, true)->top, u"b");
  EXPECT_EQ(ReadDisclaimerRecord(1, 2, true)->top, u"d");
  // Four writes with one overwrite leave three records, at indexes 0 to 2.
  EXPECT_FALSE(ReadDisclaimerRecord(1, 3, true));
}

// Both threads append to one table. If finding the next index and writing the record were not one
// step, two writers could choose the same index and one record would be lost.
TEST_F(DisclaimerRecordTest, ConcurrentAppendsKeepEveryRecord) {
  constexpr int kPerThread = 15;
  std::vector<std::thread> writers;
  for (int t = 0; t < 2; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::u16string name = W("writer" + std::to_string(t) + "-" + std::to_string(i));
        EXPECT_TRUE(WriteDisclaimerRecordByName(0, true, name, u"", u"", name, 0, 1));
      }
    });
  }
  for (auto& w : writers) w.join();
  std::vector<std::u16string> names;
  // The loop stops at the first index without a record, so a gap would also show as fewer than 30
  // names. Top and name were written equal, so a difference would mean that two writers mixed
  // their fields.
  for (int i = 0; auto record = ReadDisclaimerRecord(0, i, true); ++i) {
    EXPECT_EQ(record->top, record->name);
    names.push_back(record->name);
  }
  EXPECT_EQ(names.size(), 2u * kPerThread);
  // std::unique only finds equal neighbours, hence the sort; an unchanged end means that no name
  // occurs twice.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
}

TEST_F(DisclaimerRecordTest, BoundedFormsUseTheStoredSettings) {
  char16_t out[256] = u"";
  ASSERT_TRUE(PlainTextToPreHtml(out, 256, 0, u"abcdef"));
  EXPECT_EQ(std::u16string(out), u"<pre>\r\nabcdef\r\n</pre>\r\n");
  ASSERT_EQ(RegWriteDword(reg::HKEY_LOCAL_MACHINE, u"Software\\Hollinar\\KESTTMP\\Settings",
                          u"Disclaimer size", 3),
            1);
  // The limit counts characters of the disclaimer, not of the result: "abcdef" is cut to "abc",
  // while the "<pre>" lines around it stay complete.
  EXPECT_EQ(GetDisclaimerSizeLimit(), 3u);
  out[0] = 0;
  ASSERT_TRUE(PlainTextToPreHtml(out, 256, 0, u"abcdef"));
  EXPECT_EQ(std::u16string(out), u"<pre>\r\nabc\r\n</pre>\r\n");

  // The preview takes its sample from Preview.eml in the installation folder.
  ASSERT_EQ(RegWriteDword(reg::HKEY_LOCAL_MACHINE, u"Software\\Hollinar\\KESTTMP\\Settings",
                          u"Disclaimer size", 0),
            1);
  EXPECT_EQ(GetDisclaimerSizeLimit(), 4096u) << "0 counts as unset";
  const auto install = root_ / "usr/lib/drelm";
  std::filesystem::create_directories(install);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the preview reads it.
  std::ofstream(install / "Preview.eml", std::ios::binary)
      << "Subject: x\r\n\r\n<html><body><p>Sample from file</p></body></html>\r\n";
  ASSERT_EQ(RegWriteStringA(reg::HKEY_LOCAL_MACHINE, u"Software\\Hollinar\\Drelm Disclaimer",
                            u"Installation path", install.c_str()),
            1);
  std::vector<char16_t> preview(4096);
  ASSERT_TRUE(
      BuildPreviewMessage(preview.data(), preview.size(), true, nullptr, nullptr, u"<i>B</i>", 0));
  // Positioning 0 shows the bottom alone, placed just before the end of the body; the other two
  // texts may be null.
  EXPECT_EQ(std::u16string(preview.data()),
            u"<html><body><p>Sample from file</p><i>B</i></body></html>");
  // Twenty characters cannot hold the sample, so the call reports failure.
  EXPECT_FALSE(BuildPreviewMessage(preview.data(), 20, true, nullptr, nullptr, u"B", 0));
}

}  // namespace
}  // namespace drelm::common
