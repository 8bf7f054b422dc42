// log_files_view_test.cpp - log names, dates and sizes, and the list of the local log folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "console/core/log_files_view.h"
#include "console_store.h"
#include "platform/text/utf.h"

namespace drelm::console {
namespace {

// Checks how daily log files are named, dated, measured and listed. The first tests call pure text
// and date functions on fixed inputs. The last one fills a scratch folder with real files and
// lists it, so it also covers what only the file system can show: links, sparse files and a folder
// that isn't there.
std::string U8(const std::u16string& text) { return platform::text::Utf16ToUtf8(text); }

TEST(LogFileNames, OnlyThePlainBaseNameOfADailyLogIsKept) {
  struct Case {
    const char* name;
    const char* path;
    const char* base;
  } cases[] = {
      {"windows path", "C:\\Windows\\system32\\LogFiles\\LornEX\\ds261209.log", "ds261209.log"},
      {"unix path", "/var/log/drelm/ds261209.log", "ds261209.log"},
      {"bare name", "DS261209.LOG", "DS261209.LOG"},
      {"climbing out keeps the base", "..\\..\\etc\\ds.log.log", "ds.log.log"},
      {"not a log", "/var/log/drelm/sv261209.log", ""},
      {"a folder path only", "/var/log/drelm/", ""},
      {"control character", "ds26\n1209.log", ""},
      {"too short", "ds.log", "ds.log"},
  };
  // Both slash styles count as separators, whatever the platform, and the extension matches in
  // either case. A name that fails the check gives an empty string.
  for (const Case& c : cases) EXPECT_EQ(LogFileBaseName(c.path), c.base) << c.name;
}

TEST(LogFileNames, TheDateANameGivesOrTheNameItself) {
  struct Case {
    const char* name;
    const char* file;
    const char* text;
  } cases[] = {
      {"a day", "ds261209.log", "Wednesday 09 of December 2026"},
      {"upper case", "DS260101.LOG", "Thursday 01 of January 2026"},
      {"no date", "dsold.log", "dsold.log"},
      {"month 13", "ds261301.log", "ds261301.log"},
      {"the 31st of April", "ds260431.log", "ds260431.log"},
  };
  // The six digits are read as yymmdd, so 261209 is 9 December 2026. A date the calendar lacks,
  // such as 260431, falls back to the file name.
  for (const Case& c : cases) EXPECT_EQ(U8(LogFileDateText(c.file)), c.text) << c.name;
}

TEST(LogFileNames, TodaysLogIsKnownByTheLocalDate) {
  std::tm day{};
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 mean December 2026.
  day.tm_year = 126;
  day.tm_mon = 11;
  day.tm_mday = 9;
  day.tm_hour = 23;
  day.tm_min = 59;
  // Leaves it to mktime to find out whether summer time applies, so the local clock time holds in
  // any zone.
  day.tm_isdst = -1;
  const std::time_t late = mktime(&day);
  EXPECT_TRUE(IsCurrentLogName("ds261209.log", late));
  EXPECT_TRUE(IsCurrentLogName("DS261209.LOG", late));
  EXPECT_FALSE(IsCurrentLogName("ds261208.log", late));
  // 23:59 plus 60 seconds is 00:00 on the 10th, so the name must stop matching at exactly
  // midnight.
  EXPECT_FALSE(IsCurrentLogName("ds261209.log", late + 60)) << "after midnight it is yesterday's";
}

TEST(LogFileNames, SizesInTheUnitThatReadsBest) {
  struct Case {
    uint64_t size;
    const char* text;
  } cases[] = {
      {0, "0 bytes"}, {812, "812 bytes"}, {1434, "1.40 KB"}, {52 * 1024 * 1024 + 300 * 1024, "52.3 MB"},
      {5ull << 30, "5.00 GB"},
  };
  // Three significant figures above the bytes: 1434 / 1024 gives 1.40, and 52 MB plus 300 KB gives
  // 52.3.
  for (const Case& c : cases) EXPECT_EQ(U8(LogSizeText(c.size)), c.text) << c.size;
}

class LocalLogListTest : public testing::ConsoleStoreTest {};

TEST_F(LocalLogListTest, ListsRegularDailyLogsWithTheirSixtyFourBitSizes) {
  const std::filesystem::path folder = dir_ / "logs";
  std::filesystem::create_directories(folder);
  // The temporary stream is closed at the end of the statement, so the 9 bytes are on disk before
  // the listing.
  std::ofstream(folder / "ds261209.log") << "one line\n";
  std::ofstream(folder / "davovev.log") << "the console's own\n";
  std::ofstream(folder / "notes.txt") << "x";
  // A log past 4 GB (sparse): its size must not wrap.
  std::ofstream(folder / "ds261208.log").close();
  // Cut to 32 bits, 5 GB would read as 1 GB. The file has to exist already, since truncate doesn't
  // create one.
  ASSERT_EQ(truncate((folder / "ds261208.log").c_str(), 5ll << 30), 0);
  // The link's name would pass as a daily log; it is left out because it isn't a regular file.
  std::filesystem::create_symlink("/etc/passwd", folder / "ds261207.log");

  std::vector<LogFileEntry> logs;
  LogListFailure failure;
  ASSERT_TRUE(ListLogFiles(true, folder.string(), "", &logs, &failure));
  ASSERT_EQ(logs.size(), 2u);
  // Entries come in name order, although the file for the 9th was created first.
  EXPECT_EQ(logs[0].name, "ds261208.log");
  EXPECT_EQ(logs[0].size, 5ull << 30);
  EXPECT_EQ(logs[1].name, "ds261209.log");
  EXPECT_EQ(logs[1].size, 9u);

  // Emptied so that the two entries above can't be taken for a result of the next call.
  logs.clear();
  EXPECT_TRUE(ListLogFiles(true, (dir_ / "none").string(), "", &logs, &failure)) << "no folder: no logs yet";
  EXPECT_TRUE(logs.empty());
}

}  // namespace
}  // namespace drelm::console
