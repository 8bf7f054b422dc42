// pipe_name.h - where a Windows pipe name leads on this host.
//
// "\\.\pipe\NAME" and "\\<this computer>\pipe\NAME" name a local Unix socket,
// $DRELM_ROOT/run/drelm/NAME.sock ($DRELM_ROOT unset = "/"). "\\HOST\pipe\NAME" for any other
// host is carried over SSH as `ssh HOST harnwick -proxy NAME`, run by argv. NAME is restricted
// to letters, digits, '.', '_' and '-' (not leading '.' or '-') and HOST may not begin with '-':
// a name can never leave the socket folder, and neither reaches ssh as an option nor the remote
// shell as anything but a plain word.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drelm::platform::pipe {

// A resolved pipe: a local socket path, or a remote host reached over SSH.
struct PipeAddress {
  std::string pipe_name;    // NAME
  std::string socket_path;  // local: the socket file; empty when remote
  std::string remote_host;  // remote: the host; empty when local
  [[nodiscard]] bool IsRemote() const noexcept { return !remote_host.empty(); }
};

// PipeSocketDirectory - $DRELM_ROOT/run/drelm (no trailing slash).
[[nodiscard]] std::string PipeSocketDirectory();

// PipeSocketPath - the socket file of a local pipe NAME (NAME assumed valid).
[[nodiscard]] std::string PipeSocketPath(std::string_view name);

// IsValidPipeName - NAME as accepted above.
[[nodiscard]] bool IsValidPipeName(std::string_view name) noexcept;

// IsLocalComputerName - "." or this host's name (case-insensitive, short or full).
[[nodiscard]] bool IsLocalComputerName(std::string_view host);

// ResolvePipeName - parse "\\HOST\pipe\NAME" (or a bare NAME, taken as local). nullopt when the
// text is not a pipe name or a part is refused; the socket path must also fit a sockaddr_un.
[[nodiscard]] std::optional<PipeAddress> ResolvePipeName(std::string_view text);

// SshProxyArgv - the argv that carries a remote pipe: ssh -o BatchMode=yes -o ConnectTimeout=5 [-F
// $DRELM_ROOT/etc/drelm/ssh_config, when that file exists] HOST harnwick -proxy NAME.
[[nodiscard]] std::vector<std::string> SshProxyArgv(const PipeAddress& remote);

}  // namespace drelm::platform::pipe
