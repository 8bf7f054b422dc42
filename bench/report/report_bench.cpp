// report_bench - the engine's report paths under load: engine log lines a second and the 99th
// percentile of one line from 8 threads in 2 processes (one daily file, one cross-process line
// lock); the statistics of one message (two counters and two timings, each an atomic store
// update) a second; archive writes a second when 1,000 messages share one subject.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/log/daily_log.h"
#include "engine/report/engine_log.h"
#include "engine/report/log_settings.h"
#include "engine/report/message_files.h"
#include "engine/report/statistics.h"
#include "platform/registry/registry.h"

namespace {

namespace fs = std::filesystem;
namespace reg = drelm::platform::registry;
namespace report = drelm::engine::report;

// TempRoot - a fresh DRELM_ROOT with its machine store.
class TempRoot {
 public:
  TempRoot() {
    std::string tmpl = (fs::temp_directory_path() / "reportbench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir_ = tmpl;
    ::setenv("DRELM_ROOT", dir_.c_str(), 1);
    reg::RegUseStoreFile(reg::RegStore::kMachine, dir_ / "var/lib/drelm/machine.db");
    report::LoadLogSettings();
  }
  ~TempRoot() {
    drelm::common::CloseLogFile();
    reg::RegUseStoreFile(reg::RegStore::kMachine, {});
    ::unsetenv("DRELM_ROOT");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

constexpr int kThreadsPerProcess = 4;
constexpr int kLinesPerThread = 20000;

// LogFromThreads - kThreadsPerProcess threads logging kLinesPerThread lines; each line's
// duration in nanoseconds.
std::vector<int64_t> LogFromThreads() {
  std::vector<std::vector<int64_t>> each(kThreadsPerProcess);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreadsPerProcess; ++t) {
    threads.emplace_back([t, &each] {
      each[t].reserve(kLinesPerThread);
      for (int i = 0; i < kLinesPerThread; ++i) {
        const auto start = std::chrono::steady_clock::now();
        report::EngineLogMsg(2, "Processing message %d of thread %d for <%s>", i, t, "someone@example.com");
        each[t].push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<int64_t> all;
  for (auto& v : each) all.insert(all.end(), v.begin(), v.end());
  return all;
}

void BM_LogMsgEightThreadsTwoProcesses(benchmark::State& state) {
  TempRoot root;
  drelm::common::SetLogBuild(drelm::common::LogBuild::kEngine);
  report::OpenEngineLog(nullptr);
  for (auto _ : state) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) std::abort();
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipeFds[0]);
      const auto latencies = LogFromThreads();
      const size_t bytes = latencies.size() * sizeof(int64_t);
      (void)!::write(pipeFds[1], latencies.data(), bytes);
      ::_exit(0);
    }
    ::close(pipeFds[1]);
    auto latencies = LogFromThreads();
    std::vector<int64_t> theirs(static_cast<size_t>(kThreadsPerProcess) * kLinesPerThread);
    size_t got = 0;
    auto* bytes = reinterpret_cast<char*>(theirs.data());
    while (got < theirs.size() * sizeof(int64_t)) {
      const ssize_t n = ::read(pipeFds[0], bytes + got, theirs.size() * sizeof(int64_t) - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ::close(pipeFds[0]);
    ::waitpid(child, nullptr, 0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    latencies.insert(latencies.end(), theirs.begin(), theirs.end());
    std::sort(latencies.begin(), latencies.end());
    state.counters["lines_per_s"] = static_cast<double>(latencies.size()) / seconds;
    state.counters["p99_us"] = latencies[latencies.size() * 99 / 100] / 1000.0;
    state.counters["p50_us"] = latencies[latencies.size() / 2] / 1000.0;
  }
}
BENCHMARK(BM_LogMsgEightThreadsTwoProcesses)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// One message's statistics: processed and disclaimer counters, categorize and disclaimer timings
// (ten store updates: one per counter, count, total, min and max per timing).
void BM_StatisticsOneMessage(benchmark::State& state) {
  TempRoot root;
  for (auto _ : state) {
    report::BumpStatistic(report::StatCounter::kInternalMailProcessed);
    report::BumpStatistic(report::StatCounter::kInternalDisclaimers);
    report::RecordTiming(report::kTimingCategorize, 3);
    report::RecordTiming(report::kTimingDisclaimer, 2);
  }
  state.counters["messages_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["store_updates_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 10, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StatisticsOneMessage)->Unit(benchmark::kMicrosecond);

// 1,000 archive writes of one subject into an empty folder per iteration.
void BM_ArchiveThousandEqualSubjects(benchmark::State& state) {
  TempRoot root;
  const std::string body(8 * 1024, 'x');
  int round = 0;
  for (auto _ : state) {
    const fs::path folder = root.dir() / ("archive" + std::to_string(round++));
    fs::create_directories(folder);
    for (int i = 0; i < 1000; ++i)
      report::SaveMessageStreamToFile(body, u"Quarterly figures", folder.u16string(), nullptr);
  }
  state.counters["archives_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 1000, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ArchiveThousandEqualSubjects)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
