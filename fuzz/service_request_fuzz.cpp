// Feeds arbitrary bytes to the service as a client would send them: the bytes go raw into the
// connection (frame headers included), the first frame is read as the request the way the
// server loop reads it, and the request runs with the rest of the bytes left to its reads.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/service/pipe_server.h"
#include "service/service_requests.h"

using namespace drelm;

namespace {

service::ServiceContext* context = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::signal(SIGPIPE, SIG_IGN);
  static char root[] = "/tmp/drelm-fuzz-XXXXXX";
  if (mkdtemp(root) == nullptr) std::abort();
  setenv("DRELM_ROOT", root, 1);
  context = new service::ServiceContext;
  context->log_folder = std::string(root) + "/logs";
  (void)mkdir(context->log_folder.c_str(), 0700);
  context->version_text = "Version 0";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 60000) return 0;
  // A log file for the L requests to list and read (an LX request may remove it).
  std::ofstream(context->log_folder + "/ds20260101.log") << "line one\r\nline two\r\n";

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
  int sndbuf = 1 << 20;
  (void)setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = send(pair[1], data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  close(pair[1]);

  common::PipeConnection pipe{platform::pipe::UniqueFd(pair[0])};
  common::PipeEvents events;
  events.io_timeout_ms = 200;
  std::array<char, common::kPipeMessageSize + 1> request{};
  std::array<char, common::kPipeMessageSize> reply{};
  size_t length = 0;
  bool more = false;
  if (common::ReadPipeOverlapped(pipe, events, request.data(), common::kPipeMessageSize, &length, &more) &&
      !more) {
    (void)service::ProcessCommand(*context, pipe, events, request.data(), reply.data());
  }
  return 0;
}
