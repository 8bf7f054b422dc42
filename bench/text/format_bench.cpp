// format_bench.cpp - nanoseconds per call of the formatting engine against snprintf, on the
// kinds of lines the logs write: a time-stamped line with text, a line of 64-bit counters, a
// line with a floating value, and the same time-stamped line in wide output.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "platform/text/format.h"

namespace {

using drelm::platform::text::Format;

constexpr const char* kSender = "alice@example.com";
constexpr const char* kSubject = "Quarterly figures for the board";

void BM_LogLine_Engine(benchmark::State& state) {
  char buf[512];
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Format(buf, sizeof buf, "%02d:%02d:%02d [%5d] Mail from %s: %s\r\n",
                                    12, 34, 56, ++i, kSender, kSubject));
  }
}
BENCHMARK(BM_LogLine_Engine);

void BM_LogLine_Snprintf(benchmark::State& state) {
  char buf[512];
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf,
                                           "%02d:%02d:%02d [%5d] Mail from %s: %s\r\n", 12, 34,
                                           56, ++i, kSender, kSubject));
  }
}
BENCHMARK(BM_LogLine_Snprintf);

void BM_Counters_Engine(benchmark::State& state) {
  char buf[512];
  long long n = 1234567890123LL;
  for (auto _ : state) {
    ++n;
    benchmark::DoNotOptimize(Format(buf, sizeof buf,
                                    "Processed %I64d messages, %I64u bytes, 0x%08X", n,
                                    static_cast<unsigned long long>(n) * 3, 0xBEEFu));
  }
}
BENCHMARK(BM_Counters_Engine);

void BM_Counters_Snprintf(benchmark::State& state) {
  char buf[512];
  long long n = 1234567890123LL;
  for (auto _ : state) {
    ++n;
    benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf,
                                           "Processed %lld messages, %llu bytes, 0x%08X", n,
                                           static_cast<unsigned long long>(n) * 3, 0xBEEFu));
  }
}
BENCHMARK(BM_Counters_Snprintf);

void BM_Timing_Engine(benchmark::State& state) {
  char buf[512];
  double ms = 12.5;
  for (auto _ : state) {
    ms += 0.25;
    benchmark::DoNotOptimize(
        Format(buf, sizeof buf, "Disclaimer added in %.2f ms (%d parts)", ms, 3));
  }
}
BENCHMARK(BM_Timing_Engine);

void BM_Timing_Snprintf(benchmark::State& state) {
  char buf[512];
  double ms = 12.5;
  for (auto _ : state) {
    ms += 0.25;
    benchmark::DoNotOptimize(
        std::snprintf(buf, sizeof buf, "Disclaimer added in %.2f ms (%d parts)", ms, 3));
  }
}
BENCHMARK(BM_Timing_Snprintf);

void BM_WideLogLine_Engine(benchmark::State& state) {
  char16_t buf[512];
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Format(buf, 512, u"%02d:%02d:%02d [%5d] Mail from %s: %s\r\n", 12,
                                    34, 56, ++i, u"alice@example.com",
                                    u"Quarterly figures for the board"));
  }
}
BENCHMARK(BM_WideLogLine_Engine);

}  // namespace

BENCHMARK_MAIN();
