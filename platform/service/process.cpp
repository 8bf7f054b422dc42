// process.cpp - argv-only process start, capture, identity and signalling.
#include "platform/service/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace drelm::platform::service {
namespace {

// Argv - a null-terminated argv over the strings.
std::vector<char*> Argv(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// PidfdOpen - a pidfd for pid, -1 when it is gone.
int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Win32FromExecErrno - the code of a failed exec.
uint32_t Win32FromExecErrno(int err) {
  if (err == ENOENT || err == ENOTDIR) return 2;
  if (err == EACCES || err == EPERM) return 5;
  return 31;
}

// MonotonicMs - the monotonic clock in ms.
int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

int RunAndCapture(const std::vector<std::string>& argv, std::string* output, int timeout_ms) {
  output->clear();
  if (argv.empty()) return -1;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  std::vector<char*> args = Argv(argv);
  sigset_t none;
  sigemptyset(&none);
  pid_t pid = fork();
  if (pid == 0) {
    // The program starts with no signal blocked, whatever the calling thread had blocked.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(out[1], 1);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    return -1;
  }
  const int64_t deadline = MonotonicMs() + timeout_ms;
  char buffer[4096];
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    int left = static_cast<int>(deadline - MonotonicMs());
    if (left <= 0 || poll(&p, 1, left) == 0) {
      kill(pid, SIGKILL);
      break;
    }
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output->append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  if (WIFSIGNALED(status) && MonotonicMs() >= deadline) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

uint32_t SpawnDetached(const std::vector<std::string>& argv, const std::string& log_file, ProcessIdentity* out) {
  if (argv.empty()) return 87;
  // Two pipes: the middle process reports the grandchild's pid on one, the grandchild the errno
  // of a failed exec on the other. On one pipe a fast failing exec could write before the pid.
  int report[2];  // the grandchild's pid
  int failure[2];  // errno if its exec fails; closed by a successful exec
  if (pipe2(report, O_CLOEXEC) != 0) return 31;
  if (pipe2(failure, O_CLOEXEC) != 0) {
    close(report[0]);
    close(report[1]);
    return 31;
  }
  std::vector<char*> args = Argv(argv);
  pid_t middle = fork();
  if (middle == 0) {
    close(report[0]);
    close(failure[0]);
    setsid();
    pid_t child = fork();
    if (child != 0) {
      ssize_t n = write(report[1], &child, sizeof child);
      _exit(n == sizeof child ? 0 : 1);
    }
    // Nothing of ours leaks into the service but the failure pipe (closed by its exec).
    if (failure[1] > 3) close_range(3, static_cast<unsigned>(failure[1]) - 1, 0);
    close_range(static_cast<unsigned>(failure[1]) + 1, ~0u, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int null = open("/dev/null", O_RDWR);
    int log = log_file.empty() ? null : open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log < 0) log = null;
    dup2(null, 0);
    dup2(log, 1);
    dup2(log, 2);
    execv(args[0], args.data());
    int err = errno;
    ssize_t n = write(failure[1], &err, sizeof err);
    (void)n;
    _exit(127);
  }
  close(report[1]);
  close(failure[1]);
  if (middle < 0) {
    close(report[0]);
    close(failure[0]);
    return 31;
  }
  waitpid(middle, nullptr, 0);
  pid_t child = 0;
  int err = 0;
  ssize_t got = read(report[0], &child, sizeof child);
  // Read to the end: the exec closes the pipe, a failed exec writes its errno first.
  ssize_t failed = got == sizeof child ? read(failure[0], &err, sizeof err) : 0;
  close(report[0]);
  close(failure[0]);
  if (got != sizeof child) return 31;
  if (failed == sizeof err) return Win32FromExecErrno(err);
  out->pid = child;
  out->start_time = ProcessStartTime(child).value_or(0);
  return 0;
}

std::optional<uint64_t> ProcessStartTime(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces and parentheses: the fields start after the last ')'.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  std::string state;
  uint64_t start = 0;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 3) state = field;
    if (i == 22) start = std::stoull(field);
  }
  if (state.empty() || state == "Z" || state == "X" || start == 0) return std::nullopt;
  return start;
}

bool IsSameProcess(const ProcessIdentity& id) {
  auto start = ProcessStartTime(id.pid);
  return start && *start == id.start_time;
}

bool SignalProcess(const ProcessIdentity& id, int sig) {
  int fd = PidfdOpen(id.pid);
  if (fd < 0) return false;
  // The pidfd pins the process: checked now, the identity cannot change before the signal.
  bool sent = IsSameProcess(id) && syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) == 0;
  close(fd);
  return sent;
}

bool WaitProcessExit(const ProcessIdentity& id, int timeout_ms) {
  int fd = PidfdOpen(id.pid);
  if (fd < 0 || !IsSameProcess(id)) {
    if (fd >= 0) close(fd);
    return true;
  }
  const int64_t deadline = MonotonicMs() + timeout_ms;
  bool gone = false;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int left = static_cast<int>(deadline - MonotonicMs());
    int n = poll(&p, 1, left < 0 ? 0 : left);
    if (n < 0 && errno == EINTR) continue;
    // A pidfd is readable once the process has exited; a zombie of another parent counts.
    gone = n > 0 || !IsSameProcess(id);
    break;
  }
  close(fd);
  return gone;
}

}  // namespace drelm::platform::service
