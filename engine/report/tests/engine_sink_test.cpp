// The engine's InsertSink: what the insertion module and the other engine modules hand it
// reaches the engine log, the event log and the dump folder.
#include "engine/report/engine_sink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/log/event_log.h"
#include "engine/report/engine_events.h"
#include "engine/report/tests/report_fixture.h"

namespace drelm::engine::report {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Sends one call of each kind through the shared sink and follows it to where it ends. Log lines
// pass the engine's threshold, an event goes to both the event store and the log, and a body
// becomes a dump file whose label is logged. The dump level is set before OpenLog, which loads it.
class EngineSinkTest : public testing::ReportTest {};

TEST_F(EngineSinkTest, LogsReportsAndDumps) {
  SetNumber(u"Settings", u"Message dump level", 1);
  OpenLog();
  insert::InsertSink& sink = TheEngineSink();
  // The text is passed as data, so its "%" must reach the log unchanged.
  sink.LogMsg(2, u"Added the HTML disclaimer (100% done)");
  sink.LogMsg(3, u"a detail line above the threshold");
  sink.ReportEvent(insert::kBodyPartFailureEvent, kEventTypeWarning, u"Failed to fix the HTML code");
  sink.DumpBody(u"<p>body</p>", u"Body before the disclaimer");
  const std::string log = LogText();
  EXPECT_THAT(log, HasSubstr(": Added the HTML disclaimer (100% done)\n"));
  EXPECT_THAT(log, Not(HasSubstr("a detail line")));
  EXPECT_THAT(log, HasSubstr(": Mail body error: Failed to fix the HTML code.\n"));
  EXPECT_THAT(log, HasSubstr(": Body before the disclaimer\n"));
  std::vector<common::EventLogEntry> events;
  ASSERT_EQ(common::ReadEventLogEntries({{"Drelm Disclaimer"}, 0}, &events), 0u);
  // Neither log lines nor the dump add an event.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].record.event_id, insert::kBodyPartFailureEvent);
  size_t dumps = 0;
  // The log file lies in the same folder, so dumps are picked out by extension; each match adds 1.
  for (const std::string& name : FilesIn(logs_)) dumps += name.find(".dmc") != std::string::npos;
  EXPECT_EQ(dumps, 1u);
}

}  // namespace
}  // namespace drelm::engine::report
