// exception_report.cpp - the handled and unhandled exception reports.
#include "engine/report/exception_report.h"

#include <limits.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/crash/crash_dump.h"
#include "common/crash/crash_report.h"
#include "common/crash/crash_settings.h"
#include "common/log/daily_log.h"
#include "common/messages/function_code.h"
#include "common/registry/registry.h"
#include "engine/config/config_values.h"
#include "engine/report/engine_events.h"
#include "engine/report/engine_log.h"
#include "engine/report/mail_queue.h"
#include "engine/report/notify_mail.h"
#include "engine/report/report_paths.h"
#include "platform/crash/crash_files.h"
#include "platform/crash/helper_spawn.h"
#include "platform/crash/safe_clock.h"
#include "platform/crash/signal_safe_text.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::engine::report {

namespace {

namespace pc = platform::crash;
namespace reg = platform::registry;

constexpr uint32_t kEventUnhandled = 0xC000006Au;
constexpr uint32_t kEventGeneralWarning = 0x800003FEu;
constexpr int kReporterTimeoutSeconds = 180;
constexpr char kSupportAddress[] = "support@drelm.example";
constexpr uint16_t kModuleVersion[4] = {4, 1, 0, 0};

// The reporter's path and the thread dump's name: fixed buffers the handler reads.
char g_reporter[PATH_MAX];
char g_threadDump[PATH_MAX];

// The handled-exception gate: the next time (seconds since 1970) a "Once" report may run.
std::atomic<int64_t> g_nextHandledReport{0};

// SettingsNumber - a DWORD of the live key's Settings.
uint32_t SettingsNumber(const char16_t* name, uint32_t def) {
  const std::u16string key = std::u16string(config::kLiveKey) + u"\\Settings";
  return common::RegReadDword(reg::HKEY_LOCAL_MACHINE, key.c_str(), name, def);
}

// NewCrashFile - reserves a crash file of prefix in folder; its path, empty when none.
std::string NewCrashFile(const std::string& folder, char prefix, const uint16_t* version,
                         const char* extension) {
  char path[PATH_MAX];
  int fd = -1;
  int error = 0;
  const pc::SafeDate date = pc::SafeLocalDate(::time(nullptr));
  if (pc::CreateCrashFile(path, sizeof path, folder.c_str(), prefix, date, version, extension, &fd,
                          &error) != pc::CrashFileResult::kCreated)
    return {};
  ::close(fd);
  return path;
}

// FileHasData - whether path names a file with content.
bool FileHasData(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

}  // namespace

bool SetExceptionReporterProgram(const char* path) noexcept {
  if (path == nullptr || std::strlen(path) >= sizeof g_reporter) return false;
  std::memcpy(g_reporter, path, std::strlen(path) + 1);
  return true;
}

bool InstallUnhandledExceptionReporter(uint32_t mask, common::ProcessHandlerRecord* record) {
  if (g_reporter[0] == 0) {
    SetExceptionReporterProgram(RootPath("usr/lib/drelm/drelm-exception-report").c_str());
  }
  common::EnsureCrashSettings();
  return common::InstallProcessExceptionHandlers(mask, record, &UnhandledExceptionReporter);
}

// UnhandledExceptionReporter - report lines and thread dump here; the rest in the reporter.
void UnhandledExceptionReporter(const common::CrashContext& context) {
  const uint32_t code = static_cast<uint32_t>(context.signal);
  common::ReportFatalSignal(&context, code, "Unhandled exception");
  g_threadDump[0] = 0;
  common::SaveThreadDumpFile(common::CrashFolder(), g_threadDump, sizeof g_threadDump, &context);
  char pidText[24];
  pc::SafeText pid(pidText, sizeof pidText);
  pid.AppendDecimal(static_cast<uint64_t>(::getpid()));
  char codeText[24];
  pc::SafeText codeOut(codeText, sizeof codeText);
  codeOut.AppendDecimal(code);
  char folder[PATH_MAX];
  pc::SafeCopy(folder, sizeof folder, common::CrashFolder());
  char* argv[] = {g_reporter, const_cast<char*>("--pid"), pidText, const_cast<char*>("--code"),
                  codeText, const_cast<char*>("--folder"), folder,
                  const_cast<char*>("--thread-dump"), g_threadDump, nullptr};
  const int status =
      pc::RunCrashHelper(g_reporter, argv, common::LogOutputDescriptor(), kReporterTimeoutSeconds);
  if (status < 0) common::CrashLogLine("Error creating exception dumps");
}

UnhandledReport RunUnhandledExceptionReport(pid_t process, uint32_t code,
                                            const std::string& folder,
                                            const std::string& threadDump) {
  UnhandledReport done;
  done.threadDump = FileHasData(threadDump) ? threadDump : std::string();
  try {
    std::string computer = ComputerShortName();
    if (computer.empty()) computer = "Unknown";
    // Read now: the crashed engine's settings are out of reach of this process.
    const auto dnsDomain = ComputerDnsDomain();
    const std::string manager = ManagerAddress(dnsDomain ? *dnsDomain : u"Unknown");
    const std::u16string settings = std::u16string(config::kLiveKey) + u"\\Settings";
    std::unique_ptr<char[]> admin;
    common::RegReadStringA(reg::HKEY_LOCAL_MACHINE, settings.c_str(), u"Admin e-mail", &admin);
    const std::string adminEmail = admin ? std::string(admin.get()) : std::string();
    const uint32_t reportExceptions = SettingsNumber(u"Report exceptions", 3);

    (void)ReportEventLogEntry(kEngineEventSource, kEventTypeError, kEventUnhandled,
                              {platform::text::FormatString(u"%X", code),
                               platform::text::Utf8ToUtf16(computer)});
    const std::u16string computerWide = platform::text::Utf8ToUtf16(computer);
    LogLine(1, "** Unhandled exception caught (%X) on the system %ls", code, computerWide.c_str());

    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error && !std::filesystem::is_directory(folder))
      LogLine(2, "Failed to create the log directory '%s' (%d)", folder.c_str(), error.value());

    if (reportExceptions == 3 || reportExceptions == 10) {
      done.exceptionDump = NewCrashFile(folder, 'e', kModuleVersion, ".dmp");
      if (!done.exceptionDump.empty() && !common::WriteCoreFile(process, done.exceptionDump.c_str()))
        done.exceptionDump.clear();
    }
    if (reportExceptions != 3) return done;
    const char* key = common::GetCrashRegistryKey();
    if (key != nullptr && key[0] != 0) {
      done.registryDump = NewCrashFile(folder, 'r', nullptr, ".txt");
      if (!done.registryDump.empty() && !common::WriteRegistryDump(done.registryDump.c_str(), key))
        done.registryDump.clear();
    }
    if (adminEmail.empty()) {
      ReportEngineEvent(kEventGeneralWarning, kEventTypeWarning,
                        u"The option to send errors to an admin is set, but no admin e-mail "
                        u"address is set.");
      return done;
    }
    const LocalDateTime now = LocalDateAndTime(::time(nullptr));
    std::string text = platform::text::FormatString(
        "Unhandled exception caught (%X) on the system %s.\r\n", code, computer.c_str());
    text += platform::text::FormatString("The exception happened on %s at %s.", now.date,
                                         now.time);
    text += platform::text::FormatString("\r\n\r\n%s has created in the folder '%s':\r\n",
                                         "Drelm Disclaimer", folder.c_str());
    if (!done.threadDump.empty())
      text += platform::text::FormatString(" A thread dump file '%s'.\r\n", done.threadDump.c_str());
    if (!done.registryDump.empty())
      text += platform::text::FormatString(" A registry dump file '%s'.\r\n",
                                           done.registryDump.c_str());
    if (!done.exceptionDump.empty())
      text += platform::text::FormatString(" An exception dump file '%s'.\r\n",
                                           done.exceptionDump.c_str());
    text += platform::text::FormatString(
        "\r\nPlease send these files to %s with a description of what the system was doing "
        "when the exception happened.\r\n",
        kSupportAddress);
    QueuedMail mail{adminEmail, manager, kExceptionMailSubject, std::move(text), {}};
    done.mailQueued = EngineMailSubmitter()->Enqueue(std::move(mail));
    if (done.mailQueued) LogLine(1, "   A message has been sent to the admin due to an exception.");
  } catch (...) {
    LogLine(1, "Error creating exception dumps");
  }
  return done;
}

