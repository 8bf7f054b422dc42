// Exception reports: an unhandled crash in a child process leaves the thread dump, the registry
// dump and the exception dump (a core that gdb wrote), the event and the queued exception
// monitor mail; handled exceptions are reported once a day with "Once".
#include "engine/report/exception_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/crash/crash_settings.h"
#include "common/log/daily_log.h"
#include "common/log/event_log.h"
#include "engine/report/engine_events.h"
#include "engine/report/log_settings.h"
#include "engine/report/mail_queue.h"
#include "engine/report/tests/report_fixture.h"
#include "platform/text/utf.h"

namespace drelm::engine::report {
namespace {

using ::testing::HasSubstr;

// Checks exception reports from crash to mail. For an unhandled crash, a forked child opens its
// own log, names the helper programs at these paths, installs the reporter and writes through a
// null pointer; the parent waits and then reads what was left on disk. Nothing the child changes
// in memory reaches the parent, so files, the event store and the spool folder carry the result.
// The other tests call the report function and the handled-exception filter in the test process,
// where settings decide what is written.
constexpr char kReporter[] = DRELM_BINARY_DIR "/engine/report/reporter/drelm-exception-report";
constexpr char kCrashHelper[] = DRELM_BINARY_DIR "/tools/crash_helper/drelm-crash-helper";

// Writing through null is undefined behaviour, so the compiler could drop the store or assume it
// never happens. The volatile pointer hides its value and the volatile target keeps the write;
// noinline gives the crash a frame of its own.
__attribute__((noinline)) void CrashByNullWrite() {
  volatile int* volatile target = nullptr;
  *target = 1;
}

class ExceptionReportTest : public testing::ReportTest {
 protected:
  // Returns full paths, because the mail names the files that way. The extension has to be four
  // characters long, as it is compared with the last four of the name; the size check before it
  // keeps the subtraction from wrapping on short names.
  std::vector<std::string> Files(char prefix, const char* extension) {
    std::vector<std::string> found;
    for (const std::string& name : FilesIn(logs_))
      if (name[0] == prefix && name.size() > 4 && name.substr(name.size() - 4) == extension)
        found.push_back((logs_ / name).string());
    return found;
  }
};

TEST_F(ExceptionReportTest, UnhandledCrashInAChildLeavesFilesEventAndMail) {
  SetText(u"Settings", u"Admin e-mail", u"admin@example.com");
  ASSERT_EQ(RegisterEngineEventSource(platform::text::Utf8ToUtf16(DRELM_BINARY_DIR "/corvane.events")),
            0u);
  std::filesystem::create_directories(logs_);
  // The reporter keeps its mail in the spool folder, where the test reads it.
  ::setenv("DRELM_MAIL_SUBMIT", "spool", 1);
  // The child gets a copy of the environment, so the variable is set before the fork and can be
  // removed from the parent afterwards.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must never return into the test runner, or the remaining tests would run twice. If
  // the crash does not come, it exits with 0 and the WIFSIGNALED check fails.
  if (child == 0) {
    // Asks the kernel for no core file of its own, in the child alone.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    common::OpenDailyLogFile(3, logs_.string(), "ds", "", 0, 0, 0);
    common::SetCrashHelperProgram(kCrashHelper);
    SetExceptionReporterProgram(kReporter);
    common::ProcessHandlerRecord record;
    // Installed last, when the log is open and both program paths are known, since the crash
    // follows at once.
    InstallUnhandledExceptionReporter(0, &record);
    CrashByNullWrite();
    ::_exit(0);
  }
  int status = 0;
  ::unsetenv("DRELM_MAIL_SUBMIT");
  // The checks below read finished files, so they rely on the report being complete by the time
  // the child has ended.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  // The child still dies of the original signal after the report, so whoever waits for it sees a
  // crash and not a normal exit.
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);

  const auto threads = Files('t', ".txt");
  const auto registries = Files('r', ".txt");
  const auto cores = Files('e', ".dmp");
  ASSERT_EQ(threads.size(), 1u);
  ASSERT_EQ(registries.size(), 1u);
  ASSERT_EQ(cores.size(), 1u);
  EXPECT_GT(std::filesystem::file_size(cores[0]), 0u);
  EXPECT_THAT(cores[0], HasSubstr("_4100.dmp"));

