// Engine log: the banner, the threshold at each level, drops that format nothing, the getters,
// the settings load with its defaults and corrections, the short-date conversion (glibc's
// strftime as the oracle) and the log monitor's mails.
#include "engine/report/engine_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <time.h>

#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "common/log/daily_log.h"
#include "common/registry/registry.h"
#include "engine/report/log_settings.h"
#include "engine/report/tests/report_fixture.h"
#include "platform/eventlog/event_store.h"
#include "platform/registry/registry.h"

namespace drelm::engine::report {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::ReportTest;

// Writes registry values, opens the engine log and checks what comes out: lines in the file, the
// settings record, and mails in the fixture's queue. Loading corrects the values and publishes
// them as one record for the whole process; a line's level is then compared with the threshold
// before anything is formatted. A line that passes is also offered to the log monitor, which may
// queue a mail. Values must therefore be set before OpenLog or LoadLogSettings, and a test that
// opens the log more than once closes it in between.
class EngineLogTest : public ReportTest {};

// The first half checks the short banner at level 2. The second half raises the level and changes
// the delivery type together, which switches the host line from IIS SMTP to Exchange Transport and
// brings the module, agent and level lines.
TEST_F(EngineLogTest, BannerAtLevelTwoAndThree) {
  SetNumber(u"", u"Log level", 2);
  OpenLog();
  std::string text = LogText();
  EXPECT_THAT(text, HasSubstr("\n# Drelm Disclaimer Version 4.1.0 (4.1.0.0)\n"));
  EXPECT_THAT(text, HasSubstr("# IIS SMTP Version 0.0.0.0 [drelm_engine_report_engine_log_test]"));
  EXPECT_THAT(text, Not(HasSubstr("# Module file name:")));
  EXPECT_THAT(text, Not(HasSubstr("# Logging level:")));
  EXPECT_THAT(text, Not(HasSubstr("# Agent Version")));
  // The file is closed before its folder is deleted, so the next OpenLog starts a new file and the
  // text read afterwards holds only the second banner.
  common::CloseLogFile();
  std::filesystem::remove_all(logs_);

  SetNumber(u"", u"Log level", 7);  // capped at 3
  SetNumber(u"", u"Mail delivery type", 3);
  OpenLog();
  text = LogText();
  EXPECT_THAT(text, HasSubstr("# Exchange Transport Version 0.0.0.0 [drelm_engine_report_engine_log_test]"));
  EXPECT_THAT(text, HasSubstr("# Module file name: /"));
  EXPECT_THAT(text, HasSubstr("# Agent Version 0.0.0.0\n"));
  EXPECT_THAT(text, HasSubstr("# Logging level: 3\n"));
  // The getter gives the capped threshold, not the 7 in the registry.
  EXPECT_EQ(EngineLogThreshold(), 3);
}

TEST_F(EngineLogTest, AlternativeFolderWhenTheLogsFolderFails) {
  // A plain file where the folder should be: the daily file cannot be opened there.
  SetText(u"Settings", u"Logs folder", (root_ / "blocked").u16string());
  { std::ofstream(root_ / "blocked") << "x"; }
  // Only the settings are loaded here, because the test itself calls OpenEngineLog with the folder
  // to fall back to.
  ASSERT_TRUE(LoadLogSettings());
  const std::filesystem::path alternative = root_ / "alt/logs";
  ASSERT_TRUE(OpenEngineLog(alternative.c_str()));
  EXPECT_THAT(LogText(alternative), HasSubstr("# Drelm Disclaimer Version"));
  // The record now names the folder that worked, so later readers of logsFolder find the place
  // where the log really is.
  EXPECT_EQ(CurrentLogSettings()->logsFolder, alternative.u16string());
}

TEST_F(EngineLogTest, LinesAtEachLevel) {
  // The levels in written are those that must reach the file; the rest of 0 to 6 must be dropped.
  // A log level of 6 behaves like 3, so lines at 4 to 6 are dropped in every run.
  struct Case {
    uint32_t logLevel;
    std::vector<int> written;
  };
  const Case cases[] = {{0, {0}}, {2, {0, 1, 2}}, {3, {0, 1, 2, 3}}, {6, {0, 1, 2, 3}}};
  for (const Case& c : cases) {
    SetNumber(u"", u"Log level", c.logLevel);
    OpenLog();
    for (int level = 0; level <= 6; ++level) {
      const int result = EngineLogMsg(level, "line %d of run %u", level, c.logLevel);
      const bool expected =
          std::find(c.written.begin(), c.written.end(), level) != c.written.end();
      // A positive result means that the line was written, and 0 that it was dropped. The file is
      // searched as well, so result and content cannot disagree unnoticed.
      EXPECT_EQ(result > 0, expected) << "Log level " << c.logLevel << ", line " << level;
      // The text carries the run's log level besides the line's own level, because the runs add to
      // the same log and a line from an earlier run must not count for this one.
      EXPECT_EQ(LogText().find("line " + std::to_string(level) + " of run " +
                               std::to_string(c.logLevel)) != std::string::npos,
                expected)
          << "Log level " << c.logLevel << ", line " << level;
    }
    common::CloseLogFile();
  }
}

TEST_F(EngineLogTest, DroppedLinesFormatNothing) {
  SetNumber(u"", u"Log level", 1);
  OpenLog();
  // Formatting either of these would read through a bad pointer or run the conversion.
  EXPECT_EQ(EngineLogMsg(2, "%s", reinterpret_cast<const char*>(1)), 0);
  // Each conversion to int adds one to the counter, so the test can see whether an argument was
  // ever turned into a value.
  struct Counting {
    int* uses;
    operator int() const { return ++*uses; }
  };
  int uses = 0;
  EXPECT_EQ(LogLine(3, "%d", Counting{&uses}), 0);
  EXPECT_EQ(uses, 0);
  // At log level 1 this line passes, and its argument is converted exactly once.
  EXPECT_GT(LogLine(1, "%d", Counting{&uses}), 0);
  EXPECT_EQ(uses, 1);
}

TEST_F(EngineLogTest, SettingsDefaultsAndCorrections) {
  ASSERT_TRUE(LoadLogSettings());
  // The shared pointer holds one published record. A later load publishes another one and leaves
  // this one alone, so s has to be fetched again after the second load.
  auto s = CurrentLogSettings();
  EXPECT_EQ(s->logLevel, 2);
  EXPECT_EQ(s->logsFolder, logs_.u16string());
  EXPECT_EQ(s->logMessages, 1);
  EXPECT_EQ(s->errorProcedure, 6);
  EXPECT_EQ(s->reportExceptions, 3);
  EXPECT_EQ(s->archiveMail, 4);
  EXPECT_EQ(s->archiveFolder, u"");
  EXPECT_EQ(s->monitorTimeout, 300000);
  EXPECT_EQ(s->messageDumpLevel, 1);
  EXPECT_EQ(s->logMailProcessed, 4);
  EXPECT_EQ(s->ShortDateFormat(), "%d/%m/%Y");
  EXPECT_EQ(s->temporaryFolder, std::filesystem::temp_directory_path().u16string() + u"/");
  EXPECT_EQ(EngineLogSmtpFields(), 0u);

  // Values out of range or missing are corrected at load: a log level of 9 becomes 3, and a dump
  // level of 1 loaded beside it becomes 2. logMailProcessed moves from 4 to 3 although only
  // "Archive mail" is set.
  SetNumber(u"", u"Log level", 9);
  SetNumber(u"Settings", u"Message dump level", 1);
  SetNumber(u"Settings", u"Log SMTP fields", 12);
  SetNumber(u"Settings", u"Archive mail", 3);
  // With archiving on and no archive folder given, the folder is derived from this path as "Mail
  // archive" below it, and the load creates it.
  SetText(u"", u"Installation path", (root_ / "usr/lib/drelm").u16string());
  SetText(u"Settings", u"Monitor log", std::u16string(300, u'x'));
  // RegWriteString returns 1 for success, unlike the event log calls here, which return 0.
  ASSERT_EQ(common::RegWriteString(platform::registry::HKEY_CURRENT_USER,
                                   u"Control Panel\\International", u"sShortDate", u"d.M.yy"),
            1);
  ASSERT_TRUE(LoadLogSettings());
  s = CurrentLogSettings();
  EXPECT_EQ(s->logLevel, 3);
  // The load also hands the corrected level to the daily log, which keeps its own threshold.
  EXPECT_EQ(common::QueryLogLevel(), 3);
  EXPECT_EQ(s->messageDumpLevel, 2);
  EXPECT_EQ(s->logMailProcessed, 3);
  EXPECT_EQ(EngineLogSmtpFields(), 12u);
  EXPECT_EQ(s->archiveFolder, (root_ / "usr/lib/drelm/Mail archive").u16string());
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "usr/lib/drelm/Mail archive"));
  // 300 bytes do not fit the 255 the monitor text may have: refused whole, never cut to a
  // prefix that would match other log lines, and said so in the event log.
  EXPECT_TRUE(s->monitorText.empty());
  // Raw records are read because this test registers no catalogue: the refusal is looked for in
  // the first insert of the newest event.
  std::vector<platform::eventlog::EventRecord> events;
  ASSERT_EQ(platform::eventlog::ReadEvents({{"Drelm Disclaimer"}, 0}, &events), 0u);
  ASSERT_FALSE(events.empty());
  ASSERT_FALSE(events.front().strings.empty());
  EXPECT_THAT(events.front().strings[0],
              ::testing::HasSubstr("The setting 'Monitor log' is refused: it has 300 bytes (UTF-8), "
                                   "more than the 255 it may have."));
  // Single letters become conversions without a leading zero, so "d.M.yy" gives "%-d.%-m.%y".
  EXPECT_EQ(s->ShortDateFormat(), "%-d.%-m.%y");
}

