// Engine start and stop: the idle engine, the run counts across unclean starts, the stopped
// state with its event and mail, the up time, and the event source registration.
#include "engine/core/engine_start.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log/event_log.h"
#include "common/registry/registry.h"
#include "engine/config/config_values.h"
#include "engine/report/statistics.h"
#include "engine/report/tests/report_fixture.h"
#include "platform/eventlog/event_source.h"
#include "platform/registry/registry.h"
#include "platform/text/utf.h"

namespace drelm::engine::core {
namespace {

namespace reg = platform::registry;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Starts and stops the engine against a test registry and event log, then checks the counters,
// events and mails left behind. Each test first sets "Status" and the run count that an earlier
// run would have left, calls StartEngine, and reads the results back through the fixture's
// helpers. The overall run count goes up at a start and back to 0 at a stop, so a value left over
// means that the last run did not stop cleanly. The parameterised cases walk that count up to the
// stopped state.
constexpr char kCatalogue[] = DRELM_BINARY_DIR "/corvane.events";

// Points the installation path at the build directory, so the engine finds its event catalogue
// there, and stops the engine before the base fixture is torn down.
class EngineStartTest : public report::testing::ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    SetText(u"", u"Installation path", platform::text::Utf8ToUtf16(DRELM_BINARY_DIR));
    SetNumber(u"Settings", u"Log messages", 0);  // information events reach the event log
  }
  void TearDown() override {
    // Also runs after tests that have stopped the engine themselves, so a second stop must do no
    // harm.
    StopEngine();
    ReportTest::TearDown();
  }
  uint32_t Status(const char16_t* name) {
    // The default of 77 keeps a missing value apart from a stored 0, which several tests expect
    // after a stop.
    return common::RegReadDword(reg::HKEY_LOCAL_MACHINE, config::LiveKeyPath(config::ConfigKey::kStatus).c_str(), name, 77);
  }
  uint32_t Statistic(const char16_t* name) {
    return common::RegReadDwordOrZero(reg::HKEY_LOCAL_MACHINE, report::kStatisticsKey, name);
  }
  // Events - the engine's events, oldest first: "id text".
  std::vector<std::string> Events() {
    std::vector<platform::eventlog::EventRecord> records;
    EXPECT_EQ(platform::eventlog::ReadEvents({{"Drelm Disclaimer"}, 0}, &records), 0u);
    std::vector<std::string> events;
    // ReadEvents gives the newest record first, so walking backwards puts the events in the order
    // they were written.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
      char id[16];
      std::snprintf(id, sizeof id, "%08X", it->event_id);
      if (it->event_id == 0x800003FEu || it->event_id == 0xC00003FDu) continue;  // the loader's
      // Only the first insertion string is kept: the source name for start and stop events, the
      // earlier run count for 800004D4.
      events.push_back(std::string(id) + " " + (it->strings.empty() ? "" : it->strings[0]));
    }
    return events;
  }
};

TEST_F(EngineStartTest, PausedEngineRegistersItsSourceAndDoesNothingElse) {
  SetNumber(u"", u"Status", 1);
  SetNumber(u"Status", u"Overall run count", 3);
  StartEngine("host banner", nullptr);
  EXPECT_EQ(EngineStatus(), 1u);
  EXPECT_FALSE(EngineStopped());
  EXPECT_THAT(Events(), IsEmpty());
  EXPECT_THAT(FilesIn(logs_), IsEmpty());
  // A paused start does not count as a run, so the 3 set above is unchanged.
  EXPECT_EQ(Status(u"Overall run count"), 3u);
  EXPECT_EQ(Statistic(u"Disclaimer run count"), 0u);
  EXPECT_EQ(platform::eventlog::EventMessageFiles("Drelm Disclaimer"),
            std::vector<std::filesystem::path>{std::string(kCatalogue)});
  EXPECT_EQ(StopEngine(), 1);
  // The stop resets the count even though the paused engine never raised it.
  EXPECT_EQ(Status(u"Overall run count"), 0u);
  EXPECT_THAT(Events(), IsEmpty());
}

