// pipe_server.h - the one-client-at-a-time pipe server loop and its I/O helpers.
//
// The server listens on the socket of its pipe name and serves one client at a time: it
// checks the peer, reads one request of at most 1,024 bytes, zeroes a 1,024-byte reply, hands
// both to the command callback, writes the whole reply and disconnects; it goes on while the
// callback returns 1. Each read and write waits at most the events' I/O time-out (60,000 ms);
// the stop event ends every wait and the loop.
//
// A client never ends the loop: one that stalls past the time-out, sends half a frame, goes
// away or fails is disconnected and the next client is served. A request longer than 1,024
// bytes is answered with an error reply and runs nothing; a refused peer gets an
// access-denied reply. Only the stop event or a callback returning 0 ends the loop.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/pipe_reply.h"
#include "platform/pipe/pipe_connection.h"
#include "platform/text/hresult.h"

namespace drelm::common {

using platform::pipe::PipeConnection;

// The server's event pair: the stop event and the time-out every I/O wait uses.
struct PipeEvents {
  platform::pipe::PipeEvent stop;
  int io_timeout_ms = 60000;
};

// The command callback: the request (1,024 bytes, zero-filled past its length, plus a
// terminator) and the zeroed 1,024-byte reply; returns 1 to go on serving.
using PipeCommandCallback =
    std::function<int(PipeConnection& pipe, PipeEvents& events, const char* request, char* reply)>;

// What the loop needs besides the callback.
struct PipeServerOptions {
  std::string pipe_name;              // "\\.\pipe\NAME" or NAME
  PipeCommandCallback command;        // empty = DefaultPipeCommandHandler
  std::function<void()> on_pending;   // before each preparation step (start-pending)
  std::function<void()> on_running;   // once the socket listens
  mode_t socket_mode = 0660;
};

// Status of the replies the loop itself writes.
inline constexpr int32_t kReplyAccessDenied = platform::text::kEAccessDenied;
inline constexpr int32_t kReplyInvalidArg = platform::text::kEInvalidArg;

// RunPipeServerLoop - prepare the socket and serve until stopped; 0 when the loop ran and
// ended, else the Win32 code of the failed preparation ("Unable to create the named pipe.").
[[nodiscard]] uint32_t RunPipeServerLoop(const PipeServerOptions& options, PipeEvents& events);

// DefaultPipeCommandHandler - prints the request and replies 0 "Received: <request>".
int DefaultPipeCommandHandler(PipeConnection& pipe, PipeEvents& events, const char* request, char* reply);

// ReadPipeOverlapped - read (part of) one message within the I/O time-out; 1 done (also when
// more of the message remains; *more tells), 0 on stop, time-out or failure.
int ReadPipeOverlapped(PipeConnection& pipe, PipeEvents& events, void* buffer, size_t size,
                       size_t* read, bool* more = nullptr);

// WritePipeOverlapped - write one message within the I/O time-out; 1 done, 0 otherwise.
int WritePipeOverlapped(PipeConnection& pipe, PipeEvents& events, const void* buffer, size_t size);

}  // namespace drelm::common