// A thread keeps the record it read last: a record published afterwards is what it reads
// next, and the record it still holds stays as it was.
TEST_F(EngineLogTest, ARecordPublishedLaterReachesAThreadThatReadBefore) {
  LogSettings first;
  first.logLevel = 1;
  PublishLogSettings(first);
  // The two promises fix the order: the reader takes the first record, then the second is
  // published, then the reader asks again. Without them the reader might see only the second
  // record and the test would prove nothing.
  std::promise<void> read;
  std::promise<void> published;
  std::shared_future<void> publishedDone = published.get_future().share();
  std::shared_ptr<const LogSettings> held;
  // A start value that no record here carries, so a read that never happened cannot pass for a
  // level.
  int32_t after = -1;
  std::thread reader([&] {
    held = CurrentLogSettings();
    read.set_value();
    publishedDone.wait();
    after = CurrentLogSettings()->logLevel;
  });
  read.get_future().wait();
  LogSettings second;
  second.logLevel = 3;
  PublishLogSettings(second);
  published.set_value();
  reader.join();
  // The reader's variables are looked at only after join, so they need no lock. The held record
  // still says 1 although 3 has been published since.
  EXPECT_EQ(held->logLevel, 1);
  EXPECT_EQ(after, 3);
  EXPECT_EQ(CurrentLogSettings()->logLevel, 3);
}

