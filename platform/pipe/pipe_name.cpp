// pipe_name.cpp - mapping of Windows pipe names to sockets and SSH commands.
#include "platform/pipe/pipe_name.h"

#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

namespace drelm::platform::pipe {
namespace {

// EqualsNoCase - ASCII case-insensitive comparison.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// IsValidHostName - letters, digits, '.', '-', '_', ':' and '@' (user@host), not leading '-'.
bool IsValidHostName(std::string_view host) {
  if (host.empty() || host.size() > 255 || host.front() == '-') return false;
  for (char c : host) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_' && c != ':' &&
        c != '@')
      return false;
  }
  return true;
}

}  // namespace

std::string PipeSocketDirectory() {
  const char* root = std::getenv("DRELM_ROOT");
  std::string dir = (root && *root) ? root : "";
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  return dir + "/run/drelm";
}

std::string PipeSocketPath(std::string_view name) {
  return PipeSocketDirectory() + "/" + std::string(name) + ".sock";
}

bool IsValidPipeName(std::string_view name) noexcept {
  if (name.empty() || name.size() > 200 || name.front() == '.' || name.front() == '-') return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

bool IsLocalComputerName(std::string_view host) {
  if (host == "." || EqualsNoCase(host, "localhost")) return true;
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return false;
  std::string_view own(buf);
  if (EqualsNoCase(host, own)) return true;
  // A short name matches the first label of a full host name, and the other way round.
  std::string_view own_short = own.substr(0, own.find('.'));
  std::string_view host_short = host.substr(0, host.find('.'));
  return EqualsNoCase(host_short, own_short) && (host_short == host || own_short == own);
}

std::optional<PipeAddress> ResolvePipeName(std::string_view text) {
  PipeAddress address;
  std::string_view name = text;
  std::string_view host = ".";
  if (text.substr(0, 2) == "\\\\") {
    std::string_view rest = text.substr(2);
    size_t slash = rest.find('\\');
    if (slash == std::string_view::npos) return std::nullopt;
    host = rest.substr(0, slash);
    rest = rest.substr(slash + 1);
    if (!EqualsNoCase(rest.substr(0, 5), "pipe\\")) return std::nullopt;
    name = rest.substr(5);
  }
  if (!IsValidPipeName(name)) return std::nullopt;
  address.pipe_name = std::string(name);
  if (IsLocalComputerName(host)) {
    address.socket_path = PipeSocketPath(name);
    if (address.socket_path.size() >= sizeof(sockaddr_un{}.sun_path)) return std::nullopt;
  } else {
    if (!IsValidHostName(host)) return std::nullopt;
    address.remote_host = std::string(host);
  }
  return address;
}

std::vector<std::string> SshProxyArgv(const PipeAddress& remote) {
  // Never a prompt: the helper runs without a terminal. An installation's own client
  // settings (port, key, known hosts) come from its ssh_config when it has one. A host that
  // does not answer ends the connection attempt after 5 s instead of the system's minutes.
  std::vector<std::string> argv{"ssh", "-o", "BatchMode=yes", "-o", "ConnectTimeout=5"};
  const char* root = std::getenv("DRELM_ROOT");
  std::string config = std::string(root ? root : "") + "/etc/drelm/ssh_config";
  if (access(config.c_str(), R_OK) == 0) argv.insert(argv.end(), {"-F", config});
  argv.insert(argv.end(), {remote.remote_host, "harnwick", "-proxy", remote.pipe_name});
  return argv;
}

}  // namespace drelm::platform::pipe
