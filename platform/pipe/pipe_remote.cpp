// pipe_remote.cpp - the SSH helper of remote pipes and the relay at the far end.
#include "platform/pipe/pipe_remote.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

extern char** environ;

namespace drelm::platform::pipe {
namespace {

// CopySome - move what is readable from one descriptor to another; false at end or error.
bool CopySome(int from, int to) {
  char buffer[65536];
  ssize_t n = read(from, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) return false;
  for (ssize_t done = 0; done < n;) {
    ssize_t w = write(to, buffer + done, static_cast<size_t>(n - done));
    if (w < 0 && (errno == EINTR || errno == EAGAIN)) {
      pollfd p{to, POLLOUT, 0};
      poll(&p, 1, 1000);
      continue;
    }
    if (w <= 0) return false;
    done += w;
  }
  return true;
}

}  // namespace

uint32_t ConnectRemotePipe(const PipeAddress& remote, PipeConnection* out) {
  if (!remote.IsRemote()) return 87;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 31;
  UniqueFd ours(pair[0]);
  UniqueFd theirs(pair[1]);
  // ssh's standard error tells a refused logon from an unreachable host (RemoteFailure).
  int errors[2];
  if (pipe2(errors, O_CLOEXEC) != 0) return 31;
  UniqueFd errors_ours(errors[0]);
  UniqueFd errors_theirs(errors[1]);
  std::vector<std::string> argv_text = SshProxyArgv(remote);
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs.Get(), 0);
  posix_spawn_file_actions_adddup2(&actions, theirs.Get(), 1);
  posix_spawn_file_actions_adddup2(&actions, errors_theirs.Get(), 2);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return rc == ENOENT ? 2 : 31;
  *out = PipeConnection(std::move(ours), pid, std::move(errors_ours));
  return 0;
}

uint32_t RunPipeProxy(const std::string& name, int in_fd, int out_fd) {
  if (!IsValidPipeName(name)) return 123;
  PipeConnection local;
  uint32_t error = ConnectLocalPipe(PipeSocketPath(name), &local);
  if (error != 0) return error;
  for (;;) {
    pollfd fds[2] = {{in_fd, POLLIN, 0}, {local.Fd(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return 31;
    }
    if (fds[0].revents && !CopySome(in_fd, local.Fd())) {
      shutdown(local.Fd(), SHUT_WR);
      // Drain what the server still says, then end.
      while (CopySome(local.Fd(), out_fd)) {
        pollfd p{local.Fd(), POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) break;
      }
      return 0;
    }
    if (fds[1].revents && !CopySome(local.Fd(), out_fd)) return 0;
  }
}

}  // namespace drelm::platform::pipe
