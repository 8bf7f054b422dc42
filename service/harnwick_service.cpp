// harnwick_service.cpp - the service program around the pipe requests.
#include "service/harnwick_service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "common/crash/crash_handler.h"
#include "common/crash/crash_settings.h"
#include "common/registry/product_key.h"
#include "common/registry/registry.h"
#include "common/service/service_control.h"
#include "common/service/service_program.h"
#include "platform/crash/signal_safe_text.h"
#include "platform/eventlog/event_source.h"
#include "platform/registry/registry.h"
#include "platform/security/security.h"
#include "platform/text/format.h"
#include "service/service_requests.h"

#ifndef HARNWICK_FILE_VERSION
#define HARNWICK_FILE_VERSION 0, 0, 0, 0
#endif

namespace drelm::service {
namespace reg = platform::registry;
using reg::HKEY_LOCAL_MACHINE;

namespace {

// The log folder's mode when the service has to make it: the group's members (the engine's
// accounts) write their logs there, and new files take the folder's group.
constexpr mode_t kLogFolderMode = 02770;
constexpr const auto& kProductKey16 = common::kProductKey;

// The running service's state: the request context, whether the start marks were written
// (only a service that served may say it stopped) and whether the stop path has run.
struct Harnwick {
  ServiceContext context;
  std::atomic<bool> marked{false};
  std::once_flag stopped;
};

Harnwick& Program() {
  static Harnwick program;
  return program;
}

// FinishService - the end of the run, once, on the thread that served (or, when a request
// holds a stop up past its deadline, on the thread that ends the process): the stop marks, the
// last log line, the log closed.
void FinishService() {
  Harnwick& p = Program();
  std::call_once(p.stopped, [&] {
    if (p.marked) WriteStopMarks();
    if (p.context.helpers.log) p.context.helpers.log(3, "Stopping HARNWICK");
    if (p.context.helpers.close_log) p.context.helpers.close_log();
  });
}

// ServiceStop - the stop control (or Ctrl+C): the pipe server is told to end; the server's
// thread then finishes the run, so the log is never closed under a request being answered.
void ServiceStop() { common::StopPipeServer(); }

// ServiceRunning - the pipe listens: now the marks say that the service runs. A second
// instance that finds the pipe taken never gets here, so it cannot unmark the one that serves.
void ServiceRunning() {
  WriteStartMarks();
  Program().marked = true;
}

// ServiceStart - open the log, serve the pipe until it ends (the start marks are written
// once it listens).
int ServiceStart(int argc, char** argv) {
  Harnwick& p = Program();
  const ServiceHelpers& h = p.context.helpers;
  if (h.open_log) h.open_log(2, p.context.log_folder, "sv", kDisplayName, p.context.version_text);
  if (h.log) h.log(3, "Starting HARNWICK");
  int exit_code = common::RunPipeServer(argc, argv);
  // However the loop ended (stop control, Ctrl+C, a Q request or a failure), the marks say
  // the service no longer runs.
  FinishService();
  return exit_code;
}

// ServiceExceptionFilter - a fault of any thread: the thread, core and registry dumps, then
// "Unhandled exception caught (%X)." with the dump's path in the log and on standard error,
// and the request to send it to support; the process then ends. Async-signal-safe.
void ServiceExceptionFilter(const common::CrashContext& context) {
  const char* core = common::WriteCrashFiles(&context);
  char buffer[1024];
  platform::crash::SafeText text(buffer, sizeof buffer);
  text.Append("Unhandled exception caught (").AppendHex(static_cast<uint32_t>(context.signal), 1).Append(").\r\n");
  text.Append(kDisplayName).Append(" has created an exception dump file: '").Append(core ? core : "").Append("'.\r\n");
  common::CrashLogLine(text.Data());  // this program's library lines go to standard error
  common::LogCrashSupportRequest(core);
}

// ProgramFolder - the folder of this program.
std::string ProgramFolder() {
  std::string path = common::ProgramPath();
  size_t cut = path.rfind('/');
  return cut == std::string::npos ? std::string(".") : path.substr(0, cut == 0 ? 1 : cut);
}

}  // namespace

bool GetModuleVersion(ModuleVersion* out) {
  const uint16_t parts[4] = {HARNWICK_FILE_VERSION};
  *out = {parts[0], parts[1], parts[2], parts[3]};
  return parts[0] != 0 || parts[1] != 0 || parts[2] != 0 || parts[3] != 0;
}

std::string HarnwickVersionText() {
  ModuleVersion v;
  GetModuleVersion(&v);
  return platform::text::FormatString("Version %d.%d.%d (%d.%d.%d.%d)", 4, 1, 0, v.major, v.minor, v.build,
                                      v.revision);
}

std::string ServiceLogFolder() {
  const char* root = std::getenv("DRELM_ROOT");
  std::string folder = (root && *root) ? root : "";
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  return folder + "/var/log/drelm";
}

void WriteStartMarks() {
  (void)common::RegWriteDword(HKEY_LOCAL_MACHINE, common::ProductSubkey(u"Status").c_str(), u"Com up time",
                              static_cast<uint32_t>(std::time(nullptr)));
  (void)reg::RegIncrementDword(HKEY_LOCAL_MACHINE, common::ProductSubkey(u"Statistics").c_str(), u"Com run count", 1);
  (void)common::MarkConfigurationChanged();
}

void WriteStopMarks() {
  (void)common::RegWriteDword(HKEY_LOCAL_MACHINE, common::ProductSubkey(u"Status").c_str(), u"Com up time", 0);
  (void)common::MarkConfigurationChanged();
}

int HarnwickMain(int argc, char** argv, ServiceHelpers helpers) {
  common::ServiceProgram program;
  program.service_name = kServiceName;
  program.display_name = kDisplayName;
  program.description = kServiceDescription;
  program.pipe_name = kPipeName;
  program.program_title = "harnwick";
  program.version_text = HarnwickVersionText();
  // Only a run of the service touches the store, the event log and the log folder: the control
  // options act through the service manager, the far end of an SSH-carried pipe only relays
  // bytes, and help (or a refused command line) does nothing at all.
  if (!common::RunsAsService(argc, argv)) return common::ServiceProgramMain(program, argc, argv);
  // A stop request from here on goes through the stop path, whenever it comes.
  common::BlockStopSignals();

  static common::ProcessHandlerRecord crash_record;
  (void)common::SetCrashApplicationName(kDisplayName);
  (void)common::InstallProcessExceptionHandlers(common::kHandleUnhandledFaults | common::kHandleSigabrt,
                                                &crash_record, ServiceExceptionFilter);

  // The working folder: "Installation path", else this program's folder.
  char folder[260] = {};
  common::RegReadStringADefault(HKEY_LOCAL_MACHINE, kProductKey16, u"Installation path", folder, sizeof folder,
                                ProgramFolder().c_str());
  if (chdir(folder) != 0) (void)!chdir(ProgramFolder().c_str());

  (void)platform::eventlog::InstallEventSource(ProgramFolder() + "/harnwick.events", kServiceName);

  Harnwick& p = Program();
  p.context.version_text = program.version_text;
  p.context.log_folder = ServiceLogFolder();
  p.context.helpers = std::move(helpers);
  // The installer made the log folder for the engine's accounts too: a folder that is there
  // keeps its owner and mode. Only a missing one is made, as the installer makes it.
  std::error_code ignored;
  if (!std::filesystem::is_directory(p.context.log_folder, ignored))
    (void)platform::security::CreateDirectoryWithSecurity(p.context.log_folder, kLogFolderMode, "drelm");

  program.start = ServiceStart;
  program.running = ServiceRunning;
  program.stop = ServiceStop;
  program.finish = FinishService;
  program.command = [](common::PipeConnection& pipe, common::PipeEvents& events, const char* request, char* reply) {
    return ProcessCommand(Program().context, pipe, events, request, reply);
  };
  return common::ServiceProgramMain(program, argc, argv);
}

}  // namespace drelm::service
