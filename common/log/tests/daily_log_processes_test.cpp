// Eight writers in two processes share one daily file: every line arrives whole, in the
// line format, and none is lost - in the engine build (line lock) and the plain build (the
// one-write O_APPEND rule alone).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/log/daily_log.h"
#include "common/log/tests/daily_log_fixture.h"
#include "common/testing/scoped_env.h"
#include "platform/sync/named_mutex.h"

namespace drelm::common {
namespace {

constexpr int kThreadsPerProcess = 4;
constexpr int kLinesPerThread = 10000;
const std::string kPayload(80, 'x');

class DailyLogProcessesTest : public testing::DailyLogTest,
                              public ::testing::WithParamInterface<LogBuild> {
 protected:
  std::optional<drelm::common::testing::ScopedEnv> root_env_;  // DRELM_ROOT, put back after
  void SetUp() override {
    DailyLogTest::SetUp();
    root_env_.emplace("DRELM_ROOT", std::string(dir_.c_str()));
    SetLogBuild(GetParam());
  }
  void TearDown() override {
    platform::sync::RemoveNamedMutex(kLogMutexName);
    root_env_.reset();
    DailyLogTest::TearDown();
  }

  // WriteAll - this process's threads each write their lines.
  static void WriteLines(int process) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreadsPerProcess; ++t) {
      threads.emplace_back([process, t] {
        for (int n = 0; n < kLinesPerThread; ++n) LogPrintf(3, "P%d T%d N%05d %s", process, t, n, kPayload);
      });
    }
    for (auto& thread : threads) thread.join();
  }
};

TEST_P(DailyLogProcessesTest, EveryLineIsWholeAndNoneIsLost) {
  Open(3, 1, 3);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(60);
    CloseLogFile();  // the child opens the file for itself, as a second process would
    if (!OpenDailyLogFile(3, dir_.string(), "sv", {}, 1, 3, 0)) ::_exit(1);
    WriteLines(1);
    ::_exit(0);
  }
  WriteLines(0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const std::string stamp = "2012-05-10 13:14:15.678 [S]: ";
  std::vector<std::vector<int>> next(2, std::vector<int>(kThreadsPerProcess, 0));
  std::istringstream in(Today());
  std::string line;
  size_t bad = 0;
  size_t count = 0;
  while (std::getline(in, line)) {
    ++count;
    int p = -1, t = -1, n = -1;
    char rest[128] = {};
    const bool whole = line.compare(0, stamp.size(), stamp) == 0 &&
                       std::sscanf(line.c_str() + stamp.size(), "P%d T%d N%d %127s", &p, &t, &n, rest) == 4 &&
                       p >= 0 && p < 2 && t >= 0 && t < kThreadsPerProcess && rest == kPayload &&
                       line.size() == stamp.size() + 13 + kPayload.size();
    // Each writer's lines appear in its own order, so a lost line shows as a gap.
    if (!whole || n != next[p][t]) {
      if (++bad <= 5) ADD_FAILURE() << "line " << count << ": " << line;
      continue;
    }
    ++next[p][t];
  }
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(count, 2u * kThreadsPerProcess * kLinesPerThread);
  for (const auto& process : next)
    for (int lines : process) EXPECT_EQ(lines, kLinesPerThread);
}

INSTANTIATE_TEST_SUITE_P(Builds, DailyLogProcessesTest,
                         ::testing::Values(LogBuild::kEngine, LogBuild::kPlain),
                         [](const ::testing::TestParamInfo<LogBuild>& info) {
                           return info.param == LogBuild::kEngine ? "Engine" : "Plain";
                         });

}  // namespace
}  // namespace drelm::common
