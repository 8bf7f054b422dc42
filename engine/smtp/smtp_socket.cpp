// smtp_socket.cpp - connect, send, receive and close for SMTP sessions, with deadlines, and
// the Winsock codes and texts of socket failures.
#include "engine/smtp/smtp_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "engine/report/engine_log.h"
#include "platform/text/format.h"
#include "platform/text/last_error.h"

namespace drelm::engine::smtp {

using report::LogLine;

namespace {

using Clock = std::chrono::steady_clock;

// RemainingMs - milliseconds until deadline for poll (0 when passed).
int RemainingMs(Deadline deadline) {
  // Truncates to whole milliseconds, so less than 1 ms left already counts as 0.
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // The lower bound matters because poll takes a negative time-out as "wait for ever", and a
  // passed deadline gives a negative difference. The upper bound of 86,400,000 ms, one day, keeps
  // the cast to int from overflowing.
  return static_cast<int>(std::clamp<long long>(left, 0, 24LL * 3600 * 1000));
}

// WaitFor - polls fd for events until deadline: 1 ready, 0 timed out, -1 error (errno set).
int WaitFor(int fd, short events, Deadline deadline) {
  // A signal only restarts the poll. The deadline is a fixed point in time, so the time left is
  // worked out again each round and repeated signals can't stretch the wait.
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, RemainingMs(deadline));
    // A result of 1 may also mean an error or hang-up on fd, which poll reports unasked. Callers
    // learn which from their next socket call.
    if (ready >= 0) return ready;
    if (errno != EINTR) return -1;
  }
}

// ConnectOne - one connection attempt to address within the connect time-out; the socket, or
// -1 with the Winsock code in *code.
int ConnectOne(const addrinfo& address, std::chrono::milliseconds timeout, uint32_t* code) {
  // Non-blocking from the start, so connect returns at once and WaitFor sets the limit. The flag
  // stays on for the life of the socket, which is why SendAll and ReadLine handle EAGAIN.
  const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                          address.ai_protocol);
  if (fd < 0) {
    *code = WinsockErrorFromErrno(errno);
    LogLine(4, "Can not create socket");
    return -1;
  }
  int error = 0;
  if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      // The time-out starts anew with each call, so a host with three silent addresses can take
      // three times the connect time-out.
      const int ready = WaitFor(fd, POLLOUT, Clock::now() + timeout);
      if (ready == 0) {
        error = ETIMEDOUT;
      } else if (ready < 0) {
        error = errno;
      } else {
        // Writable only means that the attempt has ended. SO_ERROR holds its outcome: 0 for
        // connected, otherwise the errno of the failure, such as ECONNREFUSED.
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      }
    }
  }
  if (error != 0) {
    *code = WinsockErrorFromErrno(error);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Call this before SocketErrorText, which reads the thread's last error and not the session's
// copy.
void SetSocketError(SmtpSession& session, uint32_t code) noexcept {
  SessionAccess::Error(session) = code;
  platform::text::SetLastError(code);
}

bool SocketConnect(SmtpSession& session, std::string_view host, int32_t port) {
  // A session holds one socket, so an earlier connection is closed first, along with its unread
  // bytes and other state. This happens even when the new attempt then fails.
  CloseQuietly(session);
  // A string_view need not end in NUL, and both getaddrinfo and the %s of the log lines need that.
  const std::string name(host);
  if (port <= 0 || port > 65535) {
    SetSocketError(session, kWsaInvalid);
    LogLine(4, "Connecting to: %s:%d...connection failed", name.c_str(), port);
    (void)SocketErrorText();
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The service text is always a decimal number here, so no service name has to be looked up.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int resolved = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
  // Each failed attempt overwrites code, so after several addresses the last one's failure is
  // reported. It stays 0 only if the resolver succeeded with an empty list, and then "host not
  // found" stands in below.
  uint32_t code = 0;
  int fd = -1;
  if (resolved != 0) {
    code = WinsockErrorFromResolver(resolved, errno);
  } else {
    // Every address in turn, each with the whole connect time-out: "localhost" may name ::1
    // first on a server that listens on 127.0.0.1 only.
    for (const addrinfo* address = found; address != nullptr && fd < 0;
         address = address->ai_next)
      fd = ConnectOne(*address, session.Timeouts().connect, &code);
    ::freeaddrinfo(found);
  }
  if (fd < 0) {
    SetSocketError(session, code != 0 ? code : kWsaHostNotFound);
    LogLine(4, "Connecting to: %s:%d...connection failed", name.c_str(), port);
    // With a threshold of 4 or more the line above is enough. Below that, a shorter line goes out
    // at level 1.
    if (report::EngineLogThreshold() < 4)
      LogLine(1, "connection to %s:%d failed.", name.c_str(), port);
    (void)SocketErrorText();
    return false;
  }
  // From here the session owns the descriptor, and CloseQuietly is what closes it.
  SessionAccess::Socket(session) = fd;
  LogLine(4, "Connecting to: %s:%d...connected", name.c_str(), port);
  return true;
}

bool SendAll(SmtpSession& session, const char* data, size_t length) {
  const int fd = session.Socket();
  if (fd < 0) {
    SetSocketError(session, kWsaNotSocket);
    return false;
  }
  // One send may take only part of the data. With 10 bytes to go and 4 taken, data moves on by 4
  // and length drops to 6. A length of 0 succeeds without sending.
  while (length > 0) {
    // No SIGPIPE when the peer has gone: the failure comes back as EPIPE instead.
    const ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL);
    if (sent > 0) {
      data += sent;
      length -= static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      SetSocketError(session, WinsockErrorFromErrno(errno));
      return false;
    }
    // Reached when the socket buffer is full. Each such wait gets a new deadline, so the send
    // time-out limits one stall and not the whole transfer: a large message may take much longer
    // as long as bytes keep moving.
    const int ready = WaitFor(fd, POLLOUT, Clock::now() + session.Timeouts().send);
    if (ready <= 0) {
      SetSocketError(session, ready == 0 ? kWsaTimedOut : WinsockErrorFromErrno(errno));
      return false;
    }
  }
  return true;
}

bool ReadLine(SmtpSession& session, Deadline deadline, size_t max, std::string& line) {
  line.clear();
  const int fd = session.Socket();
  if (fd < 0) {
    SetSocketError(session, kWsaNotSocket);
    return false;
  }
  // Bytes received after a line feed stay here for the next call, since one recv may bring several
  // reply lines. They are searched before any wait, so a line already received is returned even if
  // the deadline has passed.
  std::string& pending = State(session).pending;
  for (;;) {
    const size_t feed = pending.find('\n');
    // With max 5 and "250 OK\r\nX" pending, take is 8: line gets "250 O", all 8 bytes leave
    // pending, and "X" remains for the next call. A line cut this way has no line feed but still
    // counts as read.
    const size_t take = feed == std::string::npos ? pending.size() : feed + 1;
    // Beyond max the rest of the line is read and dropped, so it never poses as a reply.
    if (line.size() < max) line.append(pending, 0, std::min(take, max - line.size()));
    pending.erase(0, take);
    if (feed != std::string::npos) return true;

    // The same deadline holds for every round, so a peer that sends one byte at a time can't
    // prolong the read.
    const int ready = WaitFor(fd, POLLIN, deadline);
    if (ready <= 0) {
      SetSocketError(session, ready == 0 ? kWsaTimedOut : WinsockErrorFromErrno(errno));
      (void)SocketErrorText();
      return false;
    }
    char buffer[4096];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got > 0) {
      pending.append(buffer, static_cast<size_t>(got));
    } else if (got == 0) {
      return false;  // the peer closed the connection
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      SetSocketError(session, WinsockErrorFromErrno(errno));
      (void)SocketErrorText();
      return false;
    }
  }
}

