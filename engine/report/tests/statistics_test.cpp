// Statistics: atomic bumps from two processes, a clear honoured at the next bump, timing
// minimum, maximum, total and count for a table of samples, the tick-wrap rule and the read
// back at load.
#include "engine/report/statistics.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/registry.h"
#include "engine/report/engine_sink.h"
#include "engine/report/log_settings.h"
#include "engine/report/tests/report_fixture.h"
#include "platform/registry/registry.h"

namespace drelm::engine::report {
namespace {

namespace reg = platform::registry;

class StatisticsTest : public testing::ReportTest {
 protected:
  static uint32_t Stored(const std::u16string& name) {
    return common::RegReadDword(reg::HKEY_LOCAL_MACHINE, kStatisticsKey, name.c_str(), 0xFFFFFFFFu);
  }
};

TEST_F(StatisticsTest, TwoProcessesCountEveryBump) {
  constexpr int kBumps = 5000;
  pid_t children[2];
  for (pid_t& child : children) {
    child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0; i < kBumps; ++i) BumpStatistic(StatCounter::kExemptMailer);
      ::_exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(Stored(u"Exempt mailer"), 2u * kBumps);
  LoadStatistics();
  EXPECT_EQ(CurrentStatistics().counters[static_cast<size_t>(StatCounter::kExemptMailer)],
            2u * kBumps);
}

TEST_F(StatisticsTest, ClearIsHonouredAtTheNextBump) {
  for (int i = 0; i < 7; ++i) BumpStatistic(StatCounter::kArchivedMessages);
  RecordTiming(kTimingArchive, 9);
  RecordTiming(kTimingArchive, 4);
  // The console clears every value to 0.
  for (const std::u16string name : {u"Archived messages", u"Archive timing (ms)",
                                    u"Archive timing (ms) total", u"Archive timing (ms) min",
                                    u"Archive timing (ms) max"})
    ASSERT_EQ(common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, kStatisticsKey, name.c_str(), 0), 1);
  BumpStatistic(StatCounter::kArchivedMessages);
  RecordTiming(kTimingArchive, 6);
  EXPECT_EQ(Stored(u"Archived messages"), 1u);
  EXPECT_EQ(Stored(u"Archive timing (ms)"), 1u);
  EXPECT_EQ(Stored(u"Archive timing (ms) total"), 6u);
  EXPECT_EQ(Stored(u"Archive timing (ms) min"), 6u);  // a stored 0 does not block it
  EXPECT_EQ(Stored(u"Archive timing (ms) max"), 6u);
}

TEST_F(StatisticsTest, TimingFiguresForSamples) {
  struct Case {
    const char* name;
    int32_t kind;
    std::vector<uint32_t> samples;
    uint32_t count, total, min, max;
  };
  const Case cases[] = {
      {"one sample", kTimingDirectory, {7}, 1, 7, 7, 7},
      {"rising", kTimingCategorize, {1, 2, 3, 4}, 4, 10, 1, 4},
      {"falling with a zero", kTimingDisclaimer, {40, 12, 0, 5}, 4, 57, 0, 40},
      {"equal", kTimingArchive, {3, 3, 3}, 3, 9, 3, 3},
  };
  for (const Case& c : cases) {
    for (uint32_t s : c.samples) RecordTiming(c.kind, s);
    const std::u16string base = TimingBaseName(c.kind);
    EXPECT_EQ(Stored(base), c.count) << c.name;
    EXPECT_EQ(Stored(base + u" total"), c.total) << c.name;
    EXPECT_EQ(Stored(base + u" min"), c.min) << c.name;
    EXPECT_EQ(Stored(base + u" max"), c.max) << c.name;
    const auto t = CurrentStatistics().timings[static_cast<size_t>(c.kind)];
    EXPECT_EQ(t.count, c.count) << c.name;
    EXPECT_EQ(t.min, c.min) << c.name;
    EXPECT_EQ(t.max, c.max) << c.name;
  }
  // Out of range kinds and wrapped tick counts record nothing.
  RecordTiming(4, 1);
  UpdateStatistics(kTimingDirectory, GetTickCount32() + 100000);
  EXPECT_EQ(Stored(u"Active Directory timing (ms)"), 1u);
  // UpdateStatistics counts 5 ms units.
  UpdateStatistics(kTimingDirectory, GetTickCount32() - 50);
  EXPECT_EQ(Stored(u"Active Directory timing (ms)"), 2u);
  EXPECT_GE(Stored(u"Active Directory timing (ms) max"), 10u);
}

TEST_F(StatisticsTest, LoadReadsBackAndTheSinkCounts) {
  ASSERT_EQ(common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, kStatisticsKey, u"Internal disclaimers",
                                  41),
            1);
  ASSERT_TRUE(LoadLogSettings());
  EXPECT_EQ(CurrentStatistics().counters[0], 41u);
  insert::InsertSink& sink = TheEngineSink();
  sink.CountAdded(true, std::chrono::milliseconds(50));
  sink.CountAdded(false, std::chrono::milliseconds(10));
  sink.CountFailed();
  EXPECT_EQ(Stored(u"Internal disclaimers"), 42u);
  EXPECT_EQ(Stored(u"External disclaimers"), 1u);
  EXPECT_EQ(Stored(u"Failed disclaimers"), 1u);
  EXPECT_EQ(Stored(u"Disclaimer timing (ms)"), 2u);
  EXPECT_EQ(Stored(u"Disclaimer timing (ms) total"), 12u);
  EXPECT_EQ(AddDisclaimerRunCount(), 1u);
  EXPECT_EQ(AddDisclaimerRunCount(), 2u);
  EXPECT_EQ(AddComRunCount(), 1u);
}

}  // namespace
}  // namespace drelm::engine::report
