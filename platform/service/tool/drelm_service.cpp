// drelm_service.cpp - drelm-service: the command-line stand-in for the service control tool.
//
// Installs, removes, starts, stops and shows the system's services through the service
// manager of this host: systemd when it runs the host (unit files, systemctl), otherwise the
// own supervisor (records in the machine store, processes it starts itself). The installer
// uses it for the milter host; on a host without systemd it is also how an administrator
// starts, stops and looks at the services.
//
//   drelm-service install NAME [--display TEXT] [--description TEXT] [--requires SERVICE]...
//                 [--wants SERVICE]... [--before SERVICE]... [--auto] -- PROGRAM [ARG...]
//   drelm-service remove NAME
//   drelm-service start NAME [--wait SECONDS]
//   drelm-service stop NAME [--wait SECONDS]
//   drelm-service status NAME
// Exit status: 0 done (status: running), 1 failed (the reason on standard error), 2 usage,
// 3 status: not running, 4 status: no such service, 5 status: running, but the disclaimer
// engine disabled itself after repeated failures.
// Under the own supervisor a started service is watched by "drelm-service supervise NAME",
// which starts it again when it dies unasked (service_supervisor.h).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/registry/product_key.h"
#include "platform/service/service_manager.h"
#include "platform/service/service_registry_records.h"
#include "platform/service/service_supervisor.h"

namespace ps = drelm::platform::service;

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNotRunning = 3;
constexpr int kExitUnknown = 4;
constexpr int kExitEngineDisabled = 5;

constexpr char kUsage[] =
    "usage: drelm-service install NAME [--display TEXT] [--description TEXT] [--requires SERVICE]...\n"
    "                     [--wants SERVICE]... [--before SERVICE]... [--auto] -- PROGRAM [ARG...]\n"
    "       drelm-service remove NAME\n"
    "       drelm-service start NAME [--wait SECONDS]\n"
    "       drelm-service stop NAME [--wait SECONDS]\n"
    "       drelm-service status NAME\n"
    "       drelm-service --help\n";

constexpr char kHelp[] =
    "\n"
    "Controls the services of Drelm Disclaimer (the milter host drelm-milter and the service\n"
    "HARNWICK) through systemd when it runs this machine, otherwise through the system's own\n"
    "supervisor, which keeps its services in the machine store and their output in\n"
    "/var/log/drelm/NAME.out (it starts nothing at boot by itself).\n"
    "\n"
    "  install    registers a service that runs PROGRAM (an absolute path) with its arguments;\n"
    "             --requires: services it needs running (stopped with them); --wants: services\n"
    "             it would like started first; --before: services that start after it (both\n"
    "             only under systemd); --auto: started at boot (systemd)\n"
    "  remove     stops the service if it runs and deletes it\n"
    "  start      starts it; --wait: until it runs, for at most SECONDS (default 30)\n"
    "  stop       asks it to stop (SIGTERM); --wait: until it stopped (default 120)\n"
    "  status     prints its state and process, and whether it crashed (the supervisor then\n"
    "             starts it again after a pause) or the disclaimer engine disabled itself after\n"
    "             repeated failures; exit 0 running, 3 not running, 4 unknown, 5 running with\n"
    "             the engine disabled\n"
    "\n"
    "DRELM_SERVICE_MANAGER=systemd or =supervisor chooses the back end; DRELM_ROOT prefixes\n"
    "the machine paths.\n";

int Usage() {
  std::fputs(kUsage, stderr);
  std::fputs("Try 'drelm-service --help'.\n", stderr);
  return kExitUsage;
}

int Fail(const std::string& what, uint32_t error) {
  static const struct {
    uint32_t code;
    const char* text;
  } kTexts[] = {{2, "the program was not found"},
                {5, "access denied"},
                {87, "the service's settings cannot be written"},
                {1053, "the service manager did not answer"},
                {1056, "it runs already"},
                {1058, "it is disabled"},
                {1060, "there is no such service"},
                {1062, "it does not run"},
                {1073, "a service of that name exists"}};
  const char* text = "unexpected error";
  for (const auto& t : kTexts)
    if (t.code == error) text = t.text;
  std::fprintf(stderr, "drelm-service: %s: %s (%u)\n", what.c_str(), text, error);
  return kExitFailed;
}

