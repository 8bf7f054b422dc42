// pipe_connection.h - message-mode connections over Unix-domain stream sockets.
//
// Each message travels as a 4-byte little-endian length and that many bytes, so the stream
// keeps the message boundaries of a Windows message-mode pipe: a read into a buffer shorter than
// the message returns what fits with error 234 (more data) and the rest stays readable for the
// next read. Every wait is bounded by a time-out in ms (-1 waits without limit) and ends early
// when the optional stop descriptor (a PipeEvent) becomes readable.
//
// Results are Win32 codes: 0 done, 234 more data, 258 time-out, 995 stopped by the stop event,
// 109 the peer went away, 13 a frame that cannot be right (declared length above
// kMaxPipeMessage), 231 busy, 2 no such pipe, 5 access denied. After a failure in the middle of
// a message the connection is broken and refuses further reads and writes (109): a peer that
// sent half a frame cannot be resynchronised.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace drelm::platform::pipe {

// The largest message a peer may declare (a whole settings blob travels as one message).
inline constexpr size_t kMaxPipeMessage = 256u * 1024 * 1024;

// Owns one file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }
  [[nodiscard]] int Get() const noexcept { return fd_; }
  [[nodiscard]] bool Valid() const noexcept { return fd_ >= 0; }
  int Release() noexcept;
  void Reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

// A manual-reset event on an eventfd: Set is async-signal-safe, so a signal handler may stop a
// server loop.
class PipeEvent {
 public:
  PipeEvent();
  void Set() const noexcept;
  void Reset() const noexcept;
  [[nodiscard]] bool IsSet() const noexcept;
  [[nodiscard]] int Fd() const noexcept { return fd_.Get(); }
  // Share - another handle on the same event (a duplicated descriptor): setting or resetting
  // either is seen through both.
  [[nodiscard]] PipeEvent Share() const;

 private:
  explicit PipeEvent(UniqueFd fd) noexcept : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// The result of one read or write.
struct PipeIo {
  uint32_t error = 0;  // Win32 code, 0 = done
  size_t bytes = 0;    // bytes moved (or, for a peek, copied)
};

// The process at the other end, as the kernel saw it at connect time.
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
};

// One end of a message-mode connection. Move-only; closing it disconnects.
class PipeConnection {
 public:
  PipeConnection() = default;
  // helper_errors: the read end of a remote connection's helper's standard error.
  explicit PipeConnection(UniqueFd fd, pid_t helper = 0, UniqueFd helper_errors = {});
  PipeConnection(PipeConnection&& other) noexcept;
  PipeConnection& operator=(PipeConnection&& other) noexcept;
  ~PipeConnection();

  // IsOpen - a descriptor is held.
  [[nodiscard]] bool IsOpen() const noexcept { return fd_.Valid(); }
  // Close - disconnect (and reap the SSH helper of a remote connection).
  void Close() noexcept;
  // WriteMessage - send one whole message.
  [[nodiscard]] PipeIo WriteMessage(const void* data, size_t size, int timeout_ms, int stop_fd = -1);
  // ReadMessage - read (the rest of) the current message; 234 when more of it remains.
  [[nodiscard]] PipeIo ReadMessage(void* buffer, size_t size, int timeout_ms, int stop_fd = -1);
  // PeekMessage - wait for the next message without consuming it: its length (or what is left
  // of the current one) in *total, up to size of its bytes copied. 258 when none arrived.
  [[nodiscard]] PipeIo PeekMessage(void* buffer, size_t size, size_t* total, int timeout_ms,
                                   int stop_fd = -1);
  // BytesLeftInMessage - unread bytes of the message being read (0 at a boundary).
  [[nodiscard]] size_t BytesLeftInMessage() const noexcept { return remaining_; }
  // Linger - end our sending side, then discard what the peer still sends until it closes,
  // timeout_ms passes or max_bytes went by; so a peer that is still writing its request gets
  // to read our answer instead of a broken pipe. The connection is closed afterwards.
  void Linger(int timeout_ms, size_t max_bytes) noexcept;
  // Peer - the credentials of the connecting process (SO_PEERCRED); false when unknown.
  [[nodiscard]] bool Peer(PeerCredentials* out) const;
  [[nodiscard]] int Fd() const noexcept { return fd_.Get(); }

 private:
  PipeIo WriteFrame(const void* data, size_t size, int timeout_ms, int stop_fd);
  PipeIo ReadFrame(void* buffer, size_t size, int timeout_ms, int stop_fd);
  PipeIo PeekFrame(void* buffer, size_t size, size_t* total, int timeout_ms, int stop_fd);
  // RemoteFailure - for a remote connection that ended, why the SSH helper gave up: 1326 for
  // a refused logon, 53 for a host it could not reach; other errors pass unchanged.
  PipeIo RemoteFailure(PipeIo io);
  // ReceiveExact - read exactly size bytes before the deadline.
  uint32_t ReceiveExact(void* buffer, size_t size, int64_t deadline, int stop_fd);

  UniqueFd fd_;
  pid_t helper_ = 0;      // ssh process of a remote connection
  UniqueFd helper_errors_;  // its standard error
  size_t remaining_ = 0;  // unread bytes of the current message
  bool broken_ = false;
};

// A listening socket of a pipe server. The socket file is removed on destruction.
class PipeListener {
 public:
  PipeListener() = default;
  PipeListener(PipeListener&&) noexcept = default;
  PipeListener& operator=(PipeListener&&) noexcept = default;
  ~PipeListener();

  // Listen - bind path (replacing a stale socket nobody serves; 231 when a server is already
  // there) and listen; the socket gets the given mode.
  [[nodiscard]] uint32_t Listen(const std::string& path, mode_t mode);
  // Accept - wait for a client; 258 on time-out, 995 when stopped.
  [[nodiscard]] uint32_t Accept(PipeConnection* out, int timeout_ms, int stop_fd = -1);
  [[nodiscard]] const std::string& Path() const noexcept { return path_; }

 private:
  UniqueFd fd_;
  std::string path_;
};

// ConnectLocalPipe - connect to a socket path without waiting for a busy server: 2 when no
// server is there, 231 when its queue is full, 5 when refused by the file's mode.
[[nodiscard]] uint32_t ConnectLocalPipe(const std::string& path, PipeConnection* out);

// MonotonicMs - the monotonic clock in ms (deadlines of the waits above).
[[nodiscard]] int64_t MonotonicMs() noexcept;

// WaitReadable - poll fd (and stop_fd) for input until the deadline (-1 = none): 0 ready,
// 258 time-out, 995 stopped.
[[nodiscard]] uint32_t WaitReadable(int fd, int64_t deadline, int stop_fd);

}  // namespace drelm::platform::pipe
