// pipe_connection.cpp - framed message I/O, listening and connecting on Unix sockets.
#include "platform/pipe/pipe_connection.h"

#include "platform/text/last_error.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace drelm::platform::pipe {
namespace {

constexpr uint32_t kOk = 0;
constexpr uint32_t kInvalidData = 13;
constexpr uint32_t kBrokenPipe = 109;
constexpr uint32_t kPipeBusy = 231;
constexpr uint32_t kMoreData = 234;
constexpr uint32_t kWaitTimeout = 258;
constexpr uint32_t kAborted = 995;
constexpr uint32_t kInvalidName = 123;
constexpr uint32_t kGenFailure = 31;

// Deadline - the absolute deadline of a wait of timeout_ms (-1 = none).
int64_t Deadline(int timeout_ms) { return timeout_ms < 0 ? -1 : MonotonicMs() + timeout_ms; }

// WaitFor - poll fd for events (and stop_fd for input) until the deadline.
uint32_t WaitFor(int fd, short events, int64_t deadline, int stop_fd) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    int wait = -1;
    if (deadline >= 0) {
      int64_t left = deadline - MonotonicMs();
      wait = left < 0 ? 0 : static_cast<int>(left);
    }
    int n = poll(fds, stop_fd >= 0 ? 2 : 1, wait);
    if (n < 0) {
      if (errno == EINTR) continue;
      return kGenFailure;
    }
    if (stop_fd >= 0 && (fds[1].revents & POLLIN)) return kAborted;
    if (n > 0 && fds[0].revents) return kOk;
    if (wait == 0 || (deadline >= 0 && MonotonicMs() >= deadline)) return kWaitTimeout;
  }
}

// ErrorFromErrno - the Win32 code of a socket failure: a full listen queue is a busy pipe.
uint32_t ErrorFromErrno(int err) { return err == EAGAIN ? kPipeBusy : text::Win32FromErrno(err); }

// FillAddress - a sockaddr_un for path; false when it does not fit.
bool FillAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// PeerHungUp - the peer has shut down its sending side (what is queued is all there will be).
bool PeerHungUp(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP));
}

}  // namespace

int64_t MonotonicMs() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

uint32_t WaitReadable(int fd, int64_t deadline, int stop_fd) { return WaitFor(fd, POLLIN, deadline, stop_fd); }

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

int UniqueFd::Release() noexcept { return std::exchange(fd_, -1); }

