// Event reports and reads as the programs use them: messages formatted from the source's
// catalogue (a missing insert stays literal), the service framework's reports with their types,
// the error report's text, and console mode, which reports nothing.
#include "common/log/event_log.h"

#include <gtest/gtest.h>

#include "common/service/service_events.h"
#include "common/service/service_messages.h"
#include "platform/eventlog/tests/event_log_fixture.h"
#include "platform/text/last_error.h"

namespace drelm::common {
namespace {

namespace el = platform::eventlog;

class EventReportTest : public el::testing::EventLogTest {
 protected:
  void SetUp() override {
    EventLogTest::SetUp();
    // Each catalogue line is an id in hexadecimal without a prefix, a tab and the text; "#" starts
    // a comment. In a text "%r%n" stands for a carriage return and line feed. The last entry has
    // an insert format that cannot be carried out, for the failure case.
    auto catalogue = WriteFile("service.events",
                               "# test catalogue\n"
                               "1\t%1%r%n\n"
                               "400003F2\tThe %1 message system was loaded.\n"
                               "C00004C5\tFailed to send the %1 message (%2).%r%nSend the file '%3'.\n"
                               "C0000001\tBad suffix %1!q!\n");
    ASSERT_EQ(InstallEventSource(catalogue.string(), "HARNWICK"), 0u);
  }
  // Console mode outlasts a single test, so it is switched off here even when a failed assertion
  // ends a test early.
  void TearDown() override {
    SetConsoleMode(false);
    EventLogTest::TearDown();
  }
};

// With only "admin" given for 0xC00004C5, "%1" is replaced while "%2" and "%3" stay as written. A
// failure gives nullopt, which a caller can tell apart from an empty text.
TEST_F(EventReportTest, FormatsFromTheSourceCatalogue) {
  struct Case {
    const char* name;
    uint32_t id;
    std::vector<std::string> strings;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"one insert", 0x400003F2, {"Drelm Disclaimer"}, "The Drelm Disclaimer message system was loaded."},
      {"missing inserts stay literal", 0xC00004C5, {"admin"},
       "Failed to send the admin message (%2).\r\nSend the file '%3'."},
      {"no strings at all", 0x400003F2, {}, "The %1 message system was loaded."},
      {"strings beyond the inserts are ignored", 1, {"a", "b"}, "a\r\n"},
      {"no text for the id", 0x12345, {"x"}, std::nullopt},
      {"a text that does not format", 0xC0000001, {"x"}, std::nullopt},
  };
  // The source was installed as "HARNWICK" and is looked up in lower case, so the match must
  // ignore case.
  for (const Case& c : cases) EXPECT_EQ(FormatEventText("harnwick", c.id, c.strings), c.text) << c.name;
  EXPECT_EQ(FormatEventText("Unregistered", 1, {"x"}), std::nullopt);
}

TEST_F(EventReportTest, ReadsEntriesWithTheirTexts) {
  ASSERT_EQ(ReportEventLogEntry(u"HARNWICK", el::kEventInformation, 0x400003F2, {u"Drelm Disclaimer"}), 0u);
  ASSERT_EQ(ReportEventLogEntry("HARNWICK", el::kEventError, 0xC00004C5, {"admin", "80004005"}), 0u);
  // Neither an id without a text nor, in the next report, a source without a catalogue stops the
  // event from being stored; only its message is missing when it is read back.
  ASSERT_EQ(ReportEventLogEntry("HARNWICK", el::kEventError, 0x777, {"x"}), 0u);
  ASSERT_EQ(ReportEventLogEntry("Unregistered", el::kEventWarning, 0x400003F2, {"x"}), 0u);

  std::vector<EventLogEntry> entries;
  ASSERT_EQ(ReadEventLogEntries({}, &entries), 0u);
  ASSERT_EQ(entries.size(), 4u);
  // Entries come newest first, so index 0 is the last report and index 3 the first.
  EXPECT_EQ(entries[0].record.source, "Unregistered");
  EXPECT_FALSE(entries[0].formatted);
  EXPECT_EQ(entries[0].text, "");
  EXPECT_FALSE(entries[1].formatted) << "an id without a text";
  EXPECT_TRUE(entries[2].formatted);
  EXPECT_EQ(entries[2].text, "Failed to send the admin message (80004005).\r\nSend the file '%3'.");
  EXPECT_EQ(entries[3].text, "The Drelm Disclaimer message system was loaded.");

  // The source filter applies before the limit of 1: the newest event overall belongs to
  // "Unregistered", so the result is the newest one of HARNWICK, 0x777. The vector's earlier four
  // entries are replaced, not added to.
  ASSERT_EQ(ReadEventLogEntries({{"harnwick"}, 1}, &entries), 0u);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].record.event_id, 0x777u);
}

