// Statistics: four processes counting 10,000 messages with a clear in the middle end exact; a
// clear drops what was counted before it and not yet added; timing minimum, maximum, total and
// count for a table of samples; the tick-wrap rule; the writer adding by itself; the read back
// at load.
#include "engine/report/statistics.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/registry/registry.h"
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

  // ClearLikeTheConsole - every REG_DWORD of the key set to 0 in one store transaction, as the
  // console's "Clear statistics" writes it back through the service.
  static void ClearLikeTheConsole() {
    reg::RegTransaction transaction;
    ASSERT_EQ(transaction.Begin(reg::HKEY_LOCAL_MACHINE), 0);
    reg::UniqueHKey key;
    ASSERT_EQ(reg::RegOpenKeyEx(reg::HKEY_LOCAL_MACHINE, kStatisticsKey, 0, reg::KEY_ALL_ACCESS,
                                key.put()),
              0);
    for (uint32_t i = 0;; ++i) {
      char16_t name[256];
      uint32_t chars = 256, type = 0;
      if (reg::RegEnumValue(key.get(), i, name, &chars, nullptr, &type, nullptr, nullptr) != 0)
        break;
      if (type != reg::REG_DWORD) continue;
      const uint8_t zero[4] = {};
      ASSERT_EQ(reg::RegSetValueEx(key.get(), name, 0, reg::REG_DWORD, zero, 4), 0);
    }
    ASSERT_EQ(transaction.Commit(), 0);
  }
};

// Each child counts half its messages, says so, waits for the parent's clear, then counts the
// other half over more than a second (so the writer adds several deltas after the clear) and
// stops. Before the clear a message's disclaimer takes 1000 units, after it 1 to 7: any count
// from before the clear that reached the store after it would show in every figure.
TEST_F(StatisticsTest, FourProcessesAndAClearInTheMiddleCountExactly) {
  constexpr int kProcesses = 4;
  constexpr int kHalf = 1250;  // 10,000 messages in all
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  pid_t children[kProcesses];
  for (int p = 0; p < kProcesses; ++p) {
    children[p] = ::fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) {
      LoadStatistics();
      StartStatisticsWriter();
      for (int i = 0; i < kHalf; ++i) {
        BumpStatistic(i % 2 ? StatCounter::kInternalMailProcessed
                            : StatCounter::kExternalMailProcessed);
        RecordTiming(kTimingDisclaimer, 1000);
      }
      char byte = 1;
      if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(2);
      for (int i = 0; i < kHalf; ++i) {
        BumpStatistic(i % 2 ? StatCounter::kInternalMailProcessed
                            : StatCounter::kExternalMailProcessed);
        RecordTiming(kTimingDisclaimer, 1 + static_cast<uint32_t>(i % 7));
        if (i % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      StopStatisticsWriter();
      ::_exit(0);
    }
  }
  for (int p = 0; p < kProcesses; ++p) {
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  }
  ClearLikeTheConsole();
  const char all[kProcesses] = {1, 1, 1, 1};
  ASSERT_EQ(::write(go[1], all, kProcesses), kProcesses);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);

  uint32_t total = 0;  // one process's units after the clear, times four
  for (int i = 0; i < kHalf; ++i) total += 1 + static_cast<uint32_t>(i % 7);
  EXPECT_EQ(Stored(u"Internal mail processed") + Stored(u"External mail processed"),
            uint32_t{kProcesses * kHalf});
  EXPECT_EQ(Stored(u"Internal mail processed"), uint32_t{kProcesses * kHalf / 2});
  EXPECT_EQ(Stored(u"Disclaimer timing (ms)"), uint32_t{kProcesses * kHalf});
  EXPECT_EQ(Stored(u"Disclaimer timing (ms) total"), kProcesses * total);
  EXPECT_EQ(Stored(u"Disclaimer timing (ms) min"), 1u);
  EXPECT_EQ(Stored(u"Disclaimer timing (ms) max"), 7u);
}