void UniqueFd::Reset(int fd) noexcept {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

PipeEvent::PipeEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void PipeEvent::Set() const noexcept {
  uint64_t one = 1;
  ssize_t n = write(fd_.Get(), &one, sizeof one);
  (void)n;
}

void PipeEvent::Reset() const noexcept {
  uint64_t value = 0;
  ssize_t n = read(fd_.Get(), &value, sizeof value);
  (void)n;
}

PipeEvent PipeEvent::Share() const { return PipeEvent(UniqueFd(fcntl(fd_.Get(), F_DUPFD_CLOEXEC, 0))); }

bool PipeEvent::IsSet() const noexcept {
  pollfd p{fd_.Get(), POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

PipeConnection::PipeConnection(UniqueFd fd, pid_t helper, UniqueFd helper_errors)
    : fd_(std::move(fd)), helper_(helper), helper_errors_(std::move(helper_errors)) {}

PipeConnection::PipeConnection(PipeConnection&& other) noexcept
    : fd_(std::move(other.fd_)),
      helper_(std::exchange(other.helper_, 0)),
      helper_errors_(std::move(other.helper_errors_)),
      remaining_(std::exchange(other.remaining_, 0)),
      broken_(std::exchange(other.broken_, false)) {}

PipeConnection& PipeConnection::operator=(PipeConnection&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::move(other.fd_);
    helper_ = std::exchange(other.helper_, 0);
    helper_errors_ = std::move(other.helper_errors_);
    remaining_ = std::exchange(other.remaining_, 0);
    broken_ = std::exchange(other.broken_, false);
  }
  return *this;
}

PipeConnection::~PipeConnection() { Close(); }

void PipeConnection::Close() noexcept {
  fd_.Reset();
  remaining_ = 0;
  broken_ = false;
  if (helper_ > 0) {
    // The helper sees end of input when the socket closes; give it no chance to linger.
    kill(helper_, SIGTERM);
    waitpid(helper_, nullptr, 0);
    helper_ = 0;
  }
  helper_errors_.Reset();
}

PipeIo PipeConnection::WriteMessage(const void* data, size_t size, int timeout_ms, int stop_fd) {
  return RemoteFailure(WriteFrame(data, size, timeout_ms, stop_fd));
}

PipeIo PipeConnection::ReadMessage(void* buffer, size_t size, int timeout_ms, int stop_fd) {
  return RemoteFailure(ReadFrame(buffer, size, timeout_ms, stop_fd));
}

PipeIo PipeConnection::PeekMessage(void* buffer, size_t size, size_t* total, int timeout_ms, int stop_fd) {
  return RemoteFailure(PeekFrame(buffer, size, total, timeout_ms, stop_fd));
}

PipeIo PipeConnection::RemoteFailure(PipeIo io) {
  if (io.error != kBrokenPipe || helper_ <= 0 || !helper_errors_.Valid()) return io;
  // ssh closes its standard error when it ends; what it said tells the cause. Bounded: a
  // helper that keeps the stream open costs at most a few seconds.
  std::string said;
  const int64_t deadline = MonotonicMs() + 5000;
  char buffer[1024];
  while (said.size() < 16384) {
    if (WaitFor(helper_errors_.Get(), POLLIN, deadline, -1) != kOk) break;
    ssize_t n = read(helper_errors_.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    said.append(buffer, static_cast<size_t>(n));
  }
  helper_errors_.Reset();
  auto says = [&](const char* text) { return said.find(text) != std::string::npos; };
  if (says("Permission denied") || says("Authentication failed") || says("Too many authentication failures"))
    return {text::kErrorLogonFailure, io.bytes};
  if (says("Could not resolve hostname") || says("Connection refused") || says("No route to host") ||
      says("Connection timed out") || says("Name or service not known"))
    return {text::kErrorBadNetPath, io.bytes};
  return io;
}

PipeIo PipeConnection::WriteFrame(const void* data, size_t size, int timeout_ms, int stop_fd) {
  if (!fd_.Valid() || broken_) return {kBrokenPipe, 0};
  if (size > kMaxPipeMessage) return {kInvalidData, 0};
  unsigned char header[4] = {static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                             static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24)};
  const int64_t deadline = Deadline(timeout_ms);
  const auto* bytes = static_cast<const unsigned char*>(data);
  size_t sent = 0;  // of header + payload
  const size_t total = sizeof header + size;
  while (sent < total) {
    iovec iov[2];
    int count = 0;
    if (sent < sizeof header) iov[count++] = {header + sent, sizeof header - sent};
    size_t offset = sent < sizeof header ? 0 : sent - sizeof header;
    if (size > offset) iov[count++] = {const_cast<unsigned char*>(bytes) + offset, size - offset};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = count;
    ssize_t n = sendmsg(fd_.Get(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      broken_ = sent > 0;
      return {ErrorFromErrno(errno), sent > sizeof header ? sent - sizeof header : 0};
    }
    uint32_t wait = WaitFor(fd_.Get(), POLLOUT, deadline, stop_fd);
    if (wait != kOk) {
      broken_ = sent > 0;
      return {wait, sent > sizeof header ? sent - sizeof header : 0};
    }
  }
  return {kOk, size};
}

uint32_t PipeConnection::ReceiveExact(void* buffer, size_t size, int64_t deadline, int stop_fd) {
  auto* out = static_cast<unsigned char*>(buffer);
  size_t got = 0;
  while (got < size) {
    ssize_t n = recv(fd_.Get(), out + got, size - got, MSG_DONTWAIT);
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return kBrokenPipe;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return ErrorFromErrno(errno);
    uint32_t wait = WaitFor(fd_.Get(), POLLIN, deadline, stop_fd);
    if (wait != kOk) return wait;
  }
  return kOk;
}

PipeIo PipeConnection::ReadFrame(void* buffer, size_t size, int timeout_ms, int stop_fd) {
  if (!fd_.Valid() || broken_) return {kBrokenPipe, 0};
  const int64_t deadline = Deadline(timeout_ms);
  if (remaining_ == 0) {
    unsigned char header[4];
    // Nothing of the frame is consumed until the whole header is there, so a time-out before
    // the header leaves the connection usable.
    for (;;) {
      ssize_t n = recv(fd_.Get(), header, sizeof header, MSG_PEEK | MSG_DONTWAIT);
      if (n == static_cast<ssize_t>(sizeof header)) break;
      if (n == 0) return {kBrokenPipe, 0};
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return {ErrorFromErrno(errno), 0};
      if (n > 0) {
        // Part of a header: the rest follows at once from any sound peer, unless it left.
        if (PeerHungUp(fd_.Get())) {
          broken_ = true;
          return {kBrokenPipe, 0};
        }
        uint32_t wait = WaitFor(fd_.Get(), POLLIN, deadline, stop_fd);
        if (wait != kOk) return {wait, 0};
        if (deadline >= 0 && MonotonicMs() >= deadline) return {kWaitTimeout, 0};
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
        continue;
      }
      uint32_t wait = WaitFor(fd_.Get(), POLLIN, deadline, stop_fd);
      if (wait != kOk) return {wait, 0};
    }
    if (recv(fd_.Get(), header, sizeof header, MSG_DONTWAIT) != static_cast<ssize_t>(sizeof header)) {
      broken_ = true;
      return {kBrokenPipe, 0};
    }
    size_t length = header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<size_t>(header[3]) << 24);
    if (length > kMaxPipeMessage) {
      broken_ = true;
      return {kInvalidData, 0};
    }
    remaining_ = length;
  }
  size_t take = remaining_ < size ? remaining_ : size;
  uint32_t error = ReceiveExact(buffer, take, deadline, stop_fd);
  if (error != kOk) {
    broken_ = true;
    return {error, 0};
  }
  remaining_ -= take;
  return {remaining_ > 0 ? kMoreData : kOk, take};
}

PipeIo PipeConnection::PeekFrame(void* buffer, size_t size, size_t* total, int timeout_ms, int stop_fd) {
  *total = 0;
  if (!fd_.Valid() || broken_) return {kBrokenPipe, 0};
  const int64_t deadline = Deadline(timeout_ms);
  const size_t skip = remaining_ > 0 ? 0 : 4;
  unsigned char scratch[4 + 1024];
  for (;;) {
    // The header (at a boundary) tells how much of the message to wait for.
    ssize_t available = recv(fd_.Get(), scratch, sizeof scratch, MSG_PEEK | MSG_DONTWAIT);
    if (available == 0) return {kBrokenPipe, 0};
    if (available < 0 && errno != EAGAIN && errno != EINTR) return {ErrorFromErrno(errno), 0};
    size_t have = available > 0 ? static_cast<size_t>(available) : 0;
    if (have >= skip) {
      size_t length = skip ? (scratch[0] | (scratch[1] << 8) | (scratch[2] << 16) |
                              (static_cast<size_t>(scratch[3]) << 24))
                           : remaining_;
      size_t copy = std::min({length, size, sizeof scratch - skip});
      if (have >= skip + copy) {
        std::memcpy(buffer, scratch + skip, copy);
        *total = length;
        return {kOk, copy};
      }
    }
    if (deadline >= 0 && MonotonicMs() >= deadline) return {kWaitTimeout, 0};
    if (have > 0) {
      // Part of the message is there and the rest is on its way, unless the peer left.
      if (PeerHungUp(fd_.Get())) return {kBrokenPipe, 0};
      struct timespec pause = {0, 200000};
      nanosleep(&pause, nullptr);
      continue;
    }
    uint32_t wait = WaitFor(fd_.Get(), POLLIN, deadline, stop_fd);
    if (wait != kOk) return {wait, 0};
  }
}

void PipeConnection::Linger(int timeout_ms, size_t max_bytes) noexcept {
  if (fd_.Valid()) {
    shutdown(fd_.Get(), SHUT_WR);
    const int64_t deadline = Deadline(timeout_ms);
    char sink[4096];
    for (size_t dropped = 0; dropped < max_bytes;) {
      ssize_t n = recv(fd_.Get(), sink, sizeof sink, MSG_DONTWAIT);
      if (n > 0) {
        dropped += static_cast<size_t>(n);
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
      if (WaitFor(fd_.Get(), POLLIN, deadline, -1) != kOk) break;
    }
  }
  Close();
}

bool PipeConnection::Peer(PeerCredentials* out) const {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd_.Get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  out->pid = cred.pid;
  out->uid = cred.uid;
  out->gid = cred.gid;
  return true;
}

PipeListener::~PipeListener() {
  if (fd_.Valid() && !path_.empty()) unlink(path_.c_str());
}

uint32_t PipeListener::Listen(const std::string& path, mode_t mode) {
  sockaddr_un addr{};
  if (!FillAddress(path, &addr)) return kInvalidName;
  struct stat st{};
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return 183;  // something else has the name: never remove it
    PipeConnection probe;
    uint32_t error = ConnectLocalPipe(path, &probe);
    if (error == kOk || error == kPipeBusy) return kPipeBusy;
    unlink(path.c_str());  // a stale socket of a server that died
  }
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.Valid()) return ErrorFromErrno(errno);
  // The socket is bound under a temporary name and renamed into place once it listens, so a
  // client never finds the name before connections are taken (a connect between bind and
  // listen is refused). A name too long for a temporary beside it is bound in place.
  std::string staging = path + "." + std::to_string(getpid()) + ".new";
  sockaddr_un staging_addr{};
  if (!FillAddress(staging, &staging_addr)) {
    staging = path;
    staging_addr = addr;
  }
  if (staging != path) unlink(staging.c_str());
  // The socket file is created with the mode the umask leaves; fchmod before bind is ignored
  // for sockets, so bind under a tight umask and set the mode afterwards.
  mode_t old = umask(0177);
  int rc = bind(fd.Get(), reinterpret_cast<sockaddr*>(&staging_addr), sizeof staging_addr);
  int err = errno;
  umask(old);
  if (rc != 0) return ErrorFromErrno(err);
  // The kernel's own limit (net.core.somaxconn) bounds the queue of clients not yet accepted.
  if (chmod(staging.c_str(), mode) != 0 || listen(fd.Get(), SOMAXCONN) != 0 ||
      (staging != path && rename(staging.c_str(), path.c_str()) != 0)) {
    err = errno;
    unlink(staging.c_str());
    return ErrorFromErrno(err);
  }
  fd_ = std::move(fd);
  path_ = path;
  return kOk;
}

uint32_t PipeListener::Accept(PipeConnection* out, int timeout_ms, int stop_fd) {
  const int64_t deadline = Deadline(timeout_ms);
  for (;;) {
    int fd = accept4(fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      *out = PipeConnection(UniqueFd(fd));
      return kOk;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN) return ErrorFromErrno(errno);
    uint32_t wait = WaitFor(fd_.Get(), POLLIN, deadline, stop_fd);
    if (wait != kOk) return wait;
  }
}

uint32_t ConnectLocalPipe(const std::string& path, PipeConnection* out) {
  sockaddr_un addr{};
  if (!FillAddress(path, &addr)) return kInvalidName;
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.Valid()) return ErrorFromErrno(errno);
  int rc;
  do {
    rc = connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return ErrorFromErrno(errno);
  *out = PipeConnection(std::move(fd));
  return kOk;
}

}  // namespace drelm::platform::pipe
