// helper_spawn.cpp - _Fork, ptracer hand-over and a polled, bounded wait.
#include "platform/crash/helper_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

extern char** environ;

namespace drelm::platform::crash {
namespace {

// ChildExec - the child's side: wait for the go-ahead, set up the streams and exec.
[[noreturn]] void ChildExec(const char* path, char* const argv[], int stderr_fd, int go_fd) noexcept {
  char byte;
  while (::read(go_fd, &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(go_fd);
  if (stderr_fd >= 0 && stderr_fd != STDERR_FILENO) ::dup2(stderr_fd, STDERR_FILENO);
  const int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(null_fd, STDOUT_FILENO);
    if (null_fd > STDERR_FILENO) ::close(null_fd);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(path, argv, environ);
  ::_exit(127);
}

}  // namespace

int RunCrashHelper(const char* path, char* const argv[], int stderr_fd, int timeout_seconds) noexcept {
  int go[2];
  if (::pipe2(go, O_CLOEXEC) != 0) return kHelperNotStarted;
  const pid_t pid = ::_Fork();  // no fork handlers: they may take locks the crash holds
  if (pid < 0) {
    ::close(go[0]);
    ::close(go[1]);
    return kHelperNotStarted;
  }
  if (pid == 0) {
    ::close(go[1]);
    ChildExec(path, argv, stderr_fd, go[0]);
  }
  ::close(go[0]);
  ::prctl(PR_SET_PTRACER, static_cast<unsigned long>(pid), 0, 0, 0);
  ::close(go[1]);  // the child reads end-of-file and goes on

  const timespec pause{0, 20 * 1000 * 1000};
  const long rounds = static_cast<long>(timeout_seconds) * 50;
  for (long i = 0; i <= rounds; ++i) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return 0;  // reaped elsewhere (SIGCHLD ignored): it has ended
    ::nanosleep(&pause, nullptr);
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return kHelperTimedOut;
}

}  // namespace drelm::platform::crash
