// mail_sendmail.cpp - SendmailTransport: a mail handed to the local mail system's sendmail.
//
// The program is started by argv (posix_spawn), never through a shell, so addresses are never
// read as shell text; "--" ends the options before the recipients, and the sender is the value
// of -f, so neither can pass for an option. The message goes in on a socket rather than a pipe:
// a sendmail that quits early then gives EPIPE to the writer, never SIGPIPE to the process.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "engine/report/mail_queue.h"
#include "platform/text/format.h"

extern char** environ;

namespace drelm::engine::report {

namespace {

// kErrorTextLimit - how much of sendmail's standard error the failure text keeps.
constexpr size_t kErrorTextLimit = 512;

// LfLines - the message with LF line ends, as sendmail reads local input.
std::string LfLines(const std::string& message) {
  std::string out;
  out.reserve(message.size());
  for (size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '\r') {
      out += '\n';
      if (i + 1 < message.size() && message[i + 1] == '\n') ++i;
    } else {
      out += message[i];
    }
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

// Descriptor - closes its file descriptor.
struct Descriptor {
  int fd = -1;
  ~Descriptor() { Close(); }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

}  // namespace

std::string SendmailTransport::Send(const std::string& from, const std::vector<std::string>& to,
                                    const std::string& message) {
  std::vector<std::string> args{program_, "-i"};
  if (!from.empty()) args.insert(args.end(), {"-f", from});
  args.push_back("--");
  args.insert(args.end(), to.begin(), to.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string input = LfLines(message);

  int inputPair[2];
  int errorPipe[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inputPair) != 0)
    return std::string("cannot make the input socket: ") + std::strerror(errno);
  Descriptor input0{inputPair[0]}, input1{inputPair[1]};
  if (::pipe2(errorPipe, O_CLOEXEC) != 0)
    return std::string("cannot make the error pipe: ") + std::strerror(errno);
  Descriptor error0{errorPipe[0]}, error1{errorPipe[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input1.fd, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, error1.fd, 2);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  input1.Close();
  error1.Close();
  if (spawned != 0) return "cannot start " + program_ + ": " + std::strerror(spawned);
  {
    std::lock_guard lock(mutex_);
    running_ = pid;
    if (cancelled_) ::kill(pid, SIGKILL);
  }
  ::fcntl(input0.fd, F_SETFL, O_NONBLOCK);
  ::fcntl(error0.fd, F_SETFL, O_NONBLOCK);

  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  size_t written = 0;
  std::string errors;
  int status = 0;
  bool exited = false;
  bool timedOut = false;
  while (!exited) {
    // The child's exit ends the wait, not the end of its standard error: a background
    // delivery process may keep that open long after sendmail returned.
    if (input0.fd < 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      timedOut = true;
      break;
    }
    pollfd fds[2] = {{error0.fd, POLLIN, 0}, {input0.fd, POLLOUT, 0}};
    const int count = input0.fd >= 0 ? 2 : 1;
    if (::poll(fds, count, 100) < 0 && errno != EINTR) break;
    if (error0.fd >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buffer[1024];
      const ssize_t got = ::read(error0.fd, buffer, sizeof buffer);
      if (got > 0 && errors.size() < kErrorTextLimit)
        errors.append(buffer, std::min(static_cast<size_t>(got), kErrorTextLimit - errors.size()));
      if (got == 0) error0.Close();
    }
    if (count == 2 && (fds[1].revents & (POLLOUT | POLLHUP | POLLERR))) {
      const ssize_t sent =
          ::send(input0.fd, input.data() + written, input.size() - written, MSG_NOSIGNAL);
      if (sent > 0) written += static_cast<size_t>(sent);
      if (written == input.size() || (sent < 0 && errno != EAGAIN && errno != EINTR))
        input0.Close();  // all written, or sendmail stopped reading: its exit status tells
    }
  }
  if (!exited) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  bool cancelled;
  {
    std::lock_guard lock(mutex_);
    running_ = -1;
    cancelled = cancelled_;
  }
  while (!errors.empty() && (errors.back() == '\n' || errors.back() == '\r')) errors.pop_back();
  for (char& c : errors)
    if (c == '\n' || c == '\r') c = ' ';
  if (cancelled && !exited) return program_ + " was stopped with the mail queue";
  if (timedOut) return program_ + " did not finish in time";
  if (!WIFEXITED(status))
    return platform::text::FormatString("%s ended by signal %d", program_.c_str(),
                                        WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  if (WEXITSTATUS(status) != 0)
    return platform::text::FormatString("%s exited with %d: %s", program_.c_str(),
                                        WEXITSTATUS(status), errors.c_str());
  if (written != input.size()) return program_ + " did not read the whole message";
  return {};
}

void SendmailTransport::Cancel() noexcept {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  if (running_ > 0) ::kill(running_, SIGKILL);
}

}  // namespace drelm::engine::report
