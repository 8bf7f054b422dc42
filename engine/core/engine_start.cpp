// engine_start.cpp - StartEngine, StopEngine and the module set-up around them.
#include "engine/core/engine_start.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/crash/crash_handler.h"
#include "common/log/daily_log.h"
#include "common/registry/registry.h"
#include "engine/config/config_values.h"
#include "engine/config/settings_state.h"
#include "engine/report/engine_events.h"
#include "engine/report/engine_log.h"
#include "engine/report/engine_sink.h"
#include "engine/report/exception_report.h"
#include "engine/report/log_settings.h"
#include "engine/report/mail_queue.h"
#include "engine/report/message_files.h"
#include "engine/report/notify_mail.h"
#include "engine/report/report_paths.h"
#include "engine/report/statistics.h"
#include "engine/smtp/smtp_mail_transport.h"
#include "platform/eventlog/event_source.h"
#include "platform/registry/registry.h"
#include "platform/text/utf.h"

namespace drelm::engine::core {
namespace {

namespace reg = platform::registry;
using config::ConfigKey;
using config::LiveKeyPath;
using report::TheEngineSink;

// The crash handlers the engine installs for a process that runs it. SIGTERM and SIGINT belong
// to the host: a library that took them would leave the host deaf to its own stop requests.
constexpr uint32_t kEngineProcessHandlers =
    common::kDefaultHandlerMask & ~(common::kHandleSigterm | common::kHandleSigint);
// The loading thread's scope: the terminate handler (0x4 and 0x2000 have no counterpart).
constexpr uint32_t kLoadingThreadHandlers = 0x2006;
// How long a stop waits for queued mails to go out.
constexpr std::chrono::seconds kMailDrainWait{10};

// Start and stop of this process, one at a time.
std::mutex startMutex;
// Under startMutex: whether the engine was started (and not stopped since), and the handler
// records of the module set-up.
bool started = false;
common::ProcessHandlerRecord processHandlers;
// The mail queue this process's start installed (none while a host's own queue serves).
std::shared_ptr<report::AsyncMailQueue> installedMailQueue;
common::ThreadHandlerRecord loadingThreadHandlers;

// Read without the lock by message threads.
std::atomic<bool> stopFlag{false};
std::atomic<uint32_t> engineStatus{9};
std::atomic<uint32_t> mailDeliveryType{0};

uint32_t ProductDword(ConfigKey key, const char16_t* name, uint32_t def) {
  return common::RegReadDword(reg::HKEY_LOCAL_MACHINE, LiveKeyPath(key).c_str(), name, def);
}

// CopiedDword - a value of the product key as the start's copy of it holds it.
uint32_t CopiedDword(reg::HKEY copy, ConfigKey key, const char16_t* name, uint32_t def) {
  return common::RegReadDword(copy, config::ConfigKeyPath(key), name, def);
}

int WriteDword(ConfigKey key, const char16_t* name, uint32_t value) {
  return common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, LiveKeyPath(key).c_str(), name, value);
}

uint32_t NowSeconds32() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return static_cast<uint32_t>(static_cast<uint64_t>(seconds.count()));
}

// SetUpModule - what a library load does before the first start (under startMutex), reading
// the product key from the start's copy of it.
void SetUpModule(reg::HKEY copy) {
  report::InstallUnhandledExceptionReporter(kEngineProcessHandlers, &processHandlers);
  common::InstallThreadExceptionHandlers(kLoadingThreadHandlers, &loadingThreadHandlers);
  config::ClearSettings();
  char16_t installation[260] = {};
  common::RegReadStringOrEmpty(copy, nullptr, u"Installation path", installation,
                               std::size(installation));
  // A failed registration leaves the events without texts; the engine works all the same.
  if (installation[0] != 0) {
    (void)InstallEventLogSource(report::JoinPath(installation, kEngineCatalogueName),
                                report::kEngineEventSource);
  } else {
    (void)report::RegisterEngineEventSource();  // where the installation puts the catalogue
  }
  report::LoadLogSettings(copy);
  mailDeliveryType = CopiedDword(copy, ConfigKey::kProduct, u"Mail delivery type", 0);
  // The engine's mails really go out from here on, unless the host installed a queue itself.
  if (!report::EngineMailSubmitterInstalled()) {
    installedMailQueue = smtp::MakeConfiguredMailQueue();
    if (installedMailQueue) report::SetEngineMailSubmitter(installedMailQueue);
  }
}

// StopMailQueue - sends what the installed queue still holds (for a bounded time) and puts
// the default queue back (under startMutex).
void StopMailQueue() {
  if (!installedMailQueue) return;
  if (report::EngineMailSubmitter() == installedMailQueue) report::SetEngineMailSubmitter(nullptr);
  installedMailQueue->Stop(kMailDrainWait);
  installedMailQueue.reset();
}

// TearDownModule - what a library unload does after the last stop (under startMutex).
void TearDownModule() {
  StopMailQueue();
  common::RemoveThreadExceptionHandlers(&loadingThreadHandlers);
  common::RestoreProcessExceptionHandlers(&processHandlers);
}

