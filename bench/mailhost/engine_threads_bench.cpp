// engine_threads_bench.cpp - the engine in one process: small messages (about 4 KB, a plain-text
// and an HTML body) through the engine's sink as the mail hosts hand them over, first on one
// thread, then on four threads, in the same run. Reported: messages per second on one thread
// ("msg_per_s_1"), on four ("msg_per_s_4") and their ratio ("scaling"). Beside each run the
// same number of threads does work that shares nothing (each thread case-folds and sums its own
// copy of a message): its ratio ("machine_scaling") is what four threads can gain on this
// machine at that moment, and "scaling_of_machine" the engine's share of it. Every message must take
// the disclaimer: a run where one does not fails, so a figure never counts messages the engine
// left alone. On a loaded machine the wall-clock figures also measure the other load; the
// processor-time figures ("cpu_scaling", its peer "machine_cpu_scaling" and their ratio
// "cpu_scaling_of_machine") leave out the time a thread waited for a processor, though not what
// contended locks and shared cache lines cost it. The process sets its heap as the mail hosts
// set theirs. DRELM_BENCH_ENGINE may name another build of libcorvane.so to measure instead.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_root.h"
#include "mailhost/engine_sink.h"
#include "mailhost/milter/milter_message.h"

namespace mh = drelm::mailhost;

namespace {

// SmallMessage - a multipart/alternative message of about 4 KB from a sender of x.test; each n
// has its own sender and recipient in the header, as a stream of real mail has.
std::string SmallMessage(int n) {
  std::string text, html;
  while (text.size() < 1500) {
    text += "The figures for May are attached; please check the totals before Friday.\r\n";
    html += "<p>The figures for May are attached; please check the totals before Friday.</p>\r\n";
  }
  const std::string number = std::to_string(n);
  return "From: Anna <a" + number + "@x.test>\r\nTo: b" + number +
         "@y.test\r\nSubject: figures for May " + number +
         "\r\nDate: Sat, 12 Dec 2026 10:00:00 +0000\r\nMessage-ID: <bench" + number +
         "@x.test>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
         "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
         text +
         "--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body>\r\n" + html +
         "</body></html>\r\n--alt--\r\n";
}

// SmallMessages - 64 of them, each from its own sender to its own recipient.
std::vector<std::string> SmallMessages() {
  std::vector<std::string> messages;
  for (int n = 0; n < 64; ++n) messages.push_back(SmallMessage(n));
  return messages;
}

mh::EngineSink* Sink() {
  static std::unique_ptr<mh::EngineSink> sink = [] {
    std::string error;
    if (drelm::bench::BenchRoot().empty()) return std::unique_ptr<mh::EngineSink>();
    mh::ReturnLargeBuffers();  // as the mail hosts do before the engine loads
    // DRELM_BENCH_ENGINE names another build of the library (a before-and-after comparison).
    const char* other = std::getenv("DRELM_BENCH_ENGINE");
    return mh::EngineSink::Load(other != nullptr ? other : CORVANE_LIBRARY, &error,
                                "engine threads benchmark started");
  }();
  return sink.get();
}

// SinkFor - the engine's sink, or null with state told the engine did not load.
mh::EngineSink* SinkFor(benchmark::State& state) {
  mh::EngineSink* sink = Sink();
  if (sink == nullptr) state.SkipWithError("the engine did not load");
  return sink;
}

// CpuSeconds - the processor time of the whole process so far.
double CpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Waits - the times a thread of the process gave up the processor to wait so far.
double Waits() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_nvcsw);
}

struct Timing {
  double wall = -1;  // seconds; negative when a message did not take the disclaimer
  double cpu = 0;    // processor seconds of the whole process meanwhile
  double waits = 0;  // voluntary context switches meanwhile
};

// Reference - count rounds on each of threads threads of work that shares nothing: each thread
// case-folds its own copy of text and sums it. Wall and processor seconds.
Timing Reference(const std::string& text, int threads, int count) {
  std::atomic<uint64_t> total{0};
  const double cpuStart = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      uint64_t sum = 0;
      for (int i = 0; i < count; ++i) {
        // About as long per round as the engine's message on one thread.
        for (int pass = 0; pass < 24; ++pass) {
          std::string copy = text;
          for (char& c : copy) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
          for (const char c : copy) sum = sum * 131 + static_cast<unsigned char>(c);
        }
      }
      total += sum;
    });
  }
  for (auto& w : workers) w.join();
  benchmark::DoNotOptimize(total.load());
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return {took.count(), CpuSeconds() - cpuStart, 0};
}

