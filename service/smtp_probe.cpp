// smtp_probe.cpp - a bounded SMTP session: greeting, EHLO/HELO, QUIT.
#include "service/smtp_probe.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/pipe/pipe_connection.h"

namespace drelm::service {
namespace {

// Checks that a mail server opens a session, over one non-blocking socket. Connect yields the
// descriptor, SendLine writes a command and ReadReply gathers the answer before the next command
// goes out, so the steps must stay in that order. Waits on the socket go through poll with the
// step limit, since the socket itself does not block. ReadReply's -1 means that no complete reply
// came, as opposed to a reply with an unwanted code.
constexpr int kStepTimeoutMs = 10000;
constexpr size_t kMaxReply = 64 * 1024;

// ReadReply - one complete SMTP reply (its last line has a space after the code); the code.
int ReadReply(int fd, std::string* text) {
  std::string data;
  // One deadline covers the whole reply, so a server that sends a byte at a time cannot extend it.
  int64_t deadline = platform::pipe::MonotonicMs() + kStepTimeoutMs;
  for (;;) {
    // A reply is complete when its last full line is "NNN " or just "NNN".
    size_t end = data.rfind("\r\n");
    if (end != std::string::npos) {
      // With "220-a\r\n220 b\r\n", end is 12, the search from 11 finds the break at 5 and start
      // becomes 7, so line is "220 b". "220-a" alone has a dash in fourth place, and reading goes
      // on.
      size_t start = data.rfind("\r\n", end == 0 ? 0 : end - 1);
      start = (start == std::string::npos || start >= end) ? 0 : start + 2;
      std::string line = data.substr(start, end - start);
      if (line.size() >= 3 && (line.size() == 3 || line[3] == ' ')) {
        *text = data;
        return std::atoi(line.substr(0, 3).c_str());
      }
    }
    if (data.size() > kMaxReply) return -1;
    int64_t left = deadline - platform::pipe::MonotonicMs();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return -1;
    char buffer[1024];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    data.append(buffer, static_cast<size_t>(n));
  }
}

bool SendLine(int fd, const std::string& line) {
  std::string data = line + "\r\n";
  // A short write counts as a failure; MSG_NOSIGNAL turns a closed peer into an error return
  // instead of a SIGPIPE.
  return send(fd, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
}

// Connect - a TCP connection to host:port within the step time-out; -1 with the error text.
int Connect(const std::string& host, int port, std::string* error) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  if (rc != 0) {
    *error = gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  *error = "no address";
  for (addrinfo* a = list; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    int result = 0;
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      result = errno;
      if (result == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        socklen_t len = sizeof result;
        // Stands unless poll reports the socket ready; SO_ERROR then replaces it, with 0 for an
        // established connection.
        result = ETIMEDOUT;
        if (poll(&p, 1, kStepTimeoutMs) == 1) getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &len);
      }
    }
    if (result != 0) {
      *error = std::strerror(result);
      close(fd);
      // Back to -1 so that the loop tries the next address.
      fd = -1;
    }
  }
  freeaddrinfo(list);
  return fd;
}

}  // namespace

bool ProbeSmtpServer(const std::string& host, int port, const std::string& greeting, std::string* error) {
  int fd = Connect(host, port, error);
  if (fd < 0) return false;
  platform::pipe::UniqueFd socket(fd);
  std::string text;
  int code = ReadReply(fd, &text);
  if (code != 220) {
    *error = code < 0 ? "no greeting from the server" : "the server refused the session: " + text.substr(0, 200);
    return false;
  }
  if (!SendLine(fd, "EHLO " + greeting) || (code = ReadReply(fd, &text)) < 0) {
    *error = "no answer to EHLO";
    return false;
  }
  if (code != 250 && (!SendLine(fd, "HELO " + greeting) || ReadReply(fd, &text) != 250)) {
    *error = "the server refused HELO";
    return false;
  }
  (void)SendLine(fd, "QUIT");
  (void)ReadReply(fd, &text);
  return true;
}

}  // namespace drelm::service