TEST_F(EngineLogTest, ShortDateConversionMatchesStrftime) {
  struct Case {
    const char16_t* pattern;
    const char* converted;
    const char* formatted;  // 5 March 2026
  };
  // Upper and lower case are taken alike, a single letter drops the leading zero, and other
  // characters are copied. A percent sign is doubled, as strftime would otherwise read it as the
  // start of a conversion: "d% M" becomes "%-d%% %-m" and prints "5% 3".
  const Case cases[] = {
      {u"d/M/yy", "%-d/%-m/%y", "5/3/26"},
      {u"dd.MM.yyyy", "%d.%m.%Y", "05.03.2026"},
      {kDefaultShortDate, "%d/%m/%Y", "05/03/2026"},
      {u"DD-MM-y", "%d-%m-%-y", "05-03-26"},
      {u"yyyy-MM-dd", "%Y-%m-%d", "2026-03-05"},
      {u"d% M", "%-d%% %-m", "5% 3"},
  };
  // Years count from 1900 and months from 0, so 126, 2 and 5 stand for 5 March 2026.
  struct tm date {};
  date.tm_year = 126;
  date.tm_mon = 2;
  date.tm_mday = 5;
  for (const Case& c : cases) {
    char pattern[kShortDateChars];
    ASSERT_GT(ConvertShortDateFormat(c.pattern, pattern, sizeof pattern), 0);
    EXPECT_STREQ(pattern, c.converted);
    char text[64];
    ASSERT_GT(::strftime(text, sizeof text, pattern, &date), 0u);
    EXPECT_STREQ(text, c.formatted);
  }
  // A conversion that does not fit is left out whole.
  char small[4];
  // Four bytes hold "%d", "/" and the terminator. "%m" would need two more, and a lone "%" would
  // be a broken format, so the result ends at three characters.
  EXPECT_EQ(ConvertShortDateFormat(u"dd/MM", small, sizeof small), 3);
  EXPECT_STREQ(small, "%d/");
}