// Run - count messages on each of threads threads.
Timing Run(mh::EngineSink& sink, const std::vector<std::string>& messages, int threads,
           int count) {
  std::atomic<bool> failed{false};
  const double cpuStart = CpuSeconds();
  const double waitsStart = Waits();
  const std::vector<std::string> recipients{"b@y.test"};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < count && !failed; ++i) {
        const std::string& content = messages[static_cast<size_t>(t * count + i) % messages.size()];
        auto message = mh::MakeMessage(content, "a@x.test", recipients);
        if (mh::CallSink(sink, *message) != mh::SinkOutcome::kDeliver ||
            message->Content().size() <= content.size())
          failed = true;
      }
    });
  }
  for (auto& w : workers) w.join();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return {failed ? -1 : took.count(), CpuSeconds() - cpuStart, Waits() - waitsStart};
}

void BM_EngineOneAndFourThreads(benchmark::State& state) {
  mh::EngineSink* sink = SinkFor(state);
  if (sink == nullptr) return;
  const std::vector<std::string> messages = SmallMessages();
  const int count = static_cast<int>(state.range(0));
  double one = 0, four = 0, cpu1 = 0, cpu4 = 0, busy4 = 0, waits4 = 0, ref1 = 0, ref4 = 0;
  double refCpu1 = 0, refCpu4 = 0;
  for (auto _ : state) {
    const Timing r1 = Reference(messages[0], 1, count);
    const Timing t1 = Run(*sink, messages, 1, count);
    const Timing r4 = Reference(messages[0], 4, count);
    const Timing t4 = Run(*sink, messages, 4, count);
    if (t1.wall < 0 || t4.wall < 0) {
      state.SkipWithError("a message did not take the disclaimer");
      return;
    }
    ref1 += r1.wall;
    ref4 += r4.wall;
    refCpu1 += r1.cpu;
    refCpu4 += r4.cpu / 4;
    one += count / t1.wall;
    four += 4 * count / t4.wall;
    cpu1 += t1.cpu / count;
    cpu4 += t4.cpu / (4 * count);
    busy4 += t4.cpu / t4.wall;
    waits4 += t4.waits / (4 * count);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["msg_per_s_1"] = one / runs;
  state.counters["msg_per_s_4"] = four / runs;
  state.counters["scaling"] = four / one;
  state.counters["machine_scaling"] = 4 * ref1 / ref4;
  state.counters["scaling_of_machine"] = (four / one) / (4 * ref1 / ref4);
  state.counters["ref_us_1"] = ref1 / runs / count * 1e6;
  // On a shared machine the wall-clock ratio also measures the other load. These tell the
  // engine's own share: processor time per message on one and on four threads (equal when
  // nothing is contended), and how many of the four threads were running on average (4 when
  // none waited for a lock), and how often a thread waited per message on four threads.
  state.counters["cpu_us_1"] = cpu1 / runs * 1e6;
  state.counters["cpu_us_4"] = cpu4 / runs * 1e6;
  state.counters["busy_threads_4"] = busy4 / runs;
  state.counters["cpu_scaling"] = 4 * cpu1 / cpu4;  // the ratio with a free core for each thread
  state.counters["machine_cpu_scaling"] = 4 * refCpu1 / refCpu4;
  state.counters["cpu_scaling_of_machine"] = (cpu1 / cpu4) / (refCpu1 / refCpu4);
  state.counters["waits_per_msg_4"] = waits4 / runs;
  state.counters["bytes"] = static_cast<double>(messages[0].size());
}
BENCHMARK(BM_EngineOneAndFourThreads)
    ->Arg(2000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Four threads alone (for profiles of the contended case: perf record -g with
// --benchmark_filter=BM_EngineFourThreads).
void BM_EngineFourThreads(benchmark::State& state) {
  mh::EngineSink* sink = SinkFor(state);
  if (sink == nullptr) return;
  const std::vector<std::string> messages = SmallMessages();
  const int count = static_cast<int>(state.range(0));
  double cpu = 0;
  for (auto _ : state) {
    const Timing t4 = Run(*sink, messages, 4, count);
    if (t4.wall < 0) {
      state.SkipWithError("a message did not take the disclaimer");
      return;
    }
    cpu += t4.cpu / (4 * count);
  }
  state.counters["cpu_us_4"] = cpu / static_cast<double>(state.iterations()) * 1e6;
  state.SetItemsProcessed(state.iterations() * 4 * count);
}
BENCHMARK(BM_EngineFourThreads)->Arg(2000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// One message at a time on the calling thread (for profiles: callgrind --toggle-collect on
// drelm::mailhost::CallSink).
void BM_EngineMessage(benchmark::State& state) {
  mh::EngineSink* sink = SinkFor(state);
  if (sink == nullptr) return;
  if (drelm::bench::MessagesThroughEngine(state, *sink, SmallMessage(0)))
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EngineMessage)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
