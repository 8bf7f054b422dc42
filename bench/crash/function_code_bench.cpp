// function_code_bench.cpp - the cost of tracing: a push and its pop, per pair, per thread.
//
// Every engine function pays this on entry and exit, on every thread at once, so the figure
// is the time of one FunctionCodeGuard (push + pop) with 1, 4 and 16 threads tracing side by
// side; each thread keeps a few outer codes on its stack, as a message thread does.
#include <benchmark/benchmark.h>

#include "common/messages/function_code.h"

namespace {

void BM_FunctionCodePushPop(benchmark::State& state) {
  drelm::common::FunctionCodeGuard outer(0x0100);
  drelm::common::FunctionCodeGuard middle(0x0200);
  uint16_t code = 0;
  for (auto _ : state) {
    drelm::common::FunctionCodeGuard guard(code++);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FunctionCodePushPop)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

// BM_FunctionCodeLastCode - a reader's lookup (the monitor and the crash report) while this
// thread holds three codes.
void BM_FunctionCodeLastCode(benchmark::State& state) {
  drelm::common::FunctionCodeGuard a(0x0100);
  drelm::common::FunctionCodeGuard b(0x0200);
  drelm::common::FunctionCodeGuard c(0x0300);
  const uint32_t self = drelm::common::CurrentThreadId();
  for (auto _ : state) benchmark::DoNotOptimize(drelm::common::GetLastFunctionCode(self));
}
BENCHMARK(BM_FunctionCodeLastCode)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
