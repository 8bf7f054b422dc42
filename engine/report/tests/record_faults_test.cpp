// Records the engine cannot write: a log on a full device (/dev/full) and statistics and events
// in stores past a file-size limit (RLIMIT_FSIZE, in a child). Each fault is reported once on
// standard error and as an event when the store takes one, and once more when it clears.
#include "engine/report/record_faults.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/log/daily_log.h"
#include "common/log/event_log.h"
#include "engine/report/engine_events.h"
#include "engine/report/engine_log.h"
#include "engine/report/statistics.h"
#include "engine/report/tests/report_fixture.h"
#include "platform/text/utf.h"

namespace drelm::engine::report {
namespace {

using ::testing::HasSubstr;

constexpr char kCatalogue[] = DRELM_BINARY_DIR "/corvane.events";

// Occurrences - how often needle stands in text.
size_t Occurrences(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++count;
  return count;
}

// ReadAll - what a descriptor gives until its end.
std::string ReadAll(int fd) {
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  return out;
}

class RecordFaultsTest : public testing::ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    ASSERT_EQ(RegisterEngineEventSource(platform::text::Utf8ToUtf16(kCatalogue)), 0u);
  }
  // Events - the texts of the engine's events of id, oldest first.
  static std::vector<std::string> Events(uint32_t id) {
    std::vector<common::EventLogEntry> entries;
    EXPECT_EQ(common::ReadEventLogEntries({{"Drelm Disclaimer"}, 0}, &entries), 0u);
    std::vector<std::string> texts;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
      if (it->record.event_id == id) texts.push_back(it->text);
    return texts;
  }
};

TEST_F(RecordFaultsTest, LogOnAFullDeviceIsReportedOnceAndAgainWhenItClears) {
  OpenLog();
  char stderrFile[] = "/tmp/drelm-stderr-XXXXXX";
  const int captured = ::mkstemp(stderrFile);
  ASSERT_GE(captured, 0);
  const int savedStderr = ::dup(STDERR_FILENO);
  ::dup2(captured, STDERR_FILENO);

  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  ASSERT_TRUE(common::SetLogOutput(3, full, "", 0, 0, 0));
  for (int i = 0; i < 3; ++i) EXPECT_LT(LogLine(1, "line %d on a full device", i), 0);
  const bool failing = RecordWriteFailing(RecordKind::kLog);
  const int good = ::open((root_ / "after.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_TRUE(common::SetLogOutput(3, good, "", 0, 0, 0));
  EXPECT_GT(LogLine(1, "written again"), 0);
  EXPECT_GT(LogLine(1, "and again"), 0);

  ::dup2(savedStderr, STDERR_FILENO);
  ::close(savedStderr);
  ::lseek(captured, 0, SEEK_SET);
  const std::string stderrText = ReadAll(captured);
  ::close(captured);
  ::unlink(stderrFile);

  EXPECT_TRUE(failing);
  EXPECT_FALSE(RecordWriteFailing(RecordKind::kLog));
  const std::string failed = "Drelm Disclaimer cannot write its log (No space left on device)";
  const std::string cleared = "Drelm Disclaimer can write its log again.";
  EXPECT_EQ(Occurrences(stderrText, failed), 1u) << stderrText;
  EXPECT_EQ(Occurrences(stderrText, cleared), 1u) << stderrText;
  const std::vector<std::string> failures = Events(kEventRecordWriteFailed);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_THAT(failures[0], HasSubstr(failed));
  EXPECT_THAT(Events(kEventRecordWriteCleared), ::testing::ElementsAre(cleared));
}

// A child counts a message, then flushes its statistics with a file-size limit of 0: neither the
// statistics nor the event store can grow. Lifting the limit, it flushes again.
TEST_F(RecordFaultsTest, StoresPastAFileSizeLimitAreReportedOnceAndAgainWhenTheyClear) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(out[1], STDERR_FILENO);  // a pipe knows no file-size limit
    ::close(out[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    BumpStatistic(StatCounter::kExternalDisclaimers);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlim_t hard = limit.rlim_max;
    limit.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const bool firstFlush = FlushStatistics();
    BumpStatistic(StatCounter::kExternalDisclaimers);
    const bool secondFlush = FlushStatistics();
    limit.rlim_cur = hard;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const bool thirdFlush = FlushStatistics();
    ::_exit(!firstFlush && !secondFlush && thirdFlush ? 0 : 1);
  }
  ::close(out[1]);
  const std::string stderrText = ReadAll(out[0]);
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the flushes failed under the limit and not after it";

  for (const char* record : {"statistics", "events"}) {
    SCOPED_TRACE(record);
    EXPECT_EQ(Occurrences(stderrText, std::string("Drelm Disclaimer cannot write its ") + record +
                                          " (the store could not be written)"),
              1u)
        << stderrText;
    EXPECT_EQ(Occurrences(stderrText, std::string("Drelm Disclaimer can write its ") + record + " again."), 1u)
        << stderrText;
  }
  // Both counts reached the store once it could take them.
  LoadStatistics();
  EXPECT_EQ(CurrentStatistics().counters[static_cast<size_t>(StatCounter::kExternalDisclaimers)], 2u);
  EXPECT_THAT(Events(kEventRecordWriteCleared),
              ::testing::UnorderedElementsAre("Drelm Disclaimer can write its statistics again.",
                                              "Drelm Disclaimer can write its events again."));
}

}  // namespace
}  // namespace drelm::engine::report
