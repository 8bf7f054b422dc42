// core_bench - what the message monitor adds to one message: a worker thread started, watched
// and joined for work that ends at once, against the same work run on the calling thread
// ("Monitor timeout" 0), from 1 and 8 calling threads.
#include <benchmark/benchmark.h>

#include "engine/core/message_monitor.h"

namespace {

namespace core = drelm::engine::core;

void Configure(int32_t timeoutMs) {
  core::MonitorTimings timings;
  timings.timeoutMs = [timeoutMs] { return timeoutMs; };
  core::SetMonitorTimings(std::move(timings));
}

void Run(benchmark::State& state) {
  int32_t number = 0;
  for (auto _ : state) {
    core::MonitorOutcome outcome =
        core::RunMonitoredWork({"message", 521, ++number, [] { return 0; }, {}});
    benchmark::DoNotOptimize(outcome);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_WatchedMessage(benchmark::State& state) { Run(state); }
void BM_UnwatchedMessage(benchmark::State& state) { Run(state); }

// The timings are set before the threads of a run start.
BENCHMARK(BM_WatchedMessage)
    ->Setup([](const benchmark::State&) { Configure(300000); })
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();
BENCHMARK(BM_UnwatchedMessage)
    ->Setup([](const benchmark::State&) { Configure(0); })
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
