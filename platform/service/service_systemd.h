// service_systemd.h - the systemd back end of ServiceManager.
//
// Install writes a unit file "<name>.service" (Type=notify: the service reports READY=1 through
// NotifyServiceManager; started again when it fails) into $DRELM_ROOT/etc/systemd/system and
// reloads systemd; every other
// call runs `systemctl` by argv and reads its output. Values written into the unit file are
// quoted by systemd's own rules; a value with a line break, or a program path that is not
// absolute, is refused (87), so no text can add a directive of its own.
#pragma once

#include <string>

#include "platform/service/service_manager.h"

namespace drelm::platform::service {

// The systemd back end.
class SystemdServiceManager : public ServiceManager {
 public:
  // unit_folder: where unit files go (default $DRELM_ROOT/etc/systemd/system).
  explicit SystemdServiceManager(std::string unit_folder = {});
  uint32_t Install(const ServiceConfig& config) override;
  uint32_t Remove(std::string_view name) override;
  uint32_t Start(std::string_view name) override;
  uint32_t Stop(std::string_view name) override;
  uint32_t Query(std::string_view name, ServiceStatus* out) override;
  uint32_t ListDependants(std::string_view name, std::vector<std::string>* out) override;

 private:
  std::string unit_folder_;
};

// SystemdUnitText - the unit file of a service; empty when a value cannot be written safely.
[[nodiscard]] std::string SystemdUnitText(const ServiceConfig& config);

// SystemdQuote - one ExecStart word in systemd's double-quoted form.
[[nodiscard]] std::string SystemdQuote(std::string_view word);

}  // namespace drelm::platform::service
