// service_systemd.cpp - unit files and systemctl calls.
#include "platform/service/service_systemd.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/service/process.h"
#include "platform/service/service_supervisor.h"

namespace drelm::platform::service {
namespace {

// Unit - "<name>.service".
std::string Unit(std::string_view name) { return std::string(name) + ".service"; }

// HasLineBreak - a value that would end its line in the unit file.
bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Systemctl - run systemctl with args; its exit status and output.
int Systemctl(const std::vector<std::string>& args, std::string* output) {
  // The program is named without a path, so PATH decides which systemctl runs.
  std::vector<std::string> argv{"systemctl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunAndCapture(argv, output);
}

// ShowProperties - "Key=Value" lines of `systemctl show` as a lookup.
std::string Property(const std::string& show, const std::string& key) {
  std::istringstream in(show);
  std::string line;
  while (std::getline(in, line)) {
    // The '=' is part of the comparison, so a key matches only as a whole: MainPID compares the
    // first 8 characters of "MainPID=812" and leaves "812", while "ExecMainStatus=0" does not
    // match.
    if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
  }
  return {};
}

}  // namespace

std::string SystemdQuote(std::string_view word) {
  std::string out = "\"";
  for (char c : word) {
    // The escape goes in front of the character it protects: a "b" $HOME becomes "a \"b\" $$HOME",
    // so systemd passes the text on as it was given instead of expanding it.
    if (c == '"' || c == '\\') out += '\\';
    if (c == '%') out += '%';  // specifier escape
    if (c == '$') out += '$';  // variable escape
    out += c;
  }
  return out + "\"";
}

std::string SystemdUnitText(const ServiceConfig& c) {
  // The order matters: command[0][0] is read only once the command and its first word are known
  // not to be empty. Install relies on the name check too, as it builds its path from the name
  // after this function has accepted it.
  if (!IsValidServiceName(c.name) || c.command.empty() || c.command[0].empty() || c.command[0][0] != '/')
    return {};
  if (HasLineBreak(c.display_name) || HasLineBreak(c.description)) return {};
  for (const std::string& word : c.command) {
    if (HasLineBreak(word)) return {};
  }
  // These names go into the unit unquoted, so they must pass the same check as the service's own
  // name.
  for (const auto* list : {&c.dependencies, &c.wants, &c.before}) {
    for (const std::string& name : *list) {
      if (!IsValidServiceName(name)) return {};
    }
  }
  std::ostringstream unit;
  unit << "[Unit]\n";
  std::string description = c.display_name.empty() ? c.name : c.display_name;
  std::string escaped;
  // Description= takes plain text, not a quoted word, so here just the percent sign is doubled:
  // "100%" is written as "100%%".
  for (char ch : description) {
    if (ch == '%') escaped += '%';
    escaped += ch;
  }
  unit << "Description=" << escaped << "\n";
  for (const std::string& dep : c.dependencies) {
    // Requires= alone sets no order; without After= systemd would start both at once.
    unit << "Requires=" << Unit(dep) << "\n";
    unit << "After=" << Unit(dep) << "\n";
  }
  for (const std::string& wanted : c.wants) {
    // A weaker tie than Requires=: this service starts even when the wanted one fails.
    unit << "Wants=" << Unit(wanted) << "\n";
    unit << "After=" << Unit(wanted) << "\n";
  }
  for (const std::string& later : c.before) unit << "Before=" << Unit(later) << "\n";
  // With Type=notify systemd keeps the unit activating until the service reports ready, which
  // Query shows as kStartPending.
  unit << "\n[Service]\nType=notify\nExecStart=";
  for (size_t i = 0; i < c.command.size(); ++i) unit << (i ? " " : "") << SystemdQuote(c.command[i]);
  // A crash is followed by a start, which the engine counts towards its crash loop.
  unit << "\nRestart=on-failure\nRestartSec=2\nKillMode=mixed\nTimeoutStopSec=120\n";
  unit << "\n[Install]\nWantedBy=multi-user.target\n";
  return unit.str();
}

SystemdServiceManager::SystemdServiceManager(std::string unit_folder) : unit_folder_(std::move(unit_folder)) {
  if (unit_folder_.empty()) {
    // An unset and an empty DRELM_ROOT both mean the real root. Trailing slashes are dropped, so
    // "/srv/x/" gives /srv/x/etc/systemd/system and "/" gives /etc/systemd/system.
    const char* root = std::getenv("DRELM_ROOT");
    std::string dir = (root && *root) ? root : "";
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    unit_folder_ = dir + "/etc/systemd/system";
  }
}

uint32_t SystemdServiceManager::Install(const ServiceConfig& config) {
  std::string text = SystemdUnitText(config);
  if (text.empty()) return 87;
  std::string path = unit_folder_ + "/" + Unit(config.name);
  if (access(path.c_str(), F_OK) == 0) return 1073;
  {
    // The inner block closes the stream, so the text has left its buffer before daemon-reload
    // makes systemd read the folder.
    std::ofstream out(path, std::ios::binary);
    if (!(out << text)) return 5;
  }
  chmod(path.c_str(), 0644);
  std::string output;
  if (Systemctl({"daemon-reload"}, &output) != 0) return 1053;
  if (config.start_type == StartType::kAuto && Systemctl({"enable", Unit(config.name)}, &output) != 0) return 1053;
  return 0;
}

uint32_t SystemdServiceManager::Remove(std::string_view name) {
  if (!IsValidServiceName(name)) return 1060;
  std::string path = unit_folder_ + "/" + Unit(name);
  if (access(path.c_str(), F_OK) != 0) return 1060;
  // The service is stopped and its boot links are removed while systemd still has the unit file;
  // then the file goes, and daemon-reload makes systemd forget it. The exit status of disable does
  // not hold up the deletion.
  std::string output;
  (void)Systemctl({"disable", "--now", Unit(name)}, &output);
  if (unlink(path.c_str()) != 0) return 5;
  return Systemctl({"daemon-reload"}, &output) == 0 ? 0 : 1053;
}

uint32_t SystemdServiceManager::Start(std::string_view name) {
  ServiceStatus status;
  if (uint32_t error = Query(name, &status)) return error;
  if (IsActive(status.state)) return 1056;
  std::string output;
  // --no-block queues the job and returns, so 0 means that systemd accepted the start, not that
  // the service runs; a caller that needs to know polls Query.
  return Systemctl({"start", "--no-block", Unit(name)}, &output) == 0 ? 0 : 1053;
}

uint32_t SystemdServiceManager::Stop(std::string_view name) {
  ServiceStatus status;
  if (uint32_t error = Query(name, &status)) return error;
  if (!IsActive(status.state)) return 1062;
  std::string output;
  return Systemctl({"stop", "--no-block", Unit(name)}, &output) == 0 ? 0 : 1053;
}

uint32_t SystemdServiceManager::Query(std::string_view name, ServiceStatus* out) {
  if (!IsValidServiceName(name)) return 1060;
  std::string show;
  if (Systemctl({"show", "--property=LoadState,ActiveState,MainPID,ExecMainStatus", Unit(name)}, &show) != 0)
    return 1053;
  // systemctl show succeeds for an unknown unit too, so LoadState, not the exit status, tells
  // whether the service exists.
  if (Property(show, "LoadState") != "loaded") return 1060;
  *out = ServiceStatus{};
  std::string active = Property(show, "ActiveState");
  if (active == "active" || active == "reloading") out->state = ServiceState::kRunning;
  else if (active == "activating") out->state = ServiceState::kStartPending;
  else if (active == "deactivating") out->state = ServiceState::kStopPending;
  else out->state = ServiceState::kStopped;
  out->pid = static_cast<pid_t>(std::atoi(Property(show, "MainPID").c_str()));
  out->exit_code = static_cast<uint32_t>(std::atoi(Property(show, "ExecMainStatus").c_str()));
  if (out->state == ServiceState::kStartPending || out->state == ServiceState::kStopPending) out->wait_hint = 3000;
  return 0;
}

uint32_t SystemdServiceManager::ListDependants(std::string_view name, std::vector<std::string>* out) {
  out->clear();
  if (!IsValidServiceName(name)) return 1060;
  std::string show;
  if (Systemctl({"show", "--property=RequiredBy", Unit(name)}, &show) != 0) return 1053;
  std::istringstream words(Property(show, "RequiredBy"));
  std::string unit;
  const std::string suffix = ".service";
  while (words >> unit) {
    // Units of other kinds, such as other.target, are passed over. From brenfold.service, 16
    // characters, the last 8 are cut and brenfold remains; the strict > keeps an empty name out.
    if (unit.size() > suffix.size() && unit.compare(unit.size() - suffix.size(), suffix.size(), suffix) == 0)
      out->push_back(unit.substr(0, unit.size() - suffix.size()));
  }
  return 0;
}

}  // namespace drelm::platform::service
