// The pipe client's replies: a server on a private pipe takes the client's request and answers
// with arbitrary bytes (frame headers included), and the client reads them the way each of its
// calls does: a stream of 1,024-byte replies, one whole message of any length, the reply after
// a block it sends, and one reply of a fresh connection. The first byte picks the call.
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/service/pipe_client.h"
#include "common/service/pipe_reply.h"
#include "fuzz/fuzz_support.h"
#include "platform/pipe/pipe_connection.h"
#include "platform/pipe/pipe_name.h"

using namespace drelm;
namespace pp = platform::pipe;

namespace {

constexpr const char* kPipe = "\\\\.\\pipe\\fuzzreply";
pp::PipeListener* listener = nullptr;

// Serve - one connection: its request read, then the reply bytes raw on the socket.
void Serve(std::string_view reply) {
  pp::PipeConnection connection;
  if (listener->Accept(&connection, 5000) != 0) return;
  std::array<char, common::kPipeMessageSize> request{};
  (void)connection.ReadMessage(request.data(), request.size(), 5000);
  size_t sent = 0;
  while (sent < reply.size()) {
    const ssize_t n = send(connection.Fd(), reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  shutdown(connection.Fd(), SHUT_WR);
  // Whatever the client still sends (a block) is read and dropped until it hangs up.
  char sink[4096];
  while (recv(connection.Fd(), sink, sizeof sink, 0) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::signal(SIGPIPE, SIG_IGN);
  fuzz::UsePrivateRoot();
  (void)mkdir((std::string(getenv("DRELM_ROOT")) + "/run").c_str(), 0700);
  (void)mkdir(pp::PipeSocketDirectory().c_str(), 0700);
  listener = new pp::PipeListener;
  if (listener->Listen(pp::PipeSocketPath("fuzzreply"), 0600) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 200000) return 0;
  const std::string_view reply(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::thread server(Serve, reply);
  static const char kCommand[] = "EVSCOUNT";
  static const std::vector<uint8_t> kBlock(3000, 0x5A);
  switch (data[0] % 4) {
    case 0: {
      std::vector<common::PipeReply> replies;
      (void)common::PipeTransact(kPipe, kCommand, sizeof kCommand, &replies);
      break;
    }
    case 1: {
      std::vector<unsigned char> whole;
      (void)common::PipeCommandWithData(kPipe, kCommand, sizeof kCommand, &whole);
      break;
    }
    case 2: {
      common::PipeReply answer;
      (void)common::PipeSendData(kPipe, kCommand, sizeof kCommand, kBlock.data(), kBlock.size(),
                                 &answer, data[0] & 4, 5000);
      break;
    }
    case 3: {
      std::array<char, common::kPipeMessageSize> answer{};
      size_t length = 0;
      (void)common::CallNamedPipe(kPipe, kCommand, sizeof kCommand, answer.data(), answer.size(),
                                  &length, 5000);
      break;
    }
  }
  server.join();
  return 0;
}
