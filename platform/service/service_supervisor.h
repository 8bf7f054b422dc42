// service_supervisor.h - the own service supervisor for hosts without systemd.
//
// The supervisor is not a daemon: each call reads the service's record, acts and writes it
// back. Start launches the service's argv detached (its own session, reparented away from the
// caller) and records its pid and start time; Stop sends SIGTERM to that process only when its
// identity still matches, so a stale record never signals a process that reused the pid. A
// service runs while its recorded process lives; it is stop-pending from a stop request until
// the process ends. Service output goes to $DRELM_ROOT/var/log/drelm/<name>.out.
// A service started with a watcher program (drelm-service, which runs Supervise) is watched:
// when its process ends without a stop being asked for, the watcher records the crash and
// starts it again after a pause (kFirstRestartPause, as the systemd units' RestartSec, doubled
// for each further crash soon after a start, at most kLongestRestartPause), so the engine's own
// crash-loop guard counts the same starts under either back end. Query tells a crash (and the
// restart it waits for) from a stop.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/service/service_manager.h"
#include "platform/service/service_records.h"

namespace drelm::platform::service {

// The supervisor back end of ServiceManager.
class SupervisorServiceManager : public ServiceManager {
 public:
  // watcher: the program that runs "supervise NAME" (drelm-service); empty: nothing restarts a
  // service that dies.
  explicit SupervisorServiceManager(std::unique_ptr<ServiceRecordStore> store, std::string watcher = {});
  uint32_t Install(const ServiceConfig& config) override;
  uint32_t Remove(std::string_view name) override;
  uint32_t Start(std::string_view name) override;
  uint32_t Stop(std::string_view name) override;
  uint32_t Query(std::string_view name, ServiceStatus* out) override;
  uint32_t ListDependants(std::string_view name, std::vector<std::string>* out) override;
  void WaitForChange(std::string_view name, int timeout_ms) override;

  // Supervise - the watcher's loop (the process that Start started with the watcher program):
  // restarts the service's process whenever it dies unasked, until a stop is asked for, the
  // service is removed or another watcher took over; 0, or 1060 when there is no such service.
  uint32_t Supervise(std::string_view name);

 private:
  std::unique_ptr<ServiceRecordStore> store_;
  std::string watcher_;
};

// The pauses before a crashed service is started again; a process that ran kSteadyRun or
// longer before it died starts the count afresh.
inline constexpr std::chrono::milliseconds kFirstRestartPause{2000};
inline constexpr std::chrono::milliseconds kLongestRestartPause{60000};
inline constexpr std::chrono::seconds kSteadyRun{60};

// DefaultWatcherProgram - drelm-service beside the running program, else the one built with
// this library; empty when neither is there.
[[nodiscard]] std::string DefaultWatcherProgram();

// IsValidServiceName - letters, digits, '.', '_', '-' and '@', not leading '.' or '-'.
[[nodiscard]] bool IsValidServiceName(std::string_view name) noexcept;

}  // namespace drelm::platform::service
