// Engine events: reports read back through the event store with their texts formatted from
// the installed catalogue file, the type filters, the log lines, and the catalogue and the
// compiled table holding the same texts.
#include "engine/report/engine_events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/log/event_log.h"
#include "engine/report/engine_log.h"
#include "engine/report/engine_messages.h"
#include "engine/report/log_settings.h"
#include "engine/report/tests/report_fixture.h"
#include "platform/eventlog/event_catalogue.h"
#include "platform/text/utf.h"

namespace drelm::engine::report {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Drives the engine's reporting calls and checks both places a report can land: the event store,
// read back as formatted texts, and the engine log file. The fixture registers the catalogue at
// this path before each of its tests, since stored events hold only an id and inserts and need it
// to become text. Filter settings are shared by the process and count only once loaded or
// published, so a test writes registry values first and then calls OpenLog or LoadLogSettings. The
// last test needs no fixture: it compares the catalogue file with the table compiled into the
// engine.
constexpr char kCatalogue[] = DRELM_BINARY_DIR "/corvane.events";

class EngineEventsTest : public testing::ReportTest {
 protected:
  // A failed ASSERT here makes the test body be skipped, so no test runs against texts that were
  // not registered.
  void SetUp() override {
    ReportTest::SetUp();
    ASSERT_EQ(RegisterEngineEventSource(platform::text::Utf8ToUtf16(kCatalogue)), 0u);
  }
  // Entries come back newest first, which is why a caller that wants the order of reporting walks
  // them backwards. A failed read marks the test as failed but still returns what was collected.
  std::vector<common::EventLogEntry> Read() {
    std::vector<common::EventLogEntry> entries;
    EXPECT_EQ(common::ReadEventLogEntries({{"Drelm Disclaimer"}, 0}, &entries), 0u);
    return entries;
  }
};

TEST_F(EngineEventsTest, ReportsReadBackWithCatalogueTexts) {
  SetNumber(u"Settings", u"Log errors", 1);  // silences error events (not the direct reports)
  OpenLog();
  // The number of strings picks the call: none goes to ReportEngineEventNoText, one to
  // ReportEngineEvent, and two or more straight to ReportEventLogEntry.
  struct Case {
    const char* name;
    uint32_t id;
    uint16_t type;
    std::vector<std::u16string> strings;  // more than one: a direct report
    const char* message;                  // null: not in the event log
  };
  const Case cases[] = {
      {"one insert", 0x400003F2, kEventTypeSuccess, {u"Drelm Disclaimer"},
       "The Drelm Disclaimer message system was loaded."},
      {"general warning", 0x800003FE, kEventTypeWarning, {u"Drelm Disclaimer is NOT enabled"},
       "Drelm Disclaimer is NOT enabled"},
      {"line breaks", 0x800004D1, kEventTypeWarning, {},
       "Kest message monitor has timed out.\r\rPlease check the disclaimer logs for more details."},
      {"silenced error", 0xC00004B1, kEventTypeError, {u"subject"}, nullptr},
      {"direct report, all inserts", 0xC000006A, kEventTypeError, {u"C0000005", u"host"},
       "Unhandled exception caught (C0000005) on the system host.\r\rPlease check the "
       "disclaimer logs for more details."},
      {"direct report, a missing insert stays literal", 0xC000006D, kEventTypeError,
       {u"/var/log/x", u""}, nullptr},
      {"inserts are not formats", 0x800004B2, kEventTypeWarning, {u"%s %n %2 100%"},
       "Mail body error: %s %n %2 100%."},
  };
  for (const Case& c : cases) {
    if (c.strings.size() > 1) {
      std::vector<std::u16string> strings = c.strings;
      // The empty second string only steers the case into this branch. Once removed, one insert is
      // left for a text with two places, so "%2" has nothing to take and stays in the message as
      // written.
      if (strings.back().empty()) strings.pop_back();
      // This call bypasses the engine's filter and its log file: two error events are stored
      // although error events are silenced, and neither leaves a log line.
      ASSERT_EQ(ReportEventLogEntry(kEngineEventSource, c.type, c.id, strings), 0u) << c.name;
    } else if (c.strings.empty()) {
      ReportEngineEventNoText(c.id, c.type);
    } else {
      ReportEngineEvent(c.id, c.type, c.strings[0]);
    }
  }
  const auto entries = Read();
  std::vector<std::string> messages;
  // Reversed to oldest first, so the texts line up with the order of the cases.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) messages.push_back(it->text);
  // Seven reports give six texts: the silenced error is the one left out. The "%s %n %2 100%"
  // insert comes back unchanged, which shows that an inserted text is not searched for further
  // inserts.
  EXPECT_THAT(messages,
              ::testing::ElementsAre(
                  "The Drelm Disclaimer message system was loaded.",
                  "Drelm Disclaimer is NOT enabled",
                  "Kest message monitor has timed out.\r\rPlease check the disclaimer logs for "
                  "more details.",
                  "Unhandled exception caught (C0000005) on the system host.\r\rPlease check the "
                  "disclaimer logs for more details.",
                  "Failed to create the log directory '/var/log/x' (error %2).",
                  "Mail body error: %s %n %2 100%."));
  // Every engine report is in the log, the silenced one included; direct reports are not.
  const std::string log = LogText();
  EXPECT_THAT(log, HasSubstr(": An error occurred processing the message 'subject'.\n"));
  EXPECT_THAT(log, HasSubstr(": Mail body error: %s %n %2 100%.\n"));
  EXPECT_THAT(log, Not(HasSubstr("Unhandled exception caught")));
}

TEST_F(EngineEventsTest, FiltersByType) {
  // Pairs each setting with the event type it governs. The leading hex digit of an id follows the
  // usual severity bits: C for error, 8 for warning, 4 for information.
  struct Case {
    const char* setting;
    uint16_t type;
    uint32_t id;
  };
  const Case cases[] = {{"Log errors", kEventTypeError, 0xC00003FD},
                        {"Log warnings", kEventTypeWarning, 0x800003FE},
                        {"Log messages", kEventTypeInformation, 0x400003FC}};
  for (const Case& c : cases) {
    for (uint32_t value : {0u, 1u}) {
      // All three switches go back to 0 first, so a missing event can only be due to the one set
      // next. The value works as "silence": 0 lets the event through and 1 holds it back.
      SetNumber(u"Settings", u"Log errors", 0);
      SetNumber(u"Settings", u"Log warnings", 0);
      SetNumber(u"Settings", u"Log messages", 0);
      SetNumber(u"Settings", platform::text::Utf8ToUtf16(c.setting).c_str(), value);
      ASSERT_TRUE(LoadLogSettings());
      // The store keeps the events of earlier rounds, so the check is on the growth across one
      // report and not on the total.
      const size_t before = Read().size();
      ReportEngineEvent(c.id, c.type, u"text");
      EXPECT_EQ(Read().size() - before, value == 0 ? 1u : 0u) << c.setting << " " << value;
    }
  }
  // Success events pass every filter; information events are silenced by default.
  PublishLogSettings(LogSettings{});
  size_t before = Read().size();
  ReportEngineEvent(0x400003F3, kEventTypeSuccess, u"Drelm Disclaimer");
  ReportEngineEvent(0x400003FC, kEventTypeInformation, u"quiet");
  // Two reports, one new entry: the success event is stored and the information event is not.
  EXPECT_EQ(Read().size() - before, 1u);
}

// An id without a text must still leave a readable line, so the log falls back to the id in hex
// followed by the text, or by "[No data]" when none was given.
TEST_F(EngineEventsTest, LogLinesOfUnknownIdsAndNumbers) {
  OpenLog();
  ReportEngineEvent(0x12345678, kEventTypeWarning, u"some text");
  ReportEngineEventNoText(0x12345679, kEventTypeWarning);
  // The two numeric calls differ in how the insert is written: 4 appears as "4" in decimal,
  // 0x80004005 as "80004005" in hex without a prefix.
  ReportEngineEventNumber(0x800004D4, kEventTypeWarning, 4);
  ReportEngineEventHex(0xC00004D0, kEventTypeError, 0x80004005u);
  const std::string log = LogText();
  EXPECT_THAT(log, HasSubstr(": 12345678: some text\n"));
  EXPECT_THAT(log, HasSubstr(": 12345679: [No data]\n"));
  EXPECT_THAT(log, HasSubstr(": Recovering from improper shutdown (4).\n"));
  EXPECT_THAT(log, HasSubstr(": The message has failed to save with the disclaimer 80004005.\n"));
}

TEST(EngineMessages, CatalogueAndCompiledTableAgree) {
  platform::eventlog::EventCatalogue catalogue;
  ASSERT_EQ(platform::eventlog::EventCatalogue::Load(kCatalogue, &catalogue), 0u);
  const common::StringTable& table = EngineMessageTable();
  // With equal sizes, looking up each table id in the catalogue is enough to show that neither
  // side has an extra message, as long as the table's ids are distinct.
  EXPECT_EQ(catalogue.Size(), table.count);
  // The pinned count has to be changed together with the catalogue and the table when a message is
  // added or removed.
  EXPECT_EQ(table.count, 51u);
  for (size_t i = 0; i < table.count; ++i) {
    const std::string* text = catalogue.Find(table.entries[i].id);
    ASSERT_NE(text, nullptr) << std::hex << table.entries[i].id;
    // Built from pointer and length, so the comparison covers exactly the stored bytes and does
    // not rely on a terminator.
    EXPECT_EQ(*text, std::string(table.entries[i].utf8, table.entries[i].bytes));
  }
  // Two inserts for a text with three places: the first two are filled and '%3' stays literal. An
  // unknown id gives no value at all, which callers can tell from an empty text.
  EXPECT_EQ(FormatEngineMessage(0xC00004C5, {u"admin", u"80004005"}),
            u"Failed to send the admin message (80004005).\rPlease send the file '%3' to "
            u"support@drelm.example.");
  EXPECT_EQ(FormatEngineMessage(0x1, {u"x"}), std::nullopt);
}

}  // namespace
}  // namespace drelm::engine::report
