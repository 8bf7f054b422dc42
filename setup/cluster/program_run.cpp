// program_run.cpp - fork and exec by argv, feed and drain the pipes, wait with a deadline.
#include "setup/cluster/program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace drelm::setup::cluster {
namespace {

int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Fd - a file descriptor closed when it goes.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }
  void Reset() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

// MakeSocketPair - the input channel: a socket, so a write to a program that has stopped
// reading fails with EPIPE instead of raising SIGPIPE in our process.
bool MakeSocketPair(Fd* child_end, Fd* our_end) {
  int p[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p) != 0) return false;
  child_end->fd = p[0];
  our_end->fd = p[1];
  shutdown(p[0], SHUT_WR);
  return true;
}

bool MakePipe(Fd* read_end, Fd* write_end) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return false;
  read_end->fd = p[0];
  write_end->fd = p[1];
  return true;
}

// ExecChild - in the child: its own process group, the streams, the folder, then exec; the
// errno of a failure goes back through report.
// Everything it uses is made before the fork: a child of a threaded process may not allocate.
[[noreturn]] void ExecChild(char* const* args, const char* folder, int in, int out, int report) {
  setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  int null = open("/dev/null", O_RDWR);
  dup2(in >= 0 ? in : null, 0);
  dup2(out >= 0 ? out : null, 1);
  int error = 0;
  if (folder != nullptr && chdir(folder) != 0) error = errno;
  if (error == 0) {
    execvp(args[0], args);
    error = errno;
  }
  ssize_t ignored = write(report, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

// WaitExit - reap pid by the deadline; false when it is still running then.
bool WaitExit(pid_t pid, int64_t deadline, int* status) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    pid_t done = waitpid(pid, status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    const int64_t left = deadline - NowMs();
    if (left <= 0) {
      if (pidfd >= 0) close(pidfd);
      return false;
    }
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      poll(&p, 1, static_cast<int>(left < 1000 ? left : 1000));
    } else {
      usleep(10000);
    }
  }
  if (pidfd >= 0) close(pidfd);
  return true;
}

}  // namespace

ProgramRun RunProgram(const std::vector<std::string>& argv, const ProgramOptions& options) {
  ProgramRun run;
  if (argv.empty() || argv[0].empty()) {
    run.startError = ENOENT;
    return run;
  }
  Fd inRead, inWrite, outRead, outWrite, reportRead, reportWrite;
  if ((options.input && !MakeSocketPair(&inRead, &inWrite)) || (options.captureOutput && !MakePipe(&outRead, &outWrite)) ||
      !MakePipe(&reportRead, &reportWrite)) {
    run.startError = errno;
    return run;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const char* folder = options.workingFolder.empty() ? nullptr : options.workingFolder.c_str();
  const pid_t pid = fork();
  if (pid < 0) {
    run.startError = errno;
    return run;
  }
  if (pid == 0) ExecChild(args.data(), folder, inRead.fd, outWrite.fd, reportWrite.fd);
  inRead.Reset();
  outWrite.Reset();
  reportWrite.Reset();

  int error = 0;
  ssize_t got;
  do got = read(reportRead.fd, &error, sizeof error);
  while (got < 0 && errno == EINTR);
  if (got == sizeof error) {
    int status = 0;
    waitpid(pid, &status, 0);
    run.startError = error;
    return run;
  }

  // Feed the input and drain the output together, so neither side can block the other.
  const int64_t deadline = NowMs() + options.timeoutMs;
  size_t fed = 0;
  if (inWrite.fd >= 0) fcntl(inWrite.fd, F_SETFL, O_NONBLOCK);
  if (inWrite.fd >= 0 && options.input->empty()) inWrite.Reset();
  bool timedOut = false;
  while (inWrite.fd >= 0 || outRead.fd >= 0) {
    pollfd fds[2];
    int n = 0;
    if (inWrite.fd >= 0) fds[n++] = {inWrite.fd, POLLOUT, 0};
    if (outRead.fd >= 0) fds[n++] = {outRead.fd, POLLIN, 0};
    const int64_t left = deadline - NowMs();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    if (poll(fds, n, static_cast<int>(left)) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == inWrite.fd) {
        ssize_t w = send(inWrite.fd, options.input->data() + fed, options.input->size() - fed, MSG_NOSIGNAL);
        if (w > 0) fed += static_cast<size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || fed == options.input->size()) inWrite.Reset();
      } else {
        char buffer[4096];
        ssize_t r = read(outRead.fd, buffer, sizeof buffer);
        if (r > 0) run.output.append(buffer, static_cast<size_t>(r));
        else if (r == 0 || (errno != EINTR && errno != EAGAIN)) outRead.Reset();
      }
    }
  }
  inWrite.Reset();
  outRead.Reset();

  int status = 0;
  if (timedOut || !WaitExit(pid, deadline, &status)) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    run.outcome = ProgramRun::Outcome::kTimedOut;
    return run;
  }
  run.outcome = ProgramRun::Outcome::kExited;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace drelm::setup::cluster
