// service_manager.h - installing, starting, stopping and querying services.
//
// ServiceManager stands in for the Service Control Manager. Two back ends implement it: the
// systemd one (unit files, `systemctl` run by argv) and an own small supervisor for hosts
// without systemd (service records in a store, processes it starts itself, identity checked by
// pid and start time). The callers' algorithms (stop with dependants, start and wait) live
// above this interface and work with either.
//
// Results are Win32 codes: 0, 2 program not found, 1056 already running, 1060 no such
// service, 1062 not active, 1073 exists, 87 bad configuration.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace drelm::platform::service {

// The states a service reports (the Windows numbers).
enum class ServiceState : uint32_t {
  kStopped = 1,
  kStartPending = 2,
  kStopPending = 3,
  kRunning = 4,
};

// Start types (the Windows numbers): 2 automatic, 3 on demand, 4 disabled.
enum class StartType : uint32_t { kBoot = 0, kSystem = 1, kAuto = 2, kDemand = 3, kDisabled = 4 };

// What a service is.
struct ServiceConfig {
  std::string name;
  std::string display_name;
  std::string description;
  std::vector<std::string> command;       // argv; command[0] an absolute path
  std::vector<std::string> dependencies;  // services this one needs running first
  StartType start_type = StartType::kDemand;
  // Under systemd only: services this one would like running first (not needed: one that
  // fails or stops does not take this one with it), and services that start after this one.
  std::vector<std::string> wants{};
  std::vector<std::string> before{};
};

// What a service is doing.
struct ServiceStatus {
  ServiceState state = ServiceState::kStopped;
  uint32_t exit_code = 0;
  uint32_t check_point = 0;
  uint32_t wait_hint = 0;
  pid_t pid = 0;
  // Its process last ended without a stop being asked for (start-pending meanwhile: the
  // supervisor restarts it after a pause).
  bool crashed = false;
};

// The interface of both back ends.
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // Install - register a new service (1073 when the name is taken).
  [[nodiscard]] virtual uint32_t Install(const ServiceConfig& config) = 0;
  // Remove - delete a service; a process of it still running is killed.
  [[nodiscard]] virtual uint32_t Remove(std::string_view name) = 0;
  // Start - start a stopped service (1056 when it runs).
  [[nodiscard]] virtual uint32_t Start(std::string_view name) = 0;
  // Stop - ask a running service to stop (1062 when it does not run).
  [[nodiscard]] virtual uint32_t Stop(std::string_view name) = 0;
  // Query - the service's status (1060 when it does not exist).
  [[nodiscard]] virtual uint32_t Query(std::string_view name, ServiceStatus* out) = 0;
  // ListDependants - the installed services that depend on name.
  [[nodiscard]] virtual uint32_t ListDependants(std::string_view name, std::vector<std::string>* out) = 0;
  // WaitForChange - wait up to timeout_ms or until the service's process may have changed.
  virtual void WaitForChange(std::string_view name, int timeout_ms);
};

// IsActive - running or on its way up or down.
[[nodiscard]] bool IsActive(ServiceState state) noexcept;

// CreateServiceManager - the back end for this host: "systemd" or "supervisor" from
// DRELM_SERVICE_MANAGER, else systemd when it runs the host, else the supervisor.
[[nodiscard]] std::unique_ptr<ServiceManager> CreateServiceManager();

// NotifyServiceManager - tell systemd about our state when it started us (NOTIFY_SOCKET set);
// true when there was nobody to tell or the message went out.
bool NotifyServiceManager(ServiceState state, std::string_view status_text = {});

}  // namespace drelm::platform::service
