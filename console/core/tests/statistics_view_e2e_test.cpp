// statistics_view_e2e_test.cpp - the statistics over the real service: a refresh brings the
// live figures, the export reads back with Python's csv module, and a clear holds against the
// engine's next count.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "console/core/statistics_view.h"
#include "harnwick_fixture.h"
#include "platform/text/utf.h"
#include "transfer_fixture.h"

namespace drelm::console {
namespace {

using service::testing::RunShell;
using testing::ConsoleTransferTest;
using testing::SetDword;

// The live keys hold what the engine counts, while the rows are read from the working copy. A
// figure set under a live key therefore shows in a row only after a refresh has copied it over.
const std::u16string kLiveStatistics = std::u16string(kProductKey) + u"\\Statistics";
const std::u16string kLiveStatus = std::u16string(kProductKey) + u"\\Status";
const std::u16string kWorkingStatistics = std::u16string(kWorkingKey) + u"\\Statistics";

// RunOneMessage - one message from the default configuration's domain through the engine.
void RunOneMessage(bool default_config) {
  const std::string file = std::string(std::getenv("DRELM_ROOT")) + "/one.eml";
  // The stream is a temporary that closes at the end of the statement, so the message is fully on
  // disk before the program reads it.
  std::ofstream(file) << "From: a@example.com\r\nTo: x@example.org\r\nSubject: one\r\n\r\nHello\r\n";
  int status = 0;
  const std::string output =
      RunShell(std::string(CORVANE_RUN_PROGRAM) + (default_config ? " --default-config" : "") +
                   " --from a@example.com --to x@example.org --out /dev/null " + file,
               &status);
  ASSERT_EQ(status, 0) << output;
}

// Reads all rows afresh on each call, so it shows the working copy as it is at that moment. An
// unknown name gives a text that no cell holds, which makes the caller's comparison fail with a
// readable reason.
std::string Cell(const std::u16string& row_name, int column) {
  for (const StatisticsRow& row : ReadStatisticsRows()) {
    if (row.name == row_name) return platform::text::Utf16ToUtf8(StatisticsCellText(row, column, std::time(nullptr)));
  }
  return "no such row";
}

class StatisticsViewE2eTest : public ConsoleTransferTest {};

TEST_F(StatisticsViewE2eTest, ExportOfRefreshedFiguresReadsBackWithPythonCsv) {
  const int64_t now = std::time(nullptr);
  // An up time is stored as the moment of the start, not as a duration. 90061 seconds are 86400 +
  // 3600 + 60 + 1, one of each part.
  SetDword(kLiveStatus, u"Com up time", static_cast<uint32_t>(now - 90061));
  SetDword(kLiveStatistics, u"Internal disclaimers", 7);
  SetDword(kLiveStatistics, u"External disclaimers", 5);
  SetDword(kLiveStatistics, u"Disclaimer timing (ms)", 3);
  SetDword(kLiveStatistics, u"Disclaimer timing (ms) min", 0);
  SetDword(kLiveStatistics, u"Disclaimer timing (ms) max", 10);
  SetDword(kLiveStatistics, u"Disclaimer timing (ms) total", 12);
  ASSERT_TRUE(RefreshStatistics(module_, false));
  EXPECT_TRUE(host_.boxes.empty());

  // The recording host hands this path back when the export asks for a file, so it has to be set
  // before the call.
  host_.chosen_file = platform::text::Utf8ToUtf16(std::string(std::getenv("DRELM_ROOT")) + "/stats.txt");
  ASSERT_TRUE(ExportStatistics(module_));
  ASSERT_EQ(host_.file_dialogs.size(), 1u);
  EXPECT_EQ(std::u16string(host_.file_dialogs[0].file_type), u"Text (Tab Delimited)(*.txt)");

  // Python's reader: one line per row, its field count, then the fields joined by "|".
  const std::string rows = RunShell(
      "/usr/bin/python3 -c \"import csv,sys\n"
      "for r in csv.reader(open(sys.argv[1], newline=''), delimiter='\\t'): print(str(len(r)) + '|' + '|'.join(r))\" " +
      platform::text::Utf16ToUtf8(host_.chosen_file));
  std::vector<std::string> lines;
  // Splits at each newline; text after the last newline would be dropped, but print ends every
  // line with one.
  for (size_t at = 0, end; (end = rows.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(rows.substr(at, end - at));
  }
  // One heading line and 22 rows, so a row's line number here is its index plus one.
  ASSERT_EQ(lines.size(), 23u) << rows;
  EXPECT_EQ(lines[0], "6|Description|Value|Min|Max|Avg|Total");
  for (const std::string& line : lines) EXPECT_EQ(line.substr(0, 2), "6|") << line;
  EXPECT_EQ(lines[1], "6|Disclaimer up time|-||||");
  // Only the start is compared, because the seconds go on running between the time taken above and
  // the export.
  EXPECT_EQ(lines[3].rfind("6|Com up time|1 day 1 hour 1 min ", 0), 0u) << lines[3];
  // No such counter was set: the total is worked out from the 7 internal and 5 external
  // disclaimers.
  EXPECT_EQ(lines[7], "6|Total disclaimers|12||||");
  EXPECT_EQ(lines[18], "6|Directory failures|0||||");
  // Max and total are stored in steps of 5 ms: 10 becomes 50 and 12 becomes 60, and 60 over 3
  // measurements gives 20.00.
  EXPECT_EQ(lines[21], "6|Disclaimer timing (ms)|3|< 5|50|20.00|60") << "milliseconds, not units of 5 ms";
}

TEST_F(StatisticsViewE2eTest, ClearThenOneMessageThroughTheEngineCountsOne) {
  RunOneMessage(/*default_config=*/true);
  SetDword(kLiveStatus, u"Com up time", static_cast<uint32_t>(std::time(nullptr)));
  // Overwrites whatever the first message counted, so the total before the clear is known to be 40
  // + 2.
  SetDword(kLiveStatistics, u"External mail processed", 40);
  SetDword(kLiveStatistics, u"Internal mail processed", 2);
  ASSERT_TRUE(RefreshStatistics(module_, false));
  ASSERT_EQ(Cell(u"Total mail processed", 1), "42");

  // Answers the question whether to export first; No goes on to the clear, where Cancel would stop
  // it.
  host_.Answer(mb::kIdNo);
  ASSERT_TRUE(ClearStatistics(module_));
  RunOneMessage(/*default_config=*/false);
  ASSERT_TRUE(RefreshStatistics(module_, false));
  // Had the engine kept its old figures, the new message would make this 43.
  EXPECT_EQ(Cell(u"Total mail processed", 1), "1") << "the engine counts on from the clear, not from 42";
}

TEST_F(StatisticsViewE2eTest, TheFolderChosenShowsTheLiveFiguresNotThoseLastRead) {
  // What a console read in an earlier session, and what the engine has counted since.
  SetDword(kWorkingStatistics, u"External mail processed", 1);
  // The live figures add up to 9 + 3 = 12, against 1 in the working copy, so the result tells
  // which of the two was shown.
  SetDword(kLiveStatistics, u"External mail processed", 9);
  SetDword(kLiveStatistics, u"Internal mail processed", 3);
  CStatisticsFolder folder(module_);
  (void)folder.OnShow(host_, true, 0);
  EXPECT_EQ(Cell(u"Total mail processed", 1), "12");
  // Children are reached by position, and 11 is the place of this total. A row added before it
  // would shift the index.
  EXPECT_EQ(platform::text::Utf16ToUtf8(folder.GetChild(11)->GetDisplayName(1)), "12");
  EXPECT_FALSE(folder.StaleSince().has_value());
  EXPECT_TRUE(host_.boxes.empty());
}

}  // namespace
}  // namespace drelm::console
