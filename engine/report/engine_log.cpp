// engine_log.cpp - the engine's log lines, the banner and the envelope lines.
#include "engine/report/engine_log.h"

#include <limits.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "common/log/daily_log.h"
#include "common/registry/registry.h"
#include "engine/config/config_values.h"
#include "engine/report/engine_events.h"
#include "engine/report/record_faults.h"
#include "engine/report/log_settings.h"
#include "engine/report/report_paths.h"
#include "platform/text/utf.h"

namespace drelm::engine::report {

namespace {

namespace reg = platform::registry;
using platform::text::Utf16ToUtf8;

constexpr uint32_t kEventGeneralWarning = 0x800003FEu;
constexpr uint32_t kEventLogCreateFailed = 0xC000006Cu;
constexpr uint32_t kEventLogFolderFailed = 0xC000006Du;

// The product and file versions written in the banner.
constexpr int kProductVersion[3] = {4, 1, 0};
constexpr int kFileVersion[4] = {4, 1, 0, 0};

// ProductNumber - a DWORD of the live key itself.
uint32_t ProductNumber(const char16_t* name, uint32_t def) {
  return common::RegReadDword(reg::HKEY_LOCAL_MACHINE, config::kLiveKey, name, def);
}

// HostProgramPath - the running program's full path.
std::string HostProgramPath() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// OpenIn - opens today's "ds" file in folder at level.
bool OpenIn(int level, const std::string& folder) {
  return common::OpenDailyLogFile(level, folder, "ds", "", 0, 0, 0);
}

// WriteBanner - the lines that open every engine run's part of the log.
void WriteBanner() {
  const uint32_t deliveryType = ProductNumber(u"Mail delivery type", 0);
  LogLine(0, "\n# Drelm Disclaimer Version %d.%d.%d (%d.%d.%d.%d)", kProductVersion[0],
          kProductVersion[1], kProductVersion[2], kFileVersion[0], kFileVersion[1],
          kFileVersion[2], kFileVersion[3]);
  const std::string host = HostProgramPath();
  const std::string hostName = host.substr(host.find_last_of('/') + 1);
  // A program file carries no version resource here; its version is shown as 0.0.0.0.
  LogLine(0, "# %s Version %d.%d.%d.%d [%s]",
          deliveryType == 3 || deliveryType == 4 ? "Exchange Transport" : "IIS SMTP", 0, 0, 0, 0,
          hostName.c_str());
  LogLine(3, "# Module file name: %s", host.c_str());
  if (deliveryType == 3 || deliveryType == 4) LogLine(0, "# Agent Version %d.%d.%d.%d", 0, 0, 0, 0);
  const std::string netbios = ComputerShortName();
  const std::string domain = Utf16ToUtf8(CurrentLogSettings()->mailDomain);
  LogLine(0, "# %s [%s]", netbios.c_str(), domain.empty() ? "local" : domain.c_str());
  LogLine(3, "# Logging level: %d", common::QueryLogLevel());
}

}  // namespace

int EngineLogThreshold() noexcept {
  const int level = common::QueryLogLevel();
  return level < kEngineMaxLogLevel ? level : kEngineMaxLogLevel;
}

int LogLineArgs(int level, const char* format, platform::text::FormatArgs args) {
  if (format == nullptr || level > EngineLogThreshold()) return 0;
  const int result = common::LogArgs(level, 0, format, args);
  RunLogMonitor(format);
  return result;
}

int LogLineV(int level, const char* format, va_list ap) {
  if (format == nullptr || level > EngineLogThreshold()) return 0;
  const int result = common::LogV(level, format, ap);
  RunLogMonitor(format);
  return result;
}

int EngineLogMsg(int level, const char* format, ...) {
  if (format == nullptr || level > EngineLogThreshold()) return 0;
  va_list ap;
  va_start(ap, format);
  const int result = LogLineV(level, format, ap);
  va_end(ap);
  return result;
}

uint32_t EngineLogSmtpFields() { return CurrentLogSettings()->logSmtpFields; }

bool OpenEngineLog(const char* alternativeFolder) {
  try {
    common::SetLogBuild(common::LogBuild::kEngine);
    WatchEngineLogWrites();
    int level = static_cast<int>(ProductNumber(u"Log level", 2));
    if (level > kEngineMaxLogLevel) level = kEngineMaxLogLevel;
    const auto settings = CurrentLogSettings();
    std::error_code ignored;
    const std::string folder = Utf16ToUtf8(settings->logsFolder);
    std::filesystem::create_directories(folder, ignored);
    bool opened = OpenIn(level, folder);
    if (!opened && alternativeFolder != nullptr && *alternativeFolder != 0) {
      std::error_code error;
      std::filesystem::create_directories(alternativeFolder, error);
      if (error && !std::filesystem::is_directory(alternativeFolder)) {
        (void)ReportEventLogEntry(
            kEngineEventSource, kEventTypeError, kEventLogFolderFailed,
            {platform::text::Utf8ToUtf16(alternativeFolder),
             platform::text::FormatString(u"%d", error.value())});
      }
      opened = OpenIn(level, alternativeFolder);
      if (opened) {
        LogSettings moved = *settings;
        moved.logsFolder = platform::text::Utf8ToUtf16(alternativeFolder);
        PublishLogSettings(std::move(moved));
      }
    }
    if (!opened) {
      ReportEngineEvent(kEventGeneralWarning, kEventTypeWarning,
                        u"Could not create the create the engine log file");
      return false;
    }
    WriteBanner();
    return true;
  } catch (...) {
    ReportEngineEventNoText(kEventLogCreateFailed, kEventTypeError);
    return false;
  }
}

int32_t LogSmtpEnvelope(const Envelope& envelope) {
  try {
    LogLine(0, "SMTP envelope details:");
    const EnvelopeAddress& sender = envelope.sender;
    if (!sender.smtp.empty()) LogLine(0, "  %ls%s", u"Sender: ", sender.smtp.c_str());
    else if (!sender.legacy.empty()) LogLine(0, "  %ls%s", u"Legacy sender: ", sender.legacy.c_str());
    else if (!sender.other.empty()) LogLine(0, "  %ls%s", u"Other sender: ", sender.other.c_str());
    for (size_t i = 0; i < envelope.recipients.size(); ++i) {
      const EnvelopeAddress& r = envelope.recipients[i];
      if (!r.smtp.empty()) LogLine(0, "  %ls%s", u"Recipient: ", r.smtp.c_str());
      else if (!r.legacy.empty()) LogLine(0, "  %ls%s", u"Legacy recipient: ", r.legacy.c_str());
      else if (!r.other.empty()) LogLine(0, "  %ls%s", u"Other recipient: ", r.other.c_str());
      else LogLine(0, "Error getting recipient %d", static_cast<int>(i));
    }
    if (!envelope.subject.empty()) LogLine(0, "  Subject: %s", envelope.subject.c_str());
    LogLine(0, "  size: %lld bytes", static_cast<long long>(envelope.size));
    return 0;
  } catch (...) {
    LogLine(2, "Error creating mail details");
    return static_cast<int32_t>(0x80004005u);
  }
}

}  // namespace drelm::engine::report
