// pipe_server.h - the pipe server loop and its I/O helpers.
//
// The server listens on the socket of its pipe name and serves each client on a thread of its
// own: it checks the peer, reads one request of at most 1,024 bytes, zeroes a 1,024-byte reply,
// hands both to the command callback, writes the whole reply and disconnects. Each read and
// write of a connection waits at most the events' I/O time-out (60,000 ms); the stop event
// ends every wait and the loop. At most kMaxPipeConnections clients are served at once; further
// ones wait in the listen queue until a connection ends.
//
// Requests run one at a time: a connection's thread holds the server's handler lock while its
// command callback runs. The callback's own reads and writes on its connection (through the
// helpers below) release the lock while they wait on the client, so a client that stalls, sends
// half a frame or never reads its answer costs every other client nothing; the callback finds
// the lock held again when a helper returns.
//
// A client never ends the loop: one that stalls past the time-out, sends half a frame, goes
// away or fails is disconnected. A request longer than 1,024 bytes is answered with an error
// reply and runs nothing; a refused peer gets an access-denied reply. Only the stop event or a
// callback returning 0 (after its reply went out) ends the loop; the loop returns once every
// connection has ended.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/service/pipe_reply.h"
#include "platform/pipe/pipe_connection.h"
#include "platform/text/hresult.h"

namespace drelm::common {

using platform::pipe::PipeConnection;

// The most clients served at the same time.
inline constexpr size_t kMaxPipeConnections = 64;

// The server's event pair: the stop event and the time-out every I/O wait uses. The command
// callback gets a copy for its connection, whose handler_lock is the handler lock its thread
// holds (null outside a server, and for the server's own events).
struct PipeEvents {
  platform::pipe::PipeEvent stop;
  int io_timeout_ms = 60000;
  std::unique_lock<std::mutex>* handler_lock = nullptr;
};

// ClientWait - for its lifetime the handler lock of events (when held) is released: the
// connection waits on its client without holding up the other requests.
class ClientWait {
 public:
  explicit ClientWait(const PipeEvents& events) noexcept;
  ~ClientWait();
  ClientWait(const ClientWait&) = delete;
  ClientWait& operator=(const ClientWait&) = delete;

 private:
  std::unique_lock<std::mutex>* lock_ = nullptr;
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
// more of the message remains; *more tells), 0 on stop, time-out or failure. The handler lock
// is released while it waits (ClientWait), as by WritePipeOverlapped and PipeReadAll.
int ReadPipeOverlapped(PipeConnection& pipe, PipeEvents& events, void* buffer, size_t size,
                       size_t* read, bool* more = nullptr);

// WritePipeOverlapped - write one message within the I/O time-out; 1 done, 0 otherwise.
int WritePipeOverlapped(PipeConnection& pipe, PipeEvents& events, const void* buffer, size_t size);

}  // namespace drelm::common
