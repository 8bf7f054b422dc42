// pipe_remote.h - pipes on other computers, carried over SSH.
//
// A client of "\\HOST\pipe\NAME" starts `ssh HOST harnwick -proxy NAME` (argv, never a shell)
// with its standard input and output on one end of a socket pair and speaks the usual frames
// over the other end. On HOST, `harnwick -proxy NAME` relays between its standard streams and
// the local socket, so the server there checks the SSH user like any local client.
#pragma once

#include <cstdint>
#include <string>

#include "platform/pipe/pipe_connection.h"
#include "platform/pipe/pipe_name.h"

namespace drelm::platform::pipe {

// ConnectRemotePipe - start the SSH helper for a remote address; the connection owns it.
[[nodiscard]] uint32_t ConnectRemotePipe(const PipeAddress& remote, PipeConnection* out);

// RunPipeProxy - relay bytes between in_fd/out_fd and the local pipe NAME until either side
// closes; 0 on a clean end, else a Win32 code.
[[nodiscard]] uint32_t RunPipeProxy(const std::string& name, int in_fd, int out_fd);

}  // namespace drelm::platform::pipe