// kEventTypeFromId takes the type from the top two bits of the id: 0x800004D1 >> 30 is 2, a
// warning, and 0xE0000001 >> 30 is 3, as the shift drops the customer bit. A type given outright
// wins over the id, so 0xC0000066 can be stored as a warning.
TEST_F(EventReportTest, ServiceEventTypes) {
  struct Case {
    uint32_t id;
    uint16_t type;
    uint16_t stored;
  };
  const Case cases[] = {
      {0xC0000132, kEventTypeFromId, el::kEventError},
      {0x800004D1, kEventTypeFromId, el::kEventWarning},
      {0x400003F2, kEventTypeFromId, el::kEventInformation},
      {0x00000064, kEventTypeFromId, el::kEventSuccess},
      {0xE0000001, kEventTypeFromId, el::kEventError},  // customer bit set: still an error
      {0x00000001, el::kEventInformation, el::kEventInformation},
      {0xC0000066, el::kEventWarning, el::kEventWarning},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(ReportServiceEventA("text", c.id, c.type, "HARNWICK"), 0u);
    std::vector<el::EventRecord> records;
    // Events pile up over the loop; the limit of 1 picks the one just reported.
    ASSERT_EQ(el::ReadEvents({{}, 1}, &records), 0u);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, c.stored) << std::hex << c.id;
    EXPECT_EQ(records[0].strings, std::vector<std::string>{"text"});
  }
}

TEST_F(EventReportTest, ServiceErrorCarriesTheLastError) {
  // The report reads the thread's last error, so it has to be set right before the call.
  platform::text::SetLastError(5);
  ASSERT_EQ(ReportServiceError(u"Failed to open the service", 0xC0000066, u"HARNWICK"), 0u);
  platform::text::SetLastError(0xFFFFFFFF);
  ASSERT_EQ(ReportServiceError("Failed", 0x1, "HARNWICK"), 0u);
  std::vector<el::EventRecord> records;
  ASSERT_EQ(el::ReadEvents({}, &records), 0u);
  ASSERT_EQ(records.size(), 2u);
  // The code is printed as a signed number, which turns 0xFFFFFFFF into -1.
  EXPECT_EQ(records[0].strings, std::vector<std::string>{"Failed (error: -1)"});
  // An error report is stored as an error whatever its id says; the severity bits of 0x1 would
  // call for success.
  EXPECT_EQ(records[0].type, el::kEventError);
  EXPECT_EQ(records[1].strings, std::vector<std::string>{"Failed to open the service (error: 5)"});
}

TEST_F(EventReportTest, ConsoleModeReportsNothing) {
  std::vector<uint32_t> reported;
  // The reporter holds a reference to the local vector, so it is removed again before the test
  // ends.
  SetServiceEventReporter([&](uint32_t id, const std::string&) { reported.push_back(id); });
  SetConsoleMode(true);
  // Suppressed reports still return 0, so callers cannot tell them from stored ones. Neither the
  // store nor the reporter may see them.
  EXPECT_EQ(ReportServiceEventA("a", 1, kEventTypeFromId, "HARNWICK"), 0u);
  EXPECT_EQ(ReportServiceEvent(u"b", 2, el::kEventInformation, u"HARNWICK"), 0u);
  EXPECT_EQ(ReportServiceError("c", 0xC0000067, "HARNWICK"), 0u);
  ReportFrameworkEvent(0xC0000132, "d");
  SetServiceEventReporter(nullptr);
  std::vector<el::EventRecord> records;
  ASSERT_EQ(el::ReadEvents({}, &records), 0u);
  EXPECT_TRUE(records.empty());
  EXPECT_TRUE(reported.empty());

  SetConsoleMode(false);
  EXPECT_EQ(ReportServiceEventA("a", 1, kEventTypeFromId, "HARNWICK"), 0u);
  ASSERT_EQ(el::ReadEvents({}, &records), 0u);
  // Exactly one event shows that reporting works again and that nothing suppressed earlier was
  // kept for later.
  EXPECT_EQ(records.size(), 1u);
}

}  // namespace
}  // namespace drelm::common
