// events_view_e2e_test.cpp - the events folder over the events the real service and the real
// engine report, formatted from their catalogues, newest first, a page at a time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/log/event_log.h"
#include "common/service/service_events.h"
#include "console/core/events_view.h"
#include "harnwick_fixture.h"
#include "platform/eventlog/event_source.h"
#include "platform/text/utf.h"
#include "transfer_fixture.h"

namespace drelm::console {
namespace {

using service::testing::RunShell;
using testing::ConsoleTransferTest;

std::string U8(const std::u16string& text) { return platform::text::Utf16ToUtf8(text); }

// Both tests need the engine's message catalogue on disk and registered, since the folder formats
// each record's text from it. Without it the exact text comparisons below could not hold.
class EventsViewTest : public ConsoleTransferTest {
 protected:
  void SetUp() override {
    ConsoleTransferTest::SetUp();
    // The engine's catalogue where the installer puts it, registered as the engine registers it.
    const std::filesystem::path installed = std::string(std::getenv("DRELM_ROOT")) + "/usr/lib/drelm/corvane.events";
    // copy_file does not create missing folders, so the parent has to exist first. An existing
    // folder is no error here.
    std::filesystem::create_directories(installed.parent_path());
    // Without overwrite_existing, copy_file fails when the target is already there, as it may be
    // when a second test runs in the same root.
    std::filesystem::copy_file(DRELM_BINARY_DIR "/corvane.events", installed,
                               std::filesystem::copy_options::overwrite_existing);
    // The path is passed with %DRELM_ROOT% unexpanded; only the copy above used the real folder.
    ASSERT_EQ(platform::eventlog::InstallEventSource(u"%DRELM_ROOT%/usr/lib/drelm/corvane.events",
                                                     u"Drelm Disclaimer"),
              0u);
    // This names the folder that holds the catalogue, not the catalogue itself.
    testing::SetText(kProductKey, u"Installation path", installed.parent_path().c_str());
  }
};

TEST_F(EventsViewTest, EngineAndServiceEventsNewestFirstWithTheirTexts) {
  // The engine's start, with its information events on ("Log messages" 0).
  const std::string file = std::string(std::getenv("DRELM_ROOT")) + "/one.eml";
  std::ofstream(file) << "From: a@example.com\r\nTo: x@example.org\r\nSubject: one\r\n\r\nHello\r\n";
  // "Log messages" is written after the first run, so the second run is the one that starts with
  // it at 0. The write after the second run only repeats the value.
  for (const char* options : {" --default-config", ""}) {
    int status = 0;
    const std::string output = RunShell(std::string(CORVANE_RUN_PROGRAM) + options +
                                            " --from a@example.com --to x@example.org --out /dev/null " + file,
                                        &status);
    ASSERT_EQ(status, 0) << output;
    testing::SetDword(std::u16string(kProductKey) + u"\\Settings", u"Log messages", 0);
  }
  // The service's start, as its program reports it when it runs as the service.
  ASSERT_EQ(common::ReportServiceEventA("Drelm Disclaimer Com has started.", 1, 4, kServiceEventSourceName), 0u);
  // A record well past 1 KB, one whose text lacks its second insert, one of another source.
  const std::string long_subject(3000, 'S');
  ASSERT_EQ(common::ReportEventLogEntry(kEngineEventSourceName, 1, 0xC00004B1u, {"<b>" + long_subject + "</b>"}), 0u);
  ASSERT_EQ(common::ReportEventLogEntry(kEngineEventSourceName, 1, 0xC000006Du, {"/var/log/x"}), 0u);
  ASSERT_EQ(common::ReportEventLogEntry("Another program", 4, 1, {"not ours"}), 0u);

  CEventsFolder folder(module_);
  (void)folder.OnShow(host_, true, 0);
  // Four records are certain: the engine's start, the service's start and the two errors. The
  // engine runs may log more, so this is a lower bound.
  ASSERT_GE(folder.GetChildCount(), 4);
  auto event = [&](int i) { return static_cast<CEvent*>(folder.GetChild(i)); };
  // The "Another program" record was reported last, yet row 0 is the one before it, so foreign
  // records are left out and take no row.
  EXPECT_EQ(event(0)->Entry().text, "Failed to create the log directory '/var/log/x' (error %2).")
      << "a missing insert stays as it is";
  EXPECT_EQ(event(1)->Entry().text, "An error occurred processing the message '<b>" + long_subject + "</b>'.")
      << "a long record is read and shown whole";
  EXPECT_EQ(U8(event(1)->GetDisplayName(0)), "Error");
  // The event number is the low 16 bits of the identifier: 0xC00004B1 gives 0x04B1, which is 1201.
  EXPECT_EQ(U8(event(1)->GetDisplayName(4)), "1201");
  bool engine_loaded = false, service_seen = false;
  for (int i = 0; i < folder.GetChildCount(); ++i) {
    const common::EventLogEntry& entry = event(i)->Entry();
    EXPECT_NE(entry.record.source, "Another program");
    if (i > 0) {
      // The numbers must fall strictly but may have gaps, since a skipped foreign record uses up a
      // number too.
      EXPECT_GT(event(i - 1)->Entry().record.record_number, entry.record.record_number) << "newest first";
    }
    engine_loaded |= entry.text == "The Drelm Disclaimer message system was loaded.";
    // The expected text ends in a carriage return that the reported string does not have, so the
    // comparison must keep it.
    service_seen |= entry.record.source == kServiceEventSourceName && entry.text == "Drelm Disclaimer Com has started.\r";
  }
  EXPECT_TRUE(engine_loaded) << "the engine's start, formatted from its catalogue";
  EXPECT_TRUE(service_seen) << "the service's start, formatted from its catalogue";
}

TEST_F(EventsViewTest, PagesOfAThousandOlderAndNewer) {
  // The numbers run from 0 to 1004, five more than one page holds, so the second page starts at a
  // known event.
  for (int i = 0; i < 1005; ++i) {
    ASSERT_EQ(common::ReportEventLogEntry(kEngineEventSourceName, 4, 0x400003FCu, {"event " + std::to_string(i)}), 0u);
  }
  CEventsFolder folder(module_);
  CComponentData* no_data = nullptr;
  (void)folder.OnShow(host_, true, 0);
  ASSERT_EQ(folder.GetChildCount(), 1000);
  EXPECT_EQ(static_cast<CEvent*>(folder.GetChild(0))->Entry().text, "event 1004");
  // Row 999 is the oldest on the page: 1004 - 999 = 5.
  EXPECT_EQ(static_cast<CEvent*>(folder.GetChild(999))->Entry().text, "event 5");

  ASSERT_EQ(folder.OnMenuCommand(*no_data, host_, kCommandOlderEvents), kSOk);
  (void)folder.OnShow(host_, true, 0);
  // Events 4 to 0 are certain here; records logged earlier than this test's may follow them, hence
  // no exact count.
  ASSERT_GE(folder.GetChildCount(), 5);
  EXPECT_EQ(static_cast<CEvent*>(folder.GetChild(0))->Entry().text, "event 4");

  ASSERT_EQ(folder.OnMenuCommand(*no_data, host_, kCommandNewerEvents), kSOk);
  (void)folder.OnShow(host_, true, 0);
  EXPECT_EQ(static_cast<CEvent*>(folder.GetChild(0))->Entry().text, "event 1004");
  EXPECT_EQ(folder.OnMenuCommand(*no_data, host_, kCommandNewerEvents), kSFalse) << "no page is newer";
}

}  // namespace
}  // namespace drelm::console