TEST_F(EngineStartTest, CleanStartAndStopCountOnceAndReset) {
  SetNumber(u"", u"Status", 2);
  StartEngine("host banner", nullptr);
  StartEngine("agent banner", nullptr);  // the agent's start in the same process
  // Two starts in one process count as one run; otherwise the second would look like a start after
  // an unclean stop.
  EXPECT_EQ(Status(u"Overall run count"), 1u);
  EXPECT_EQ(Statistic(u"Disclaimer run count"), 1u);
  EXPECT_NE(Status(u"Disclaimer up time"), 0u);
  // The second start is not counted, yet its banner still reaches the log.
  EXPECT_THAT(LogText(), ::testing::HasSubstr("agent banner"));
  EXPECT_EQ(StopEngine(), 1);
  EXPECT_EQ(Status(u"Overall run count"), 0u);
  EXPECT_EQ(Status(u"Disclaimer up time"), 0u);
  // One start and one stop event, although StartEngine was called twice.
  EXPECT_THAT(Events(), ElementsAre("400003F2 Drelm Disclaimer", "400003F3 Drelm Disclaimer"));
  // A new start after the clean stop is the first again.
  StartEngine(nullptr, nullptr);
  EXPECT_EQ(Status(u"Overall run count"), 1u);
  // Unlike the overall run count, this statistic survives the stop and keeps adding up.
  EXPECT_EQ(Statistic(u"Disclaimer run count"), 2u);
}

// Starts after unclean stops: the count left by earlier runs, and what the start reports.
struct UncleanCase {
  const char* name;
  // The count as the start finds it; the test expects one more afterwards, and this number itself
  // as the text of event 800004D4.
  uint32_t previousRuns;
  // 0 lets the stopped-state mail go out and 1 holds it back; the event is written either way.
  uint32_t stoppedStatus;
  const char16_t* adminEmail;
  // The complete list in order, so an extra event fails the case too.
  std::vector<std::string> events;
  bool stopped;
  bool mailed;
};

class UncleanStartTest : public EngineStartTest,
                         public ::testing::WithParamInterface<UncleanCase> {};

TEST_P(UncleanStartTest, CountsAndReports) {
  const UncleanCase& c = GetParam();
  SetNumber(u"", u"Status", 3);
  SetNumber(u"Status", u"Overall run count", c.previousRuns);
  SetNumber(u"Settings", u"Stopped status", c.stoppedStatus);
  SetText(u"Settings", u"Admin e-mail", c.adminEmail);
  StartEngine(nullptr, nullptr);
  EXPECT_EQ(Status(u"Overall run count"), c.previousRuns + 1);
  EXPECT_EQ(Events(), c.events);
  if (c.stopped) {
    EXPECT_TRUE(EngineStopped());
  }
  // The stopped state still loads the settings and writes the up time.
  EXPECT_NE(Status(u"Disclaimer up time"), 0u);
  const auto mails = mails_->Taken();
  if (!c.mailed) {
    EXPECT_THAT(mails, IsEmpty());
    return;
  }
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].to, "admin@example.com");
  // A search limited to position 0 tests for a prefix, which leaves the host part after the @
  // open.
  EXPECT_EQ(mails[0].from.rfind("zoredudurorozero@", 0), 0u);
  EXPECT_EQ(mails[0].subject, "Drelm Disclaimer Monitor");
  EXPECT_EQ(mails[0].textBody, kStoppedStateMailText);
}

// The cases sit on both sides of the limit: 3 earlier runs make this the fourth start, which only
// warns, while 4 make it the fifth, which enters the stopped state. The last two reach that state
// as well but send no mail, one because of the setting and one because there is no address.
INSTANTIATE_TEST_SUITE_P(
    Starts, UncleanStartTest,
    ::testing::Values(
        UncleanCase{"SecondStart", 1, 0, u"admin@example.com",
                    {"400003F2 Drelm Disclaimer", "800004D4 1"}, false, false},
        UncleanCase{"FourthStart", 3, 0, u"admin@example.com",
                    {"400003F2 Drelm Disclaimer", "800004D4 3"}, false, false},
        UncleanCase{"FifthStartMails", 4, 0, u"admin@example.com",
                    {"400003F2 Drelm Disclaimer", "800004D4 4", "C00004D5 Drelm Disclaimer"},
                    true, true},
        UncleanCase{"FifthStartStoppedStatusOff", 4, 1, u"admin@example.com",
                    {"400003F2 Drelm Disclaimer", "800004D4 4", "C00004D5 Drelm Disclaimer"},
                    true, false},
        UncleanCase{"FifthStartNoAddress", 4, 0, u"",
                    {"400003F2 Drelm Disclaimer", "800004D4 4", "C00004D5 Drelm Disclaimer"},
                    true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineStartTest, EventSourceRegistrationResults) {
  EXPECT_EQ(InstallEventLogSource(u"/opt/corvane.events", u"Drelm Test"), 0u);
  EXPECT_EQ(platform::eventlog::EventMessageFiles("Drelm Test"),
            std::vector<std::filesystem::path>{"/opt/corvane.events"});
  // A backslash separates registry keys, so a source name containing one is refused with result 1.
  EXPECT_EQ(InstallEventLogSource(u"/opt/corvane.events", u"Bad\\Source"), 1u);
}

}  // namespace
}  // namespace drelm::engine::core