// MailStoppedState - the administrator's mail about the stopped state, when "Stopped status"
// is 0 and an address is set.
void MailStoppedState() {
  if (ProductDword(ConfigKey::kSettings, kStoppedStatusValue, 1) != 0) return;
  const auto settings = report::CurrentLogSettings();
  if (settings->adminEmail.empty()) return;
  report::QueuedMail mail;
  mail.to = platform::text::Utf16ToUtf8(settings->adminEmail);
  mail.from = report::ManagerAddress(settings->mailDomain);
  mail.subject = report::kMonitorMailSubject;
  mail.textBody = kStoppedStateMailText;
  if (!report::EngineMailSubmitter()->Enqueue(std::move(mail)))
    report::LogLine(1, "Failed to queue the stopped state mail to %ls", settings->adminEmail);
}

}  // namespace

void StartEngine(const char* logLine, const char* logFolder) {
  std::lock_guard lock(startMutex);
  if (started) {
    // The engine runs already in this process: its start was counted once.
    if (logLine != nullptr && EngineWorks(engineStatus)) report::LogLine(0, "%s", logLine);
    return;
  }
  started = true;
  // One read of the whole product key serves the start: the log settings, the statistics, the
  // run state and, unless a new configuration waits to be claimed, the configuration itself.
  reg::RegSnapshot snapshot;
  if (snapshot.Load(reg::HKEY_LOCAL_MACHINE, config::kLiveKey) != 0) snapshot = {};
  const reg::HKEY copy = snapshot.Key();
  SetUpModule(copy);

  const uint32_t status = CopiedDword(copy, ConfigKey::kProduct, u"Status", 9);
  engineStatus = status;
  if (!EngineWorks(status)) return;

  report::OpenEngineLog(logFolder);
  if (logLine != nullptr) report::LogLine(0, "%s", logLine);
  report::ReportEngineEvent(kEventEngineStarted, report::kEventTypeInformation, kProductName);

  const uint32_t runs = CopiedDword(copy, ConfigKey::kStatus, kOverallRunCountValue, 0) + 1;
  WriteDword(ConfigKey::kStatus, kOverallRunCountValue, runs);
  if (runs >= 2) {
    report::ReportEngineEventNumber(kEventUncleanStart, report::kEventTypeWarning,
                                    static_cast<int32_t>(runs - 1));
    if (runs >= kStoppedStateStart) {
      report::ReportEngineEvent(kEventStoppedState, report::kEventTypeError, kProductName);
      report::LogLine(0, "%s", common::kEngineDisabledText);
      stopFlag = true;
      MailStoppedState();
    }
  }

  EngineCrashGuard().LoadCrashGuardState(runs >= 2);
  config::LoadSettings(false, TheEngineSink(), EngineHooks().inputs, copy);
  WriteDword(ConfigKey::kStatus, kDisclaimerUpTimeValue, NowSeconds32());
  report::AddDisclaimerRunCount();
  report::StartStatisticsWriter();
}

int32_t StopEngine() {
  std::lock_guard lock(startMutex);
  if (started && EngineWorks(engineStatus)) {
    report::ReportEngineEvent(kEventEngineStopped, report::kEventTypeInformation, kProductName);
    WriteDword(ConfigKey::kStatus, kDisclaimerUpTimeValue, 0);
    report::StopStatisticsWriter();  // what was counted since the last second goes in now
    config::ReleaseSettings(TheEngineSink());
    StopMailQueue();  // while the log is open for its failures
    common::CloseLogFile();
  }
  // The clean stop that ends a crash loop, whatever the status.
  const int32_t result = WriteDword(ConfigKey::kStatus, kOverallRunCountValue, 0);
  if (started) {
    TearDownModule();
    started = false;
  }
  return result;
}

bool EngineStopped() noexcept { return stopFlag.load(std::memory_order_relaxed); }

uint32_t EngineStatus() noexcept { return engineStatus; }

uint32_t EngineMailDeliveryType() noexcept { return mailDeliveryType; }

const config::ReloadHooks& EngineHooks() {
  static const config::ReloadHooks hooks = [] {
    // The directory's user attributes are read once, when the engine starts.
    config::LoadInputs inputs;
    inputs.directoryAttributes = config::LoadDirectoryAttributes(TheEngineSink());
    config::ReloadHooks made = config::EngineReloadHooks(TheEngineSink(), std::move(inputs));
    made.reloadLogSettings = [] { report::LoadLogSettings(); };
    return made;
  }();
  return hooks;
}

config::CrashGuard& EngineCrashGuard() {
  static config::CrashGuard guard(TheEngineSink(), [] {
    config::CrashGuardHooks hooks;
    hooks.dumpMessage = [](std::string_view message) -> std::optional<std::u16string> {
      std::u16string path;
      if (report::WriteMailDump(message, 1, "Post-crash message", &path) != report::kSOk ||
          path.empty())
        return std::nullopt;
      return path;
    };
    return hooks;
  }());
  return guard;
}

uint32_t InstallEventLogSource(std::u16string_view messageFile, std::u16string_view source) {
  if (platform::eventlog::InstallEventSource(messageFile, source) == 0) return 0;
  // Tell how far the registration came: a catalogue that reads back means only the types
  // value failed.
  const auto files = platform::eventlog::EventMessageFiles(platform::text::Utf16ToUtf8(source));
  const std::string wanted =
      platform::eventlog::ExpandEnvironmentText(platform::text::Utf16ToUtf8(messageFile));
  return files.size() == 1 && files.front() == wanted ? 2 : 1;
}

}  // namespace drelm::engine::core
