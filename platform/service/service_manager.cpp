// service_manager.cpp - back-end choice and the pieces both back ends share.
#include "platform/service/service_manager.h"

#include <systemd/sd-daemon.h>
#include <time.h>

#include <cstdlib>
#include <cstring>

#include "platform/service/service_registry_records.h"
#include "platform/service/service_supervisor.h"
#include "platform/service/service_systemd.h"

namespace drelm::platform::service {

void ServiceManager::WaitForChange(std::string_view, int timeout_ms) {
  timespec pause = {timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
  nanosleep(&pause, nullptr);
}

bool IsActive(ServiceState state) noexcept { return state != ServiceState::kStopped; }

std::unique_ptr<ServiceManager> CreateServiceManager() {
  const char* choice = std::getenv("DRELM_SERVICE_MANAGER");
  bool systemd = choice ? std::strcmp(choice, "systemd") == 0 : sd_booted() > 0;
  if (systemd) return std::make_unique<SystemdServiceManager>();
  return std::make_unique<SupervisorServiceManager>(std::make_unique<RegistryServiceRecordStore>(),
                                                    DefaultWatcherProgram());
}

bool NotifyServiceManager(ServiceState state, std::string_view status_text) {
  if (std::getenv("NOTIFY_SOCKET") == nullptr) return true;
  std::string message;
  if (state == ServiceState::kRunning) message = "READY=1\n";
  else if (state == ServiceState::kStopPending) message = "STOPPING=1\n";
  if (!status_text.empty()) message += "STATUS=" + std::string(status_text.substr(0, status_text.find('\n'))) + "\n";
  if (message.empty()) return true;
  return sd_notify(0, message.c_str()) >= 0;
}

}  // namespace drelm::platform::service
