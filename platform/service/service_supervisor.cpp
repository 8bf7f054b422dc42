// service_supervisor.cpp - records, processes and states of supervised services.
#include "platform/service/service_supervisor.h"

#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <strings.h>
#include <thread>

namespace drelm::platform::service {
namespace {

constexpr uint32_t kNotFound = 1060;

// How often a watcher looks at the record while it waits (a stop, a removal, a start by hand).
constexpr int kWatchLookMs = 100;
// How long a record must stay unreadable before its watcher takes the service as removed.
constexpr std::chrono::seconds kRecordGoneAfter{30};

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

std::string DefaultWatcherProgram() {
  std::error_code error;
  const std::filesystem::path beside =
      std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / "drelm-service";
  if (!error && access(beside.c_str(), X_OK) == 0) return beside.string();
#ifdef DRELM_SERVICE_TOOL
  if (access(DRELM_SERVICE_TOOL, X_OK) == 0) return DRELM_SERVICE_TOOL;
#endif
  return {};
}

SupervisorServiceManager::SupervisorServiceManager(std::unique_ptr<ServiceRecordStore> store, std::string watcher)
    : store_(std::move(store)), watcher_(std::move(watcher)) {}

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
  // Deleting a service leaves no process of it behind, and no watcher to start one again.
  if (SignalProcess(record->watcher, SIGKILL)) WaitProcessExit(record->watcher, 5000);
  if (SignalProcess(record->process, SIGKILL)) WaitProcessExit(record->process, 5000);
  return store_->Erase(name);
}

uint32_t SupervisorServiceManager::Start(std::string_view name) {
  std::optional<ServiceRecord> record = store_->Load(name);
  if (!record) return kNotFound;
  if (record->config.start_type == StartType::kDisabled) return 1058;  // ERROR_SERVICE_DISABLED
  if (IsSameProcess(record->process)) return 1056;
  // A watcher that waits to restart a crashed process gives way to this start.
  if (SignalProcess(record->watcher, SIGKILL)) WaitProcessExit(record->watcher, 5000);
  ProcessIdentity process;
  uint32_t error = SpawnDetached(record->config.command, LogFileOf(name), &process);
  if (error != 0) return error;
  record->process = process;
  record->stop_requested = false;
  record->exit_code = 0;
  record->watcher = {};
  record->crashed = false;
  record->crashes = 0;
  if (error = store_->Save(*record); error != 0 || watcher_.empty()) return error;
  // The watcher claims the record itself (see Supervise); one that cannot start leaves the
  // service running unwatched, as without a watcher program.
  ProcessIdentity watcher;
  if (SpawnDetached({watcher_, "supervise", std::string(name)}, LogFileOf(name), &watcher) != 0)
    std::fprintf(stderr, "drelm-service: no watcher could be started for %s\n", std::string(name).c_str());
  return 0;
}

uint32_t SupervisorServiceManager::Stop(std::string_view name) {
  std::optional<ServiceRecord> record = store_->Load(name);
  if (!record) return kNotFound;
  // Between a crash and its restart only the watcher runs: the stop ends its waiting.
  if (!IsSameProcess(record->process) && !IsSameProcess(record->watcher)) return 1062;
  // The stop is on record before the signal: a watcher that sees the process end finds it
  // asked for. Signalled first, a watcher could take the end for a crash, write that over
  // the stop and start the service again.
  record->stop_requested = true;
  if (const uint32_t error = store_->Save(*record); error != 0) return error;
  (void)SignalProcess(record->process, SIGTERM);
  return 0;
}

uint32_t SupervisorServiceManager::Query(std::string_view name, ServiceStatus* out) {
  std::optional<ServiceRecord> record = store_->Load(name);
  if (!record) return kNotFound;
  *out = ServiceStatus{};
  if (IsSameProcess(record->process)) {
    out->state = record->stop_requested ? ServiceState::kStopPending : ServiceState::kRunning;
    out->pid = record->process.pid;
    out->wait_hint = record->stop_requested ? 3000 : 0;
    return 0;
  }
  // A process that was started and is gone with no stop asked for crashed; its watcher, while
  // one lives, starts it again.
  out->crashed = !record->stop_requested && record->process.pid != 0;
  if (out->crashed && IsSameProcess(record->watcher)) {
    out->state = ServiceState::kStartPending;
    out->wait_hint = static_cast<uint32_t>(kLongestRestartPause.count());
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
  // A running process changes state on its own, and so does a watcher that restarts one.
  std::optional<ServiceRecord> record = store_->Load(name);
  if (!record) return;
  if (IsSameProcess(record->process)) {
    WaitProcessExit(record->process, timeout_ms);
  } else if (!record->stop_requested && IsSameProcess(record->watcher)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp(timeout_ms, 0, kWatchLookMs)));
  }
}