// Needs room for at least one byte and the closing NUL. The result is the number of bytes stored
// without that NUL, and a longer line is cut to size - 1.
int SocketReceiveLine(SmtpSession& session, char* buffer, size_t size) {
  if (buffer == nullptr || size < 2) return -1;
  std::string line;
  if (!ReadLine(session, Clock::now() + session.Timeouts().reply, size - 1, line)) return -1;
  std::copy(line.begin(), line.end(), buffer);
  buffer[line.size()] = '\0';
  return static_cast<int>(line.size());
}

// May be called again on a closed session, as the descriptor is then -1. The session's last error
// is left alone, so it can still be read after the close.
void CloseQuietly(SmtpSession& session) noexcept {
  int& fd = SessionAccess::Socket(session);
  if (fd >= 0) ::close(fd);
  fd = -1;
  // Also empties the pending bytes, so replies from the old connection can't be taken for answers
  // on the next one.
  SessionAccess::State(session) = SmtpSessionState{};
}

void SocketClose(SmtpSession& session) {
  if (!session.IsOpen()) return;
  CloseQuietly(session);
  LogLine(4, "Closing connection");
}

uint32_t SocketErrorText() {
  // Read once before logging, so the code returned is the one whose text was logged.
  const uint32_t code = platform::text::GetLastError();
  LogLine(1, "%s", SocketErrorMessage(code).c_str());
  return code;
}

