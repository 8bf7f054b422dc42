// service_supervisor.h - the own service supervisor for hosts without systemd.
//
// The supervisor is not a daemon: each call reads the service's record, acts and writes it
// back. Start launches the service's argv detached (its own session, reparented away from the
// caller) and records its pid and start time; Stop sends SIGTERM to that process only when its
// identity still matches, so a stale record never signals a process that reused the pid. A
// service runs while its recorded process lives; it is stop-pending from a stop request until
// the process ends. Service output goes to $DRELM_ROOT/var/log/drelm/<name>.out.
#pragma once

#include <memory>

#include "platform/service/service_manager.h"
#include "platform/service/service_records.h"

namespace drelm::platform::service {

// The supervisor back end of ServiceManager.
class SupervisorServiceManager : public ServiceManager {
 public:
  explicit SupervisorServiceManager(std::unique_ptr<ServiceRecordStore> store);
  uint32_t Install(const ServiceConfig& config) override;
  uint32_t Remove(std::string_view name) override;
  uint32_t Start(std::string_view name) override;
  uint32_t Stop(std::string_view name) override;
  uint32_t Query(std::string_view name, ServiceStatus* out) override;
  uint32_t ListDependants(std::string_view name, std::vector<std::string>* out) override;
  void WaitForChange(std::string_view name, int timeout_ms) override;

 private:
  std::unique_ptr<ServiceRecordStore> store_;
};

// IsValidServiceName - letters, digits, '.', '_', '-' and '@', not leading '.' or '-'.
[[nodiscard]] bool IsValidServiceName(std::string_view name) noexcept;

}  // namespace drelm::platform::service
