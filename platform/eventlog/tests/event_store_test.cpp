// The event store: what a report stores and a read returns, the limits of a report, retention,
// where the store lives, and the lines of the syslog mirror.
#include "platform/eventlog/event_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>

#include "event_log_fixture.h"
#include "platform/eventlog/event_mirror.h"

namespace drelm::platform::eventlog {
namespace {

using testing::EventLogTest;

EventReport Report(std::string source, uint32_t id, std::vector<std::string> strings = {},
                   uint16_t type = kEventInformation) {
  EventReport r;
  r.source = std::move(source);
  r.event_id = id;
  r.type = type;
  r.strings = std::move(strings);
  return r;
}

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST_F(EventLogTest, ReadsBackNewestFirstWithEveryField) {
  const int64_t before = Now();
  EventReport first = Report("HARNWICK", 1, {"HARNWICK has started."}, kEventInformation);
  first.category = 7;
  ASSERT_EQ(ReportEvent(first), 0u);
  ASSERT_EQ(ReportEvent(Report("Drelm Disclaimer", 0xC00004BE, {"", "Grüße ✓", "a\tb\r\nc"},
                               kEventError)),
            0u);
  ASSERT_EQ(ReportEvent(Report("Drelm Disclaimer", 0x800004D1, {}, kEventWarning)), 0u);
  const int64_t after = Now();

  auto records = ReadAll();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].event_id, 0x800004D1u);
  EXPECT_EQ(records[0].type, kEventWarning);
  EXPECT_TRUE(records[0].strings.empty());
  EXPECT_EQ(records[1].event_id, 0xC00004BEu);
  EXPECT_EQ(records[1].strings, (std::vector<std::string>{"", "Grüße ✓", "a\tb\r\nc"}));
  const EventRecord& r = records[2];
  EXPECT_EQ(r.source, "HARNWICK");
  EXPECT_EQ(r.event_id, 1u);
  EXPECT_EQ(r.type, kEventInformation);
  EXPECT_EQ(r.category, 7);
  EXPECT_EQ(r.strings, std::vector<std::string>{"HARNWICK has started."});
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  EXPECT_EQ(r.computer, host);
  EXPECT_GE(r.time_generated, before);
  EXPECT_LE(r.time_written, after);
  EXPECT_LE(r.time_generated, r.time_written);
  EXPECT_GT(records[0].record_number, records[1].record_number);
  EXPECT_GT(records[1].record_number, records[2].record_number);
}

TEST_F(EventLogTest, SourceFilterAndLimit) {
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(ReportEvent(Report("HARNWICK", 100 + i)), 0u);
    ASSERT_EQ(ReportEvent(Report("Drelm Disclaimer", 200 + i)), 0u);
    ASSERT_EQ(ReportEvent(Report("Other", 300 + i)), 0u);
  }
  struct Case {
    const char* name;
    EventQuery query;
    std::vector<uint32_t> ids;
  };
  const Case cases[] = {
      {"one source, any case", {{"harnwick"}, 0}, {104, 103, 102, 101, 100}},
      {"two sources, limited", {{"HARNWICK", "DRELM DISCLAIMER"}, 3}, {204, 104, 203}},
      {"all sources, limited", {{}, 2}, {304, 204}},
      {"unknown source", {{"Nobody"}, 0}, {}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> ids;
    for (const EventRecord& r : ReadAll(c.query)) ids.push_back(r.event_id);
    EXPECT_EQ(ids, c.ids) << c.name;
  }
}

TEST_F(EventLogTest, RefusesReportsBeyondTheLimits) {
  struct Case {
    const char* name;
    EventReport report;
    uint32_t result;
  };
  const Case cases[] = {
      {"empty source", Report("", 1), 87},
      {"source with a backslash", Report("a\\b", 1), 87},
      {"source of 257 bytes", Report(std::string(257, 's'), 1), 87},
      {"source of 256 bytes", Report(std::string(256, 's'), 1), 0},
      {"256 strings", Report("S", 1, std::vector<std::string>(256, "x")), 87},
      {"255 strings", Report("S", 1, std::vector<std::string>(255, "x")), 0},
      {"strings over 64 KiB", Report("S", 1, {std::string(40000, 'a'), std::string(30000, 'b')}), 87},
      {"strings of 64 KiB", Report("S", 1, {std::string(kMaxInsertionBytes - 1, 'a')}), 0},
  };
  size_t stored = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(ReportEvent(c.report), c.result) << c.name;
    if (c.result == 0) ++stored;
  }
  EXPECT_EQ(ReadAll().size(), stored);
}

TEST_F(EventLogTest, RetentionKeepsTheNewest) {
  size_t previous = SetEventRetention(10);
  for (uint32_t i = 1; i <= 25; ++i) ASSERT_EQ(ReportEvent(Report("S", i)), 0u);
  SetEventRetention(previous);
  auto records = ReadAll();
  ASSERT_EQ(records.size(), 10u);
  for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].event_id, 25 - i);
  // A larger cap keeps what is there and stores on.
  ASSERT_EQ(ReportEvent(Report("S", 26)), 0u);
  EXPECT_EQ(ReadAll().size(), 11u);
}

TEST_F(EventLogTest, DefaultStoreFollowsDrelmRoot) {
  EventStoreUseFile({});
  const char* saved = std::getenv("DRELM_ROOT");
  std::string saved_value = saved ? saved : "";
  ::setenv("DRELM_ROOT", dir_.c_str(), 1);
  const auto expected = dir_ / "var/lib/drelm/events.db";
  EXPECT_EQ(EventStorePath(), expected);
  EXPECT_EQ(ReportEvent(Report("S", 1)), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(expected.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(ReadAll().size(), 1u);
  if (saved) ::setenv("DRELM_ROOT", saved_value.c_str(), 1);
  else ::unsetenv("DRELM_ROOT");
}

TEST(EventMirror, LinesAndLevels) {
  struct Case {
    const char* name;
    EventReport report;
    std::string line;
  };
  EventReport formatted = Report("Drelm Disclaimer", 0x400003F2, {"Drelm Disclaimer"});
  formatted.text = "The Drelm Disclaimer message system was loaded.\r\n";
  const Case cases[] = {
      {"formatted text, line break dropped", formatted,
       "Drelm Disclaimer event 0x400003F2: The Drelm Disclaimer message system was loaded."},
      {"strings joined", Report("HARNWICK", 2, {"a", "b\nc"}),
       "HARNWICK event 0x00000002: a | b c"},
      {"no data", Report("S", 0xC0000132), "S event 0xC0000132: [No data]"},
  };
  for (const Case& c : cases) EXPECT_EQ(EventMirrorLine(c.report), c.line) << c.name;

  // A long line is cut at a character boundary and marked.
  // "S event 0x00000001: " is 20 bytes; the cut at 2045 would split the first "é".
  std::string line =
      EventMirrorLine(Report("S", 1, {std::string(kMaxMirrorLineBytes - 24, 'x') + "éééé"}));
  EXPECT_EQ(line, "S event 0x00000001: " + std::string(kMaxMirrorLineBytes - 24, 'x') + "...");

  EXPECT_EQ(EventMirrorLevel(kEventError), LOG_ERR);
  EXPECT_EQ(EventMirrorLevel(kEventWarning), LOG_WARNING);
  EXPECT_EQ(EventMirrorLevel(kEventInformation), LOG_INFO);
  EXPECT_EQ(EventMirrorLevel(kEventSuccess), LOG_NOTICE);
}

}  // namespace
}  // namespace drelm::platform::eventlog
