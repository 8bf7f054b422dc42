// service_program.h - a console program that runs as a service serving one pipe.
//
// ServiceProgramMain parses the program's command line: the first argument selects an option
// when it begins with "-", "--" or "/" (names compare without regard to case): "install" [start
// type] ["start"], "remove", "start", "stop", "server" (run in the console), "client" [-M]
// [-S<computer>] command (a test client), "proxy" NAME (the far end of a pipe carried over
// SSH), and "h..."/"?" for help (printed, nothing else done). No argument (or "-pipe NAME")
// runs the service: ServiceMain reports its states to the service manager, runs the start
// callback (by default the pipe server) and returns its exit code when the callback returns.
// Any other argument is refused with a usage line and exit status 2: a mistyped option must
// never start a second service.
//
// SIGTERM (the service manager's stop) and, in the console, SIGINT are taken by a watcher
// thread through a signalfd, so the stop callback and the messages run in normal context. The
// framework state is process-wide (one service per process) and set by ServiceProgramMain.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/service/pipe_server.h"
#include "common/service/stop_signals.h"
#include "platform/service/service_manager.h"

namespace drelm::common {

// What the program supplies; empty callbacks keep the defaults.
struct ServiceProgram {
  std::string service_name;
  std::string display_name;
  std::vector<std::string> dependencies;
  std::string description;
  std::string pipe_name;  // NAME of "\\.\pipe\NAME"
  std::string program_title;
  std::string version_text;
  std::function<int(int argc, char** argv)> start;  // default RunPipeServer
  std::function<void()> stop;                       // default StopPipeServer
  std::function<void()> running;                    // the pipe listens (before "running" is reported)
  // A stop asked for that a request still being answered holds up past kStopDeadline ends the
  // process without that request: finish (any thread) does what the end of the run does.
  std::function<void()> finish;
  PipeCommandCallback command;                      // default DefaultPipeCommandHandler
  std::function<std::unique_ptr<platform::service::ServiceManager>()> manager;  // default CreateServiceManager
};

// kStopDeadline - how long a stop signal waits for the requests being answered; then the
// program's finish callback runs and the process exits (0: the stop was asked for).
inline constexpr std::chrono::milliseconds kStopDeadline{800};

// ServiceProgramMain - store the program's names and callbacks and act on the options; the
// process exit code (0 success, 2 a command line that was refused).
int ServiceProgramMain(const ServiceProgram& program, int argc, char** argv);

// RunsAsService - whether the command line runs the service (as the service or in the
// console) rather than a control, client or help option.
[[nodiscard]] bool RunsAsService(int argc, char** argv);

// A program that runs the service calls BlockStopSignals (common/service/stop_signals.h) before
// anything else, so that a stop request at any time goes through the stop path.

// ServiceMain - run as the service: start-pending, "%s has started.", the start callback,
// stopped with its exit code.
int ServiceMain(int argc, char** argv);

// ServiceCtrlHandler - the stop control (1): stop-pending, the stop callback, "%s has
// stopped."; any other control re-reports the current state.
void ServiceCtrlHandler(uint32_t control);

// RunDebugMode - the console form: "Starting %s (in debug mode).", the start callback, then
// the stop callback; Ctrl+C stops it.
int RunDebugMode(int argc, char** argv);

// RunPipeServer - the default start callback: the pipe server loop on the program's pipe (or
// the one named by a "-pipe NAME" option).
int RunPipeServer(int argc, char** argv);

// StopPipeServer - the default stop callback: set the stop event.
void StopPipeServer();

// ReportServiceStatus - report a state (nothing in console mode); check point 0 when running
// or stopped, else the next count. false after printing "Failed to set the service status.".
bool ReportServiceStatus(platform::service::ServiceState state, uint32_t exit_code, uint32_t wait_hint);

// ServicePipeName - "\\.\pipe\NAME" of the program's pipe.
[[nodiscard]] std::string ServicePipeName();

}  // namespace drelm::common