TEST_F(StatisticsTest, AClearDropsWhatWasCountedBeforeItAndNotYetAdded) {
  for (int i = 0; i < 7; ++i) BumpStatistic(StatCounter::kArchivedMessages);
  RecordTiming(kTimingArchive, 9);
  ASSERT_TRUE(FlushStatistics());
  EXPECT_EQ(Stored(u"Archived messages"), 7u);
  // Counted, not yet added, then cleared.
  BumpStatistic(StatCounter::kArchivedMessages);
  RecordTiming(kTimingArchive, 2);
  ClearLikeTheConsole();
  BumpStatistic(StatCounter::kArchivedMessages);
  RecordTiming(kTimingArchive, 6);
  ASSERT_TRUE(FlushStatistics());
  EXPECT_EQ(Stored(u"Archived messages"), 1u);
  EXPECT_EQ(Stored(u"Archive timing (ms)"), 1u);
  EXPECT_EQ(Stored(u"Archive timing (ms) total"), 6u);
  EXPECT_EQ(Stored(u"Archive timing (ms) min"), 6u);  // a stored 0 does not block it
  EXPECT_EQ(Stored(u"Archive timing (ms) max"), 6u);
  EXPECT_NE(Stored(kStatisticsEpochValue), 0u);  // taken up again for the next clear
  // A clear with nothing counted since: the next flush adds nothing from before it.
  BumpStatistic(StatCounter::kArchivedMessages);
  ClearLikeTheConsole();
  ASSERT_TRUE(FlushStatistics());
  EXPECT_EQ(Stored(u"Archived messages"), 0u);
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
      {"equal, over two flushes", kTimingArchive, {3, 3, 3}, 3, 9, 3, 3},
  };
  for (const Case& c : cases) {
    for (size_t i = 0; i < c.samples.size(); ++i) {
      RecordTiming(c.kind, c.samples[i]);
      if (i == 0 && c.kind == kTimingArchive) {
        ASSERT_TRUE(FlushStatistics());
      }
    }
    const auto t = CurrentStatistics().timings[static_cast<size_t>(c.kind)];
    EXPECT_EQ(t.count, c.count) << c.name;
    EXPECT_EQ(t.min, c.min) << c.name;
    EXPECT_EQ(t.max, c.max) << c.name;
    ASSERT_TRUE(FlushStatistics());
    const std::u16string base = TimingBaseName(c.kind);
    EXPECT_EQ(Stored(base), c.count) << c.name;
    EXPECT_EQ(Stored(base + u" total"), c.total) << c.name;
    EXPECT_EQ(Stored(base + u" min"), c.min) << c.name;
    EXPECT_EQ(Stored(base + u" max"), c.max) << c.name;
  }
  // Out of range kinds and wrapped tick counts record nothing.
  RecordTiming(4, 1);
  UpdateStatistics(kTimingDirectory, GetTickCount32() + 100000);
  ASSERT_TRUE(FlushStatistics());
  EXPECT_EQ(Stored(u"Active Directory timing (ms)"), 1u);
  // UpdateStatistics counts 5 ms units.
  UpdateStatistics(kTimingDirectory, GetTickCount32() - 50);
  ASSERT_TRUE(FlushStatistics());
  EXPECT_EQ(Stored(u"Active Directory timing (ms)"), 2u);
  EXPECT_GE(Stored(u"Active Directory timing (ms) max"), 10u);
}

TEST_F(StatisticsTest, TheWriterAddsWithoutBeingAsked) {
  StartStatisticsWriter();
  BumpStatistic(StatCounter::kExemptSender);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Stored(u"Exempt sender") != 1u && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Stored(u"Exempt sender"), 1u);
  BumpStatistic(StatCounter::kExemptSender);
  StopStatisticsWriter();  // adds the rest
  EXPECT_EQ(Stored(u"Exempt sender"), 2u);
}

// The writer's first flush waits its second like every later one, so a run shorter than that
// (one message through the file host) writes its counts once, at the stop. The first write is
// waited for, however late a busy machine lets it come, and must not have come before that
// second was out.
TEST_F(StatisticsTest, TheWritersFirstFlushWaitsItsSecond) {
  BumpStatistic(StatCounter::kExemptMailer);  // a fresh store's epoch is claimed here
  const uint64_t before = reg::RegStoreChangeStamp(reg::HKEY_LOCAL_MACHINE);
  const auto started = std::chrono::steady_clock::now();
  StartStatisticsWriter();
  BumpStatistic(StatCounter::kExemptMailer);
  const auto deadline = started + std::chrono::seconds(60);
  while (reg::RegStoreChangeStamp(reg::HKEY_LOCAL_MACHINE) == before &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto first_write = std::chrono::steady_clock::now() - started;
  EXPECT_NE(reg::RegStoreChangeStamp(reg::HKEY_LOCAL_MACHINE), before) << "the writer never flushed";
  EXPECT_GE(first_write, std::chrono::seconds(1));
  StopStatisticsWriter();
  EXPECT_EQ(Stored(u"Exempt mailer"), 2u);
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
  EXPECT_EQ(CurrentStatistics().counters[0], 42u);
  ASSERT_TRUE(FlushStatistics());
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
