// service_supervisor.cpp - records, processes and states of supervised services.
#include "platform/service/service_supervisor.h"

#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <cctype>
#include <cstdlib>
#include <strings.h>

namespace drelm::platform::service {
namespace {

constexpr uint32_t kNotFound = 1060;

// LogFileOf - where a supervised service's output goes (folder created on demand).
std::string LogFileOf(std::string_view name) {
  const char* root = std::getenv("DRELM_ROOT");
  std::string dir = (root && *root) ? root : "";
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  for (const char* part : {"/var", "/log", "/drelm"}) {
    dir += part;
    mkdir(dir.c_str(), 0750);
  }
  std::string file(name);
  for (char& c : file) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return dir + "/" + file + ".out";
}

}  // namespace

bool IsValidServiceName(std::string_view name) noexcept {
  if (name.empty() || name.size() > 256 || name.front() == '.' || name.front() == '-') return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-' && c != '@') return false;
  }
  return true;
}

SupervisorServiceManager::SupervisorServiceManager(std::unique_ptr<ServiceRecordStore> store)
    : store_(std::move(store)) {}

uint32_t SupervisorServiceManager::Install(const ServiceConfig& config) {
  if (!IsValidServiceName(config.name) || config.command.empty() || config.command[0].empty() ||
      config.command[0][0] != '/')
    return 87;
  if (store_->Load(config.name)) return 1073;
  ServiceRecord record;
  record.config = config;
  return store_->Save(record);
}

uint32_t SupervisorServiceManager::Remove(std::string_view name) {
  std::optional<ServiceRecord> record = store_->Load(name);
  if (!record) return kNotFound;
  // Deleting a service leaves no process of it behind.
  if (SignalProcess(record->process, SIGKILL)) WaitProcessExit(record->process, 5000);
  return store_->Erase(name);
}

uint32_t SupervisorServiceManager::Start(std::string_view name) {
  std::optional<ServiceRecord> record = store_->Load(name);
  if (!record) return kNotFound;
  if (record->config.start_type == StartType::kDisabled) return 1058;  // ERROR_SERVICE_DISABLED
  if (IsSameProcess(record->process)) return 1056;
  ProcessIdentity process;
  uint32_t error = SpawnDetached(record->config.command, LogFileOf(name), &process);
  if (error != 0) return error;
  record->process = process;
  record->stop_requested = false;
  record->exit_code = 0;
  return store_->Save(*record);
}

uint32_t SupervisorServiceManager::Stop(std::string_view name) {
  std::optional<ServiceRecord> record = store_->Load(name);
  if (!record) return kNotFound;
  if (!SignalProcess(record->process, SIGTERM)) return 1062;
  record->stop_requested = true;
  return store_->Save(*record);
}

uint32_t SupervisorServiceManager::Query(std::string_view name, ServiceStatus* out) {
  std::optional<ServiceRecord> record = store_->Load(name);
  if (!record) return kNotFound;
  *out = ServiceStatus{};
  if (IsSameProcess(record->process)) {
    out->state = record->stop_requested ? ServiceState::kStopPending : ServiceState::kRunning;
    out->pid = record->process.pid;
    out->wait_hint = record->stop_requested ? 3000 : 0;
  } else {
    out->state = ServiceState::kStopped;
    out->exit_code = record->exit_code;
  }
  return 0;
}

uint32_t SupervisorServiceManager::ListDependants(std::string_view name, std::vector<std::string>* out) {
  out->clear();
  if (!store_->Load(name)) return kNotFound;
  const std::string wanted(name);
  for (const std::string& other : store_->Names()) {
    std::optional<ServiceRecord> record = store_->Load(other);
    if (!record) continue;
    for (const std::string& dep : record->config.dependencies) {
      if (strcasecmp(dep.c_str(), wanted.c_str()) == 0) {
        out->push_back(record->config.name);
        break;
      }
    }
  }
  return 0;
}

void SupervisorServiceManager::WaitForChange(std::string_view name, int timeout_ms) {
  // Only a running process can change state on its own: start is synchronous here.
  std::optional<ServiceRecord> record = store_->Load(name);
  if (record && IsSameProcess(record->process)) WaitProcessExit(record->process, timeout_ms);
}

}  // namespace drelm::platform::service