TEST_F(EngineLogTest, EnvelopeLines) {
  OpenLog();
  Envelope envelope;
  envelope.sender.legacy = "/o=org/cn=sender";
  // Each recipient shows a different outcome: an SMTP address, only an address of another kind,
  // and none at all. The last gives an error line with its index, counted from 0, and the lines
  // after it are still written.
  envelope.recipients = {{"a@example.com", "", ""}, {"", "", "X400:b"}, {}};
  envelope.subject = "100% sure";
  envelope.size = 1234;
  EXPECT_EQ(LogSmtpEnvelope(envelope), 0);
  const std::string text = LogText();
  for (const char* line : {"SMTP envelope details:\n", "  Legacy sender: /o=org/cn=sender\n",
                           "  Recipient: a@example.com\n", "  Other recipient: X400:b\n",
                           "Error getting recipient 2\n", "  Subject: 100% sure\n",
                           "  size: 1234 bytes\n"})
    EXPECT_THAT(text, HasSubstr(line));
}

class LogMonitorTest : public ReportTest {
 protected:
  // Both values have to be in the registry before OpenLog, which loads them into the record the
  // monitor works with.
  void Configure(const std::u16string& text, const std::u16string& admin) {
    SetText(u"Settings", u"Monitor log", text);
    SetText(u"Settings", u"Admin e-mail", admin);
    OpenLog();
  }
};

TEST_F(LogMonitorTest, MailsOnTheFormatTextOnce) {
  Configure(u"error", u"admin@example.com");
  // The monitor text is "error" and the line says "ERROR", so the match ignores case.
  EXPECT_GT(EngineLogMsg(1, "An ERROR occurred in %s", "step"), 0);
  ASSERT_EQ(mails_->Taken().size(), 1u);
  const QueuedMail mail = mails_->Taken()[0];
  EXPECT_EQ(mail.to, "admin@example.com");
  // Only the start of the address is compared; the part after the "@" is left open.
  EXPECT_EQ(mail.from.rfind("zoredudurorozero@", 0), 0u);
  EXPECT_EQ(mail.subject, "Drelm Disclaimer Monitor");
  EXPECT_EQ(mail.textBody,
            "The Drelm Disclaimer log monitor has been triggered due to the following "
            "string:\r\n\r\n  error\r\n");
  // The same text within five minutes sends nothing more; the lines are still written.
  EXPECT_GT(EngineLogMsg(1, "another error"), 0);
  EXPECT_EQ(mails_->Taken().size(), 1u);
  EXPECT_THAT(LogText(), HasSubstr("another error"));
}

TEST_F(LogMonitorTest, NoMailCases) {
  struct Case {
    const char* name;
    std::u16string text, admin;
    int level;
  };
  // Each case lacks one condition for a mail: the text stands in the format string itself, an
  // admin address is set, and the line passes the threshold. "secret" appears only as an argument,
  // and level 3 lies above the default log level of 2.
  const Case cases[] = {
      {"only in an argument", u"secret", u"admin@example.com", 1},
      {"no admin address", u"value", u"", 1},
      {"line dropped by level", u"value", u"admin@example.com", 3},
  };
  for (const Case& c : cases) {
    Configure(c.text, c.admin);
    EngineLogMsg(c.level, "the value is %s", "secret");
    EXPECT_TRUE(mails_->Taken().empty()) << c.name;
    common::CloseLogFile();
  }
}

// A queue that logs the monitor's own text while it takes the mail.
class LoggingQueue : public RecordingMailQueue {
 public:
  bool Enqueue(QueuedMail mail) noexcept override {
    // This line contains the monitored text "error" and is logged while the monitor is handing
    // over a mail. If the monitor looked at it too, it would queue another mail, which would log
    // again, and so on without end.
    EngineLogMsg(1, "queue error while queueing");
    return RecordingMailQueue::Enqueue(std::move(mail));
  }
};

TEST_F(LogMonitorTest, LinesLoggedByTheMonitorDoNotReenterIt) {
  auto queue = std::make_shared<LoggingQueue>();
  // Takes the place of the fixture's queue, so the mail is counted on this object and not on
  // mails_.
  SetEngineMailSubmitter(queue);
  Configure(u"error", u"admin@example.com");
  ResetLogMonitor();
  EngineLogMsg(1, "first error");
  // One mail for two matching lines: the inner line is kept from the monitor but still written to
  // the log.
  EXPECT_EQ(queue->Taken().size(), 1u);
  EXPECT_THAT(LogText(), HasSubstr("queue error while queueing"));
}

}  // namespace
}  // namespace drelm::engine::report
