// test_process.cpp - child processes for the framework's tests.
#include "common/testing/test_process.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace drelm::common::testing {

// Starts programs for tests and bounds every wait by polling in steps of 10 ms. RunProgram forks,
// puts the child's input and output on files and hands the pid to WaitForExit, which reaps it or
// kills it at the limit. Beside that stand small file helpers and a move into a separate network
// namespace.
int WaitForExit(pid_t pid, int timeout_ms) {
  for (int waited = 0;; waited += 10) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    // A death by signal is reported the way shells do it: signal 15 gives 143.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0) return -1;
    if (waited >= timeout_ms) {
      kill(pid, SIGKILL);
      // The second, blocking wait reaps the killed child, which would otherwise stay behind as a
      // zombie.
      waitpid(pid, &status, 0);
      return -1;
    }
    timespec pause = {0, 10 * 1000000};
    nanosleep(&pause, nullptr);
  }
}

int RunProgram(const std::vector<std::string>& argv, const std::string& in_file, const std::string& out_file,
               int timeout_ms) {
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(in_file.empty() ? "/dev/null" : in_file.c_str(), O_RDONLY);
    int out = open(out_file.empty() ? "/dev/null" : out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // _exit skips the exit handlers and stdio buffers inherited from the parent. 126 means a file
    // did not open, 127 below that the program could not be started; the caller sees them as
    // ordinary exit codes.
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    std::vector<char*> args;
    // The pointers refer to argv's own strings, which live until execvp replaces the process.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid < 0 ? -1 : WaitForExit(pid, timeout_ms);
}

bool WaitForPath(const std::string& path, int timeout_ms) {
  // The path is tested before the first pause, so a limit of 0 still gets one look.
  for (int waited = 0; waited <= timeout_ms; waited += 10) {
    if (access(path.c_str(), F_OK) == 0) return true;
    timespec pause = {0, 10 * 1000000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string MakeTempDir() {
  char pattern[] = "/tmp/drelm-test-XXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir ? dir : "";
}

std::string EnterPrivateLoopback() {
  if (unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string error;
  if (ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    error = std::string("SIOCGIFFLAGS lo: ") + std::strerror(errno);
  } else {
    // The flags were read first so that the others are kept and only these bits are added.
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    if (ioctl(fd, SIOCSIFFLAGS, &request) != 0) error = std::string("SIOCSIFFLAGS lo: ") + std::strerror(errno);
  }
  close(fd);
  return error;
}

}  // namespace drelm::common::testing