uint32_t SupervisorServiceManager::Supervise(std::string_view name) {
  const ProcessIdentity self{getpid(), ProcessStartTime(getpid()).value_or(0)};
  const auto mine = [&self](const ServiceRecord& r) {
    return r.watcher.pid == self.pid && r.watcher.start_time == self.start_time;
  };
  std::optional<ServiceRecord> record = store_->Load(name);
  if (!record) return kNotFound;
  if (!mine(*record)) {
    if (IsSameProcess(record->watcher)) return 0;  // another watcher has it
    record->watcher = self;
    if (store_->Save(*record) != 0) {
      std::fprintf(stderr, "drelm-service: %s could not be claimed for watching\n", std::string(name).c_str());
      return 0;
    }
  }
  // A store that cannot be read or written for a moment (busy under load) is no reason to
  // stop watching: a record missing for kRecordGoneAfter counts as removed, and a write is
  // tried again until it lands or the record is no longer this watcher's.
  const auto load = [&]() -> std::optional<ServiceRecord> {
    std::optional<ServiceRecord> now = store_->Load(name);
    for (auto until = std::chrono::steady_clock::now() + kRecordGoneAfter;
         !now && std::chrono::steady_clock::now() < until; now = store_->Load(name)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kWatchLookMs));
    }
    if (!now) std::fprintf(stderr, "drelm-service: %s is no longer registered; its watcher ends\n", std::string(name).c_str());
    return now;
  };
  // Watching - the record as it stands while this watcher still has the service; nullopt
  // once the service is gone, another watcher took it or a stop was asked for.
  const auto watching = [&]() -> std::optional<ServiceRecord> {
    std::optional<ServiceRecord> now = load();
    if (!now || !mine(*now)) return std::nullopt;
    if (now->stop_requested) {
      now->watcher = {};
      (void)store_->Save(*now);
      return std::nullopt;
    }
    return now;
  };
  // Keep - record (this watcher's view of the service) saved; false once it is no longer
  // this watcher's to write.
  const auto keep = [&](const ServiceRecord& record) {
    for (uint32_t error; (error = store_->Save(record)) != 0;) {
      std::fprintf(stderr, "drelm-service: the state of %s could not be recorded (%u); trying again\n",
                   record.config.name.c_str(), error);
      std::this_thread::sleep_for(std::chrono::milliseconds(10 * kWatchLookMs));
      if (!watching()) return false;
    }
    return true;
  };
  for (;;) {
    const auto began = std::chrono::steady_clock::now();
    while (!WaitProcessExit(record->process, 1000)) {
      if (!(record = watching())) return 0;
    }
    if (!(record = watching())) return 0;
    if (IsSameProcess(record->process)) continue;  // started again meanwhile
    const bool steady = std::chrono::steady_clock::now() - began >= kSteadyRun;
    record->crashed = true;
    record->crashes = steady ? 1 : record->crashes + 1;
    if (!keep(*record)) return 0;
    const auto pause = std::min(kLongestRestartPause, kFirstRestartPause * (1 << std::min(record->crashes - 1, 5u)));
    std::fprintf(stderr, "drelm-service: %s ended without being asked to stop; starting it again in %lld ms\n",
                 record->config.name.c_str(), static_cast<long long>(pause.count()));
    for (auto end = std::chrono::steady_clock::now() + pause; std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kWatchLookMs));
      if (!(record = watching())) return 0;
      if (IsSameProcess(record->process)) break;
    }
    if (IsSameProcess(record->process)) continue;
    ProcessIdentity process;
    const uint32_t error = SpawnDetached(record->config.command, LogFileOf(name), &process);
    if (!(record = watching())) {
      if (error == 0) (void)SignalProcess(process, SIGTERM);  // stopped while it started
      return 0;
    }
    record->process = error == 0 ? process : ProcessIdentity{};
    record->exit_code = error;
    if (!keep(*record)) {
      if (error == 0) (void)SignalProcess(process, SIGTERM);  // one nobody would watch
      return 0;
    }
    if (error != 0)
      std::fprintf(stderr, "drelm-service: %s could not be started again (%u)\n", record->config.name.c_str(), error);
  }
}

}  // namespace drelm::platform::service
