// Message files: subject names, 1,000 archives of one subject each in its own file, dumps with
// their time-stamp names and levels, labels that are text, and the dump of an unsent mail.
#include "engine/report/message_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "common/log/event_log.h"
#include "engine/report/engine_events.h"
#include "engine/report/log_settings.h"
#include "engine/report/statistics.h"
#include "engine/report/tests/report_fixture.h"
#include "engine/report/unique_file.h"
#include "platform/text/utf.h"

namespace drelm::engine::report {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using platform::text::Utf16ToUtf8;

// Follows a message from text to file: a subject is cleaned into a base name, or a dump gets one
// from the time, and the file is then created under a name not yet taken. Bytes are read back
// through this helper in binary mode, because contents hold CR LF pairs and even a NUL. Outcomes
// also show in the log, the event log and the statistics. Archive and dump settings come from the
// loaded record, so tests load them or open the log before saving.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class MessageFilesTest : public testing::ReportTest {};

// A reserved character is replaced one for one by "-", so "a/b:c" gives "a-b-c", while control
// characters, DEL among them, vanish without a trace. Other characters are kept as UTF-8, and an
// empty subject gives an empty base.
TEST(SubjectFileBase, CleansSubjects) {
  struct Case {
    const char* name;
    std::u16string subject;
    std::string base;
  };
  const Case cases[] = {
      {"reserved characters", u"a/b:c", "a-b-c"},
      {"all nine", u"\\/:*?<>|x", "--------x"},
      {"control characters dropped", u"line\r\nbreak\ttab\x7F", "linebreaktab"},
      {"empty", u"", ""},
      {"non-ASCII kept", u"R\u00e9sum\u00e9 \u65e5\u672c", "R\xc3\xa9sum\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac"},
  };
  for (const Case& c : cases) EXPECT_EQ(SubjectFileBase(c.subject), c.base) << c.name;
}

TEST_F(MessageFilesTest, LongSubjectsFitANameOnACharacterBoundary) {
  const std::filesystem::path folder = root_ / "archive";
  std::filesystem::create_directories(folder);
  std::u16string subject;
  for (int i = 0; i < 200; ++i) subject += u"\u00e9";  // 400 bytes of two-byte characters
  std::set<std::string> names;
  // The second and third save need a number added to the name, so the cut has to leave room for it
  // within the limit.
  for (int i = 0; i < 3; ++i) {
    std::u16string path;
    ASSERT_EQ(SaveMessageStreamToFile("body", subject, folder.u16string(), &path), kSOk);
    const std::string name = std::filesystem::path(Utf16ToUtf8(path)).filename().string();
    EXPECT_LE(name.size(), kMaxFileNameBytes);
    // Each character here takes two bytes, C3 A9. A cut between them would leave a lone C3 at the
    // end and make the name invalid.
    EXPECT_TRUE(platform::text::IsValidUtf8(name)) << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 3u);
}

TEST_F(MessageFilesTest, ThousandArchivesOfOneSubjectEachInItsOwnFile) {
  SetNumber(u"Settings", u"Archive mail", 3);
  SetText(u"Settings", u"Archive folder", (root_ / "archive").u16string());
  // Archiving takes its mode and folder from the loaded record, so the two values have no effect
  // before this call.
  ASSERT_TRUE(LoadLogSettings());
  constexpr int kMessages = 1000;
  for (int i = 0; i < kMessages; ++i) {
    const std::string body = "Subject: same\r\n\r\nmessage " + std::to_string(i) + "\r\n";
    // The colon cannot stay in the name, so the files start with "same- subject".
    ASSERT_EQ(ArchiveMessageStream(body, u"same: subject"), kSOk) << i;
  }
  const auto names = FilesIn(root_ / "archive");
  ASSERT_EQ(names.size(), static_cast<size_t>(kMessages));
  std::set<std::string> bodies;
  for (const std::string& name : names) {
    EXPECT_EQ(name.rfind("same- subject", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".eml");
    // Every body carries its own number, so 1000 different contents show that no file was
    // overwritten, which a count of names alone would not.
    bodies.insert(ReadFile(root_ / "archive" / name));
  }
  EXPECT_EQ(bodies.size(), static_cast<size_t>(kMessages));  // nothing overwritten
  // The first file gets the plain name; later ones add a number.
  EXPECT_TRUE(std::count(names.begin(), names.end(), "same- subject.eml"));
  EXPECT_TRUE(std::count(names.begin(), names.end(), "same- subject-99.eml"));
  // Counter and timing each grow by one per archived message. The exact match needs both to start
  // the test at zero.
  EXPECT_EQ(CurrentStatistics().counters[static_cast<size_t>(StatCounter::kArchivedMessages)],
            static_cast<uint32_t>(kMessages));
  EXPECT_EQ(CurrentStatistics().timings[kTimingArchive].count, static_cast<uint32_t>(kMessages));
}

TEST_F(MessageFilesTest, ArchiveFailures) {
  OpenLog();
  // Three failures with three codes: no folder given, no message, and a folder that does not exist
  // and is not created. The path argument may be null when the caller does not want the name.
  EXPECT_EQ(SaveMessageStreamToFile("x", u"s", u"", nullptr), kEPointer);
  EXPECT_EQ(SaveMessageStreamToFile(std::nullopt, u"s", logs_.u16string(), nullptr), kEFail);
  EXPECT_EQ(SaveMessageStreamToFile("x", u"s", (root_ / "missing").u16string(), nullptr),
            kEAccessDenied);
  // Without a subject the name is the extension alone, then -1.
  std::u16string first, second;
  ASSERT_EQ(SaveMessageStreamToFile("a", u"", logs_.u16string(), &first), kSOk);
  ASSERT_EQ(SaveMessageStreamToFile("b", u"", logs_.u16string(), &second), kSOk);
  EXPECT_EQ(first, (logs_ / ".eml").u16string());
  EXPECT_EQ(second, (logs_ / "-1.eml").u16string());
  const std::string log = LogText();
  EXPECT_THAT(log, HasSubstr("Save mail path is empty"));
  EXPECT_THAT(log, HasSubstr("Failed to write the e-mail to the file '"));
}

TEST_F(MessageFilesTest, DumpsByLevelWithTimeStampNames) {
  SetNumber(u"Settings", u"Message dump level", 1);
  OpenLog();
  const time_t before = ::time(nullptr);
  // Stays null unless a dump is written, so the first call shows that a dump above the level
  // leaves the output untouched.
  char16_t* path = nullptr;
  // Above the dump level: nothing.
  EXPECT_EQ(EngineDumpMailContent("abc", 3, 2, &path, "label"), 0);
  EXPECT_EQ(path, nullptr);
  // A label is logged as text: its "%s" is not a conversion.
  ASSERT_EQ(EngineDumpMailContent("abc\0def", 7, 1, &path, "dump of %s %n"), 0);
  ASSERT_NE(path, nullptr);
  const std::filesystem::path file(Utf16ToUtf8(path));
  // The path is handed over to the caller, who releases it with free and not with delete.
  std::free(path);
  // The length is passed along, so the content goes on past its NUL byte and all seven bytes are
  // in the file.
  EXPECT_EQ(ReadFile(file), std::string("abc\0def", 7));
  struct tm local {};
  ::localtime_r(&before, &local);
  const std::string name = file.filename().string();
  // Only the year is compared, because the clock may move on between taking the time and writing
  // the dump.
  EXPECT_EQ(name.rfind(std::to_string(local.tm_year), 0), 0u) << name;  // 126 in 2026
  EXPECT_EQ(name.substr(name.size() - 4), ".dmc");
  EXPECT_EQ(file.parent_path(), logs_);
  // A second dump in the same second takes "-1".
  path = nullptr;
  ASSERT_EQ(EngineDumpMailContent("x", 1, 1, &path, nullptr), 0);
  const std::string second = std::filesystem::path(Utf16ToUtf8(path)).filename().string();
  std::free(path);
  // Only a difference is asserted: if the second has changed in between, the new name differs by
  // its time and not by "-1".
  EXPECT_NE(second, name);
  // Missing content is an error with a log line, unlike a dump above the level, which counts as
  // success.
  EXPECT_EQ(EngineDumpMailContent(nullptr, 0, 1, nullptr, nullptr), kEFail);
  const std::string log = LogText();
  EXPECT_THAT(log, HasSubstr(": dump of %s %n\n"));
  EXPECT_THAT(log, HasSubstr("Saved the mail content data to: " + file.string()));
  EXPECT_THAT(log, HasSubstr("Failed to write due to empty mail content (0)"));
}

TEST_F(MessageFilesTest, DumpNames) {
  struct tm t {};
  t.tm_year = 126;
  t.tm_mon = 0;
  t.tm_mday = 2;
  t.tm_hour = 3;
  t.tm_min = 4;
  t.tm_sec = 5;
  // The parts are the year since 1900, then month, day, hour, minute and second with two digits
  // each: 126, 01, 02, 03, 04, 05. The month counts from 0 in the struct, so 0 is written as 01.
  // The two literals are joined into one string.
  EXPECT_EQ(DumpFileBase(t), "12601020304" "05");
}

TEST_F(MessageFilesTest, MailSendFailureDumpsReportsAndLogs) {
  OpenLog();
  ASSERT_EQ(RegisterEngineEventSource(platform::text::Utf8ToUtf16(DRELM_BINARY_DIR "/corvane.events")),
            0u);
  SetNumber(u"Settings", u"Log errors", 1);  // direct report: not filtered
  ASSERT_TRUE(LoadLogSettings());
  const std::string mail = "Subject: s\r\nTo: a@b\r\n\r\nsecret body\r\n";
  // The dump has to be saved before the event is reported, because its path is the third insert of
  // the event text.
  EXPECT_EQ(ReportMailSendFailure(mail, static_cast<HResult>(0x80004005u), u"admin error", true),
            kSOk);
  std::vector<std::string> dumps;
  // The log file lies in the same folder, so only the dumps are collected.
  for (const auto& name : FilesIn(logs_))
    if (name.size() > 4 && name.substr(name.size() - 4) == ".dmc") dumps.push_back(name);
  ASSERT_EQ(dumps.size(), 1u);
  // The dump ends with the blank line after the headers: the addressing is kept for diagnosis and
  // the body is left out.
  EXPECT_EQ(ReadFile(logs_ / dumps[0]), "Subject: s\r\nTo: a@b\r\n\r\n");
  std::vector<common::EventLogEntry> entries;
  ASSERT_EQ(common::ReadEventLogEntries({{"Drelm Disclaimer"}, 0}, &entries), 0u);
  ASSERT_EQ(entries.size(), 1u);
  // With all three inserts given, the text is complete: the kind of message, the code in hex and
  // the full path of the dump.
  EXPECT_EQ(entries[0].text, "Failed to send the admin error message (80004005).\rPlease send the file '" +
                                 (logs_ / dumps[0]).string() + "' to support@drelm.example.");
  EXPECT_THAT(LogText(), HasSubstr("Failed to send the admin error message (80004005)."));
}

TEST_F(MessageFilesTest, UniqueNamesGoOnAfterNinetyNine) {
  const std::string folder = (root_ / "full").string();
  std::filesystem::create_directories(folder);
  std::set<std::string> paths;
  // The plain name and -1 to -99 make 100 names, so the last five calls have to go beyond them.
  for (int i = 0; i < 105; ++i) {
    auto file = CreateUniqueFile(folder, "name", ".eml");
    ASSERT_TRUE(file.has_value()) << i;
    // The file object goes away at the end of each round while the file stays on disk, which is
    // what makes the next call look for another name.
    paths.insert(file->path());
  }
  EXPECT_EQ(paths.size(), 105u);
  EXPECT_TRUE(paths.count(folder + "/name-99.eml"));
  // Cleared first, so ENOENT must come from the failed call: the reason is still in errno when no
  // file is returned.
  errno = 0;
  EXPECT_FALSE(CreateUniqueFile(folder + "/missing", "name", ".eml").has_value());
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace drelm::engine::report