const char* StateText(ps::ServiceState state) {
  switch (state) {
    case ps::ServiceState::kRunning:
      return "running";
    case ps::ServiceState::kStartPending:
      return "starting";
    case ps::ServiceState::kStopPending:
      return "stopping";
    case ps::ServiceState::kStopped:
      break;
  }
  return "stopped";
}

// WaitFor - until the service is in state, for at most seconds; false when it was not.
bool WaitFor(ps::ServiceManager& manager, const std::string& name, ps::ServiceState state, long seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    ps::ServiceStatus status;
    if (manager.Query(name, &status) == 0 && status.state == state) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    manager.WaitForChange(name, 200);
  }
}

// WaitSeconds - the value of --wait, or fallback without one; -1 on a usage fault.
long WaitSeconds(const std::vector<std::string>& args, long fallback) {
  if (args.size() == 2) return fallback;
  if (args.size() != 4 || args[2] != "--wait") return -1;
  char* end = nullptr;
  const long seconds = std::strtol(args[3].c_str(), &end, 10);
  return *end == '\0' && seconds >= 0 ? seconds : -1;
}

int Install(const std::vector<std::string>& args) {
  ps::ServiceConfig config;
  config.name = args[1];
  size_t i = 2;
  for (; i < args.size() && args[i] != "--"; ++i) {
    const std::string& option = args[i];
    if (option == "--auto") {
      config.start_type = ps::StartType::kAuto;
      continue;
    }
    if (i + 1 >= args.size()) return Usage();
    const std::string& value = args[++i];
    if (option == "--display") config.display_name = value;
    else if (option == "--description") config.description = value;
    else if (option == "--requires") config.dependencies.push_back(value);
    else if (option == "--wants") config.wants.push_back(value);
    else if (option == "--before") config.before.push_back(value);
    else return Usage();
  }
  if (i + 1 >= args.size()) return Usage();
  config.command.assign(args.begin() + static_cast<long>(i) + 1, args.end());
  if (uint32_t error = ps::CreateServiceManager()->Install(config)) return Fail("cannot install " + config.name, error);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (args.size() < 2) return Usage();
  const std::string& command = args[0];
  const std::string& name = args[1];
  if (command == "install") return Install(args);
  auto manager = ps::CreateServiceManager();
  if (command == "remove" && args.size() == 2) {
    if (uint32_t error = manager->Remove(name)) return Fail("cannot remove " + name, error);
    return 0;
  }
  if (command == "start" || command == "stop") {
    const bool start = command == "start";
    const long wait = WaitSeconds(args, start ? 30 : 120);
    if (wait < 0) return Usage();
    const uint32_t error = start ? manager->Start(name) : manager->Stop(name);
    // Running already (1056) or not running (1062) is where the command leads anyway.
    if (error != 0 && error != (start ? 1056u : 1062u)) return Fail("cannot " + command + " " + name, error);
    if (!WaitFor(*manager, name, start ? ps::ServiceState::kRunning : ps::ServiceState::kStopped, wait)) {
      std::fprintf(stderr, "drelm-service: %s did not %s within %ld seconds\n", name.c_str(), command.c_str(), wait);
      return kExitFailed;
    }
    return 0;
  }
  if (command == "status" && args.size() == 2) {
    ps::ServiceStatus status;
    if (const uint32_t error = manager->Query(name, &status)) {
      if (error != 1060) return Fail("cannot query " + name, error);
      std::printf("%s: no such service\n", name.c_str());
      return kExitUnknown;
    }
    if (status.crashed && status.state == ps::ServiceState::kStartPending)
      std::printf("%s: crashed; it is started again shortly", name.c_str());
    else if (status.crashed && status.state == ps::ServiceState::kStopped)
      std::printf("%s: crashed (it ended without being asked to stop)", name.c_str());
    else
      std::printf("%s: %s", name.c_str(), StateText(status.state));
    if (status.pid > 0) std::printf(" (process %ld)", static_cast<long>(status.pid));
    std::printf("\n");
    const bool disabled = drelm::common::EngineDisabledAfterFailures();
    if (disabled) std::printf("%s.\n", drelm::common::kEngineDisabledText);
    if (status.state != ps::ServiceState::kRunning) return kExitNotRunning;
    return disabled ? kExitEngineDisabled : 0;
  }
  if (command == "supervise" && args.size() == 2) {
    auto supervisor = ps::SupervisorServiceManager(std::make_unique<ps::RegistryServiceRecordStore>());
    return supervisor.Supervise(name) == 0 ? 0 : kExitUnknown;
  }
  return Usage();
}