  const auto mails = ReadSpooledMails(root_ / "var/spool/drelm/mail");
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].to, "admin@example.com");
  EXPECT_EQ(mails[0].subject, "Drelm Disclaimer Exception Monitor");
  EXPECT_EQ(mails[0].from.rfind("zoredudurorozero@", 0), 0u);
  // The code is the signal number in hex: SIGSEGV is 11, which is B.
  EXPECT_THAT(mails[0].textBody, HasSubstr("Unhandled exception caught (B) on the system "));
  // The three paths are the ones found on disk, so the mail is checked against the real files and
  // not against a name pattern.
  EXPECT_THAT(mails[0].textBody, HasSubstr(" A thread dump file '" + threads[0] + "'.\r\n"));
  EXPECT_THAT(mails[0].textBody, HasSubstr(" A registry dump file '" + registries[0] + "'.\r\n"));
  EXPECT_THAT(mails[0].textBody, HasSubstr(" An exception dump file '" + cores[0] + "'.\r\n"));

  std::vector<common::EventLogEntry> events;
  ASSERT_EQ(common::ReadEventLogEntries({{"Drelm Disclaimer"}, 0}, &events), 0u);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].record.event_id, 0xC000006Au);
  EXPECT_THAT(events[0].text, HasSubstr("Unhandled exception caught (B) on the system "));
  const std::string log = LogText();
  EXPECT_THAT(log, HasSubstr("** Unhandled exception caught (B) on the system "));
  EXPECT_THAT(log, HasSubstr("A message has been sent to the admin due to an exception."));
}

TEST_F(ExceptionReportTest, ReporterWithoutAdminOrWithDumpOnly) {
  // Run in this process on a child that waits: the settings decide what is written.
  struct Case {
    const char* name;
    uint32_t reportExceptions;
    const char16_t* admin;
    size_t cores, registries;
    bool mail;
  };
  // No case queues a mail: the first lacks an address, and the other two have one but a setting
  // that sends none. Only the first leaves both dumps.
  const Case cases[] = {
      {"no admin address", 3, u"", 1, 1, false},
      {"dump only", 10, u"admin@example.com", 1, 0, false},
      {"no report", 4, u"admin@example.com", 0, 0, false},
  };
  OpenLog();
  for (const Case& c : cases) {
    // Each round starts without the previous round's dumps.
    std::filesystem::remove_all(logs_ / "crash");
    SetNumber(u"Settings", u"Report exceptions", c.reportExceptions);
    SetText(u"Settings", u"Admin e-mail", c.admin);
    // The sleeper gives the report a live process to dump, so it is killed only after the report
    // returns, and then waited for so that no zombie is left.
    const pid_t sleeper = ::fork();
    if (sleeper == 0) {
      ::pause();
      ::_exit(0);
    }
    const auto report = RunUnhandledExceptionReport(sleeper, 11, (logs_ / "crash").string(), "");
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);
    // An empty path means that the file was not written, so the paths are turned into 0 or 1 to
    // compare with the case.
    EXPECT_EQ(report.exceptionDump.empty() ? 0u : 1u, c.cores) << c.name;
    EXPECT_EQ(report.registryDump.empty() ? 0u : 1u, c.registries) << c.name;
    EXPECT_EQ(report.mailQueued, c.mail) << c.name;
  }
  EXPECT_TRUE(mails_->Taken().empty());
  // This line belongs to the first case, the only one without an address.
  EXPECT_THAT(LogText(), HasSubstr("The option to send errors to an admin is set, but no admin "
                                   "e-mail address is set."));
}

// Goes through the three choices: once a day by default, each time with 3, and not at all with 4.
// No load stands between the changes, so the filter picks up the setting at each call.
TEST_F(ExceptionReportTest, HandledExceptionsOnceADayOrAlways) {
  OpenLog();
  common::SetCrashHelperProgram(kCrashHelper);
  common::PrepareCrashSettings();
  ResetHandledExceptionGate();
  EXPECT_TRUE(HandledExceptionFilter(0xC0000005u));
  EXPECT_FALSE(HandledExceptionFilter(0xC0000005u));  // "Once": not again today
  SetNumber(u"Settings", u"Report handled exceptions", 3);
  // An exception was already reported today, yet this one is reported too: with 3 the daily gate
  // does not hold it back.
  EXPECT_TRUE(HandledExceptionFilter(0xC0000094u));
  SetNumber(u"Settings", u"Report handled exceptions", 4);
  EXPECT_FALSE(HandledExceptionFilter(0xC0000094u));
  const std::string log = LogText();
  EXPECT_THAT(log, HasSubstr("** Handled exception code: C0000005\n"));
  EXPECT_THAT(log, HasSubstr("** Handled exception code: C0000094\n"));
  // Four calls, two of them true, and one thread dump for each of those two.
  EXPECT_EQ(Files('t', ".txt").size(), 2u);
}

}  // namespace
}  // namespace drelm::engine::report
