// service_control.cpp - service control over a ServiceManager, with dependants and budgets.
#include "common/service/service_control.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "common/service/service_messages.h"
#include "platform/pipe/pipe_connection.h"

namespace drelm::common {
namespace ps = platform::service;
using platform::pipe::MonotonicMs;
namespace {

// Starts, stops, installs and removes services through a ServiceManager and turns each outcome
// into messages plus 0/1 or a Win32 code. The calls for a single service poll on their own. The
// calls with dependants compute one deadline, let CollectDependants put the tree in stop order,
// and pass each service to ControlOne, which sends the control and lets WaitForState poll.
// Starting walks that same list backwards. The first error ends the chain, so later services are
// left untouched. Nothing is cached between calls: state is queried from the manager each time.
constexpr uint32_t kTimeout = 1460;
constexpr uint32_t kStartFailed = 1053;

// Sinks - the callbacks given, or the defaults.
struct Sinks {
  ServiceMessageSink messages;
  ServiceProgressSink progress;
  // An empty std::function tests false, so callers may pass {} for either sink and the code below
  // can call both without checking. Default failure texts go out at error level.
  Sinks(const ServiceMessageSink& m, const ServiceProgressSink& p)
      : messages(m ? m : [](const std::string& text) { ServiceMessage(kMessageError, text); }),
        progress(p ? p : PrintServiceProgress) {}
};

// WaitForState - poll until the service reaches target, its process ends the wait early;
// 0, 1460 at the deadline, 1053 when it stops while we wait for it to run, or a query error.
uint32_t WaitForState(ServiceManager& manager, const std::string& name, ps::ServiceState target,
                      int64_t deadline) {
  for (;;) {
    ps::ServiceStatus status;
    // The query comes before the deadline check, so a service already in the target state succeeds
    // even when the budget is used up.
    if (uint32_t error = manager.Query(name, &status)) return error;
    if (status.state == target) return 0;
    // Stopped is a failure only when waiting for running; when waiting for stopped, the line above
    // has already returned 0.
    if (target == ps::ServiceState::kRunning && status.state == ps::ServiceState::kStopped) return kStartFailed;
    int64_t left = deadline - MonotonicMs();
    if (left <= 0) return kTimeout;
    // The remaining budget caps the poll interval: a hint of 30,000 ms gives 3,000 ms, but with
    // 2,000 ms left the wait is 2,000 ms.
    manager.WaitForChange(name, static_cast<int>(std::min<int64_t>(left, SleepForWaitHint(status.wait_hint))));
  }
}

// CollectActiveDependants - the active services that depend on name, directly or not, each
// after its own dependants (the order to stop them in).
uint32_t CollectDependants(ServiceManager& manager, const std::string& name, bool active, std::vector<std::string>* out,
                           int depth = 0) {
  if (depth > 32) return 0;  // a dependency cycle: stop descending
  std::vector<std::string> direct;
  if (uint32_t error = manager.ListDependants(name, &direct)) return error;
  // Post-order walk: the recursion runs before dep itself is added and whatever dep's own state
  // is, so a matching service below a non-matching one is still found. If B and C depend on A, and
  // D on both, the result for A is D, B, C.
  for (const std::string& dep : direct) {
    if (uint32_t error = CollectDependants(manager, dep, active, out, depth + 1)) return error;
    ps::ServiceStatus status;
    // A dependant whose state can't be read is left out rather than failing the whole collection;
    // what was found below it stays in the list.
    if (manager.Query(dep, &status) != 0) continue;
    // The search keeps a service reached by two paths, like D above, at its first position, so it
    // is controlled and counted once.
    if (ps::IsActive(status.state) == active && std::find(out->begin(), out->end(), dep) == out->end())
      out->push_back(dep);
  }
  return 0;
}

// ControlOne - send stop (or start) to one service and wait until it is stopped (or running)
// within the deadline, with the progress steps 0 and 1 (or 2 and 3).
uint32_t ControlOne(ServiceManager& manager, const std::string& name, bool start, const Sinks& sinks,
                    int64_t deadline) {
  const char* verb = start ? "start" : "stop";
  sinks.progress(name, start ? 2 : 0);
  uint32_t error = start ? manager.Start(name) : manager.Stop(name);
  // 1056 means already running and 1062 not active, so a service that changed state after it was
  // listed doesn't break the chain. The wait below still confirms the state.
  if (error == (start ? 1056u : 1062u)) error = 0;  // already where we want it
  if (error != 0) {
    sinks.messages(std::string("Failed to send ") + verb + " control for " + name + ".");
    return error;
  }
  error = WaitForState(manager, name, start ? ps::ServiceState::kRunning : ps::ServiceState::kStopped, deadline);
  // Only a time-out gets its own text here; other wait errors are left to the caller's summary
  // message.
  if (error == kTimeout) sinks.messages(std::string(start ? "Timeout starting " : "Timeout stopping ") + name + ".");
  if (error == 0) sinks.progress(name, start ? 3 : 1);
  return error;
}

}  // namespace

std::string ProgramPath() {
  char path[PATH_MAX] = {};
  // readlink writes no terminator and returns the length, so the string is built from that count.
  // A failed call gives an empty string.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

int SleepForWaitHint(uint32_t wait_hint_ms) {
  // The lower bound keeps short hints from causing rapid polling: 3,000 / 10 = 300 becomes 1,000,
  // while 200,000 / 10 = 20,000 becomes 10,000.
  return static_cast<int>(std::clamp<uint32_t>(wait_hint_ms / 10, 1000, 10000));
}

void PrintServiceProgress(const std::string& name, int step) {
  static const char* const kSteps[][2] = {{"Stopping service '", "'."},
                                          {"'", "' stopped successfully."},
                                          {"Starting service '", "'."},
                                          {"'", "' started successfully."}};
  // Guards the table index; an unknown step prints nothing. Step 1 for X reads "'X' stopped
  // successfully."
  if (step < 0 || step > 3) return;
  ServiceMessage(kMessageInformation, kSteps[step][0] + name + kSteps[step][1]);
}

int InstallService(ServiceManager& manager, const std::string& name, const std::string& display_name,
                   const std::vector<std::string>& dependencies, const std::string& description,
                   uint32_t start_type) {
  ps::ServiceConfig config;
  config.name = name;
  config.display_name = display_name;
  config.description = description;
  // The command is the path of the running executable with no arguments, so the manager launches
  // this same binary in its service mode.
  config.command = {ProgramPath()};
  config.dependencies = dependencies;
  // Larger values are capped before the cast, so 9 is stored as 4.
  config.start_type = static_cast<ps::StartType>(std::min<uint32_t>(start_type, 4));
  if (uint32_t error = manager.Install(config)) {
    ServiceMessage(kMessageError, "Unable to install " + display_name + ". " + ErrorText(error));
    return 0;
  }
  ServiceMessage(kMessageInformation, display_name + " installed.");
  return 1;
}

int StopService(ServiceManager& manager, const std::string& name, const std::string& display_name,
                int stop_wait_ms) {
  uint32_t error = manager.Stop(name);
  // 1060 says that no such service exists, which is reported separately from a service that merely
  // isn't running.
  if (error == 1060) {
    ServiceMessage(kMessageError, "OpenService failed. " + ErrorText(error));
    return 0;
  }
  if (error != 0) return error == 1062 ? 1 : 0;  // not running: nothing to stop
  ServiceMessage(kMessageInformation, "Stopping " + display_name + ".");
  const int64_t deadline = MonotonicMs() + stop_wait_ms;
  ps::ServiceStatus status;
  // The loop lasts only while the stop is pending; a failed query, another state or the deadline
  // ends it, and the query after it decides the result.
  while (manager.Query(name, &status) == 0 && status.state == ps::ServiceState::kStopPending &&
         MonotonicMs() < deadline) {
    manager.WaitForChange(name, static_cast<int>(std::min<int64_t>(1000, deadline - MonotonicMs())));
    if (manager.Query(name, &status) == 0 && status.state == ps::ServiceState::kStopPending)
      ServiceMessage(kMessageInformation, ".");
  }
  if (manager.Query(name, &status) == 0 && status.state == ps::ServiceState::kStopped) {
    ServiceMessage(kMessageInformation, display_name + " stopped.");
    return 1;
  }
  ServiceMessage(kMessageError, display_name + " failed to stop.");
  return 0;
}

int RemoveService(ServiceManager& manager, const std::string& name, const std::string& display_name,
                  int stop_wait_ms) {
  ps::ServiceStatus status;
  // Checked first so that a missing service is reported once and neither the stop nor the removal
  // is tried.
  if (uint32_t error = manager.Query(name, &status)) {
    ServiceMessage(kMessageError, "OpenService failed. " + ErrorText(error));
    return 0;
  }
  // The result is deliberately unused: removal is attempted even if the service did not stop, and
  // Remove's code alone decides success.
  StopService(manager, name, display_name, stop_wait_ms);
  if (uint32_t error = manager.Remove(name)) {
    ServiceMessage(kMessageError, "Failed to remove " + display_name + ". " + ErrorText(error));
    return 0;
  }
  ServiceMessage(kMessageInformation, display_name + " removed.");
  return 1;
}

int StartServiceAndWait(ServiceManager& manager, const std::string& name, const std::string& display_name) {
  if (uint32_t error = manager.Start(name)) {
    ServiceMessage(kMessageError, "StartService failed. " + ErrorText(error));
    return 0;
  }
  ServiceMessage(kMessageInformation, "Service start pending.");
  ps::ServiceStatus status;
  uint32_t error = manager.Query(name, &status);
  // Baseline for the progress test: the time limit restarts whenever the check point changes, so a
  // slow start may continue as long as it keeps advancing.
  uint32_t last_check_point = status.check_point;
  int64_t last_progress = MonotonicMs();
  while (error == 0 && status.state == ps::ServiceState::kStartPending) {
    manager.WaitForChange(name, SleepForWaitHint(status.wait_hint));
    error = manager.Query(name, &status);
    if (status.check_point != last_check_point) {
      last_check_point = status.check_point;
      last_progress = MonotonicMs();
    } else if (MonotonicMs() - last_progress > std::max<int64_t>(status.wait_hint, 1000)) {
      break;  // no progress for longer than the service promised
    }
  }
  if (error != 0) {
    ServiceMessage(kMessageError, "QueryServiceStatus failed. " + ErrorText(error));
    return 0;
  }
  if (status.state == ps::ServiceState::kRunning) {
    ServiceMessage(kMessageInformation, "Service started successfully.");
    return 1;
  }
  std::string text = "Failed to start the service " + display_name + " (" + ErrorText(kStartFailed) + ").";
  ServiceMessage(kMessageError, text);
  ReportFrameworkEvent(0xC0000066, text);
  return 0;
}

uint32_t StopServiceAndDependants(ServiceManager& manager, const std::string& name, const ServiceMessageSink& messages,
                                  const ServiceProgressSink& progress, int budget_ms) {
  const Sinks sinks(messages, progress);
  // One deadline covers the pending wait, every dependant and the service itself, so time spent on
  // one is lost to the rest.
  const int64_t deadline = MonotonicMs() + budget_ms;
  ps::ServiceStatus status;
  uint32_t error = manager.Query(name, &status);
  if (error == 0 && status.state == ps::ServiceState::kStopped) return 0;
  // A stop already under way is waited for, not sent again.
  if (error == 0 && status.state == ps::ServiceState::kStopPending) {
    error = WaitForState(manager, name, ps::ServiceState::kStopped, deadline);
    if (error == 0) return 0;
  }
  std::vector<std::string> dependants;
  if (error == 0) error = CollectDependants(manager, name, true, &dependants);
  // A time-out can only come from the pending wait above, where the service did open, so this text
  // would mislead; the summary below still reports it.
  if (error != 0 && error != kTimeout) {
    sinks.messages("Failed to open the service '" + name + "'. " + ErrorText(error));
  }
  // Ends at the first failure, so the service is never sent a stop while a listed dependant has
  // failed to stop.
  for (size_t i = 0; error == 0 && i < dependants.size(); ++i)
    error = ControlOne(manager, dependants[i], false, sinks, deadline);
  if (error == 0) error = ControlOne(manager, name, false, sinks, deadline);
  if (error != 0) sinks.messages("Failed to stop the service and it's dependants (" + std::to_string(error) + ").");
  return error;
}

uint32_t StartServiceAndDependants(ServiceManager& manager, const std::string& name, const ServiceMessageSink& messages,
                                   const ServiceProgressSink& progress, int budget_ms) {
  const Sinks sinks(messages, progress);
  const int64_t deadline = MonotonicMs() + budget_ms;
  ps::ServiceStatus status;
  uint32_t error = manager.Query(name, &status);
  if (error == 0 && status.state == ps::ServiceState::kStartPending)
    error = WaitForState(manager, name, ps::ServiceState::kRunning, deadline);
  // Queried again because the state may have changed during the pending wait; a service that is
  // now running gets no start control.
  if (error == 0 && manager.Query(name, &status) == 0 && status.state != ps::ServiceState::kRunning)
    error = ControlOne(manager, name, true, sinks, deadline);
  if (error != 0) {
    sinks.messages("Failed to start the service (" + std::to_string(error) + ").");
    return error;
  }
  std::vector<std::string> inactive;
  error = CollectDependants(manager, name, false, &inactive);
  // Start order is the reverse of the stop order: a service before what depends on it.
  for (auto it = inactive.rbegin(); error == 0 && it != inactive.rend(); ++it)
    error = ControlOne(manager, *it, true, sinks, deadline);
  if (error != 0)
    sinks.messages("Failed to start the service '" + name + "' and it's dependants (" + std::to_string(error) + ").");
  return error;
}

uint32_t StopServiceByName(ServiceManager& manager, const std::string& name) {
  return StopServiceAndDependants(manager, name);
}

uint32_t StartServiceByName(ServiceManager& manager, const std::string& name) {
  return StartServiceAndDependants(manager, name);
}

uint32_t RestartServiceByName(ServiceManager& manager, const std::string& name, const ServiceProgressSink& progress,
                              const ServiceMessageSink& messages, int budget_ms) {
  // Each half gets the full budget, so the default allows up to 240,000 ms in total. The start
  // half takes every inactive dependant, including those that were inactive before the restart.
  // Note that progress precedes messages here, the reverse of the calls below.
  uint32_t error = StopServiceAndDependants(manager, name, messages, progress, budget_ms);
  if (error != 0) return error;
  return StartServiceAndDependants(manager, name, messages, progress, budget_ms);
}

int GetServiceDependantCount(ServiceManager& manager, const std::string& name) {
  std::vector<std::string> active;
  // Counts indirect dependants too, each once. A result of 0 can also mean the listing failed,
  // which only the message reveals.
  if (uint32_t error = CollectDependants(manager, name, true, &active)) {
    ServiceMessage(kMessageError, "Failed to get the service dependency count (" + std::to_string(error) + ").");
    return 0;
  }
  return static_cast<int>(active.size());
}

}  // namespace drelm::common