bool HandledExceptionFilter(uint32_t code) noexcept {
  try {
    const uint32_t mode = SettingsNumber(u"Report handled exceptions", 15);
    const int64_t now = static_cast<int64_t>(::time(nullptr));
    if (mode == 15) {
      int64_t next = g_nextHandledReport.load();
      // One thread takes the day's report; the others see the new time and return.
      if (now <= next || !g_nextHandledReport.compare_exchange_strong(next, now + 86400))
        return false;
    } else if (mode != 3) {
      return false;
    }
    LogLine(1, "** Handled exception code: %08X\n", code);
    common::EnsureCrashSettings();
    const common::CrashContext context{0, nullptr, nullptr, common::CurrentThreadId()};
    char threadDump[PATH_MAX] = {};
    common::SaveThreadDumpFile(common::CrashFolder(), threadDump, sizeof threadDump, &context);
    try {
      char dump[PATH_MAX] = {};
      if (common::SaveMiniDumpFile(common::CrashFolder(), dump, sizeof dump, kModuleVersion))
        LogLine(1, "Please send the file '%s' to %s.", dump, kSupportAddress);
    } catch (...) {
      LogLine(1, "Error creating handled exception dump");
    }
    return true;
  } catch (...) {
    LogLine(1, "Error creating handled exception report");
    return false;
  }
}

void ResetHandledExceptionGate() noexcept { g_nextHandledReport.store(0); }

}  // namespace drelm::engine::report
