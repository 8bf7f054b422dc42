// pipe_bench - round trips per second and block transfer throughput over the pipe socket.
//
// A real server loop runs on a thread of this process and listens on a socket under a
// temporary DRELM_ROOT; the clients use the public client calls, so each round trip includes
// connect, peer check, request, reply and disconnect.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "common/service/pipe_block.h"
#include "common/service/pipe_client.h"
#include "common/service/pipe_server.h"
#include "common/service/service_messages.h"
#include "platform/pipe/pipe_name.h"

namespace {

using namespace drelm::common;

constexpr const char* kPipe = "\\\\.\\pipe\\bench";

// BenchCommand - "W" receives a block and replies with its size; anything else is echoed.
int BenchCommand(PipeConnection& pipe, PipeEvents& events, const char* request, char* reply) {
  if (request[0] == 'W') {
    std::vector<unsigned char> block;
    int ok = PipeReadAll(pipe, events, &block);
    SetPipeReply(reply, ok ? 0 : -1, std::to_string(block.size()));
  } else {
    SetPipeReply(reply, 0, request);
  }
  return 1;
}

// Server - the server loop on a thread for the life of the benchmark program.
class Server {
 public:
  Server() {
    char pattern[] = "/tmp/drelm-bench-XXXXXX";
    root_ = mkdtemp(pattern);
    setenv("DRELM_ROOT", root_.c_str(), 1);
    SetServiceMessagesQuiet(true);
    thread_ = std::thread([this] {
      PipeServerOptions options{kPipe, BenchCommand, {}, {}, 0660};
      (void)RunPipeServerLoop(options, events_);
    });
    while (!std::filesystem::exists(drelm::platform::pipe::PipeSocketPath("bench")))
      std::this_thread::yield();
  }
  ~Server() {
    events_.stop.Set();
    thread_.join();
    std::filesystem::remove_all(root_);
  }

 private:
  std::string root_;
  PipeEvents events_;
  std::thread thread_;
};

Server& TheServer() {
  static Server server;
  return server;
}

void BM_PipeRoundTrip(benchmark::State& state) {
  TheServer();
  char reply[kPipeMessageSize];
  size_t length = 0;
  for (auto _ : state) {
    uint32_t error = CallNamedPipe(kPipe, "V", 2, reply, sizeof reply, &length);
    if (error != 0) state.SkipWithError("round trip failed");
    benchmark::DoNotOptimize(reply);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PipeRoundTrip)->UseRealTime();

void BM_PipeBlockTransfer(benchmark::State& state) {
  TheServer();
  std::vector<unsigned char> data(static_cast<size_t>(state.range(0)), 0x5A);
  for (auto _ : state) {
    PipeReply reply;
    if (!PipeSendDataDefault(kPipe, "W", 2, data.data(), data.size(), &reply))
      state.SkipWithError("block transfer failed");
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PipeBlockTransfer)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