std::string SocketErrorMessage(uint32_t code) {
  struct Entry {
    uint32_t code;
    const char* text;
  };
  static constexpr Entry kTexts[] = {
      {10004, "The (blocking) call was canceled via WSACancelBlockingCall()"},
      {10014, "The namelen argument is incorrect"},
      {10022, "The socket is not already bound to an address"},
      {10024, "No more file descriptors are available"},
      {10036, "address blocking Windows Sockets operation is in progress"},
      {10038, "The descriptor is not a socket"},
      {10039, "address destination address is required"},
      {10041, "The specified protocol is the wrong type for this socket"},
      {10043, "The specified protocol is not supported"},
      {10044, "Socket type is not supported in this address family"},
      {10047, "The specified address family is not supported"},
      {10048, "The specified address is already in use"},
      {10049, "Specified address is not available from the local machine"},
      {10050, "Network subsystem failure"},
      {10051, "The network can't be reached from this host at this time"},
      {10055, "No buffer space available. The socket cannot be created"},
      {10056, "The socket is already connected"},
      {10060, "Attempt timed out without establishing a connection"},
      {10061, "The attempt to connect was forcefully rejected"},
      {10093, "Unable to initialise socket"},
      {11001, "Authoritative Answer Host not found"},
      {11002, "Non-Authoritative Host not found or SERVERFAIL"},
      {11003, "Non recoverable errors, FORMERR, REFUSED, NOTIMP"},
      {11004, "Valid name, no data record of requested type"},
  };
  for (const Entry& entry : kTexts)
    if (entry.code == code) return entry.text;
  // Codes from 20000 up come from WinsockErrorFromErrno for errno values it has no case for. For
  // example, errno 71 becomes 20071 and prints as 4E67; subtracting hex 4E20 gives the errno back.
  return platform::text::FormatString("Unknown socket error (%X).", code);
}

uint32_t WinsockErrorFromErrno(int err) noexcept {
  switch (err) {
    case EINTR: return kWsaInterrupted;
    case EFAULT: return kWsaFault;
    case EINVAL: return kWsaInvalid;
    case EMFILE:
    case ENFILE: return kWsaTooManyFiles;
    case EINPROGRESS:
    case EALREADY: return kWsaInProgress;
    case EBADF:
    case ENOTSOCK: return kWsaNotSocket;
    case EDESTADDRREQ: return kWsaDestinationRequired;
    case EPROTOTYPE: return kWsaWrongProtocolType;
    case EPROTONOSUPPORT: return kWsaProtocolNotSupported;
    case ESOCKTNOSUPPORT:
    case EOPNOTSUPP: return kWsaSocketTypeNotSupported;
    case EAFNOSUPPORT: return kWsaFamilyNotSupported;
    case EADDRINUSE: return kWsaAddressInUse;
    case EADDRNOTAVAIL: return kWsaAddressNotAvailable;
    case ENETDOWN: return kWsaNetworkDown;
    case ENETUNREACH: return kWsaNetworkUnreachable;
    case ECONNABORTED: return kWsaConnectionAborted;
    case ECONNRESET: return kWsaConnectionReset;
    case ENOBUFS:
    case ENOMEM: return kWsaNoBuffers;
    case EISCONN: return kWsaAlreadyConnected;
    case ENOTCONN: return kWsaNotConnected;
    case EPIPE:
    case ESHUTDOWN: return kWsaShutdown;
    case ETIMEDOUT:
    // Running out of time and "try again" share one code, so callers test for a time-out in one
    // way.
    case EAGAIN: return kWsaTimedOut;
    case ECONNREFUSED: return kWsaConnectionRefused;
    case EHOSTUNREACH:
    case EHOSTDOWN: return kWsaHostUnreachable;
    // Outside the Winsock range, so the log shows the errno value in hex.
    default: return 20000u + static_cast<uint32_t>(err > 0 ? err : 0);
  }
}

// err counts only for EAI_SYSTEM, where the resolver leaves the cause in errno. The caller must
// therefore pass errno as it stood right after getaddrinfo.
uint32_t WinsockErrorFromResolver(int result, int err) noexcept {
  switch (result) {
    case EAI_NONAME: return kWsaHostNotFound;
    case EAI_AGAIN: return kWsaTryAgain;
    case EAI_FAIL: return kWsaNoRecovery;
#ifdef EAI_NODATA
    case EAI_NODATA: return kWsaNoData;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return kWsaNoData;
#endif
    case EAI_FAMILY: return kWsaFamilyNotSupported;
    case EAI_SOCKTYPE: return kWsaSocketTypeNotSupported;
    case EAI_SERVICE: return kWsaInvalid;
    case EAI_MEMORY: return kWsaNoBuffers;
    case EAI_SYSTEM: return WinsockErrorFromErrno(err);
    default: return kWsaNoRecovery;
  }
}

}  // namespace drelm::engine::smtp
