// log_bench.cpp - daily log throughput with eight writers in two processes.
//
// Each iteration forks a second process; both run four threads that write a fixed number of
// lines into the same daily file, and the iteration ends when both are done. The figure is
// items_per_second = log lines per second over all eight writers. The engine build adds the
// cross-process line lock; the plain build relies on the one-write rule alone.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/log/daily_log.h"
#include "platform/sync/named_mutex.h"

namespace {

using drelm::common::LogBuild;

constexpr int kThreadsPerProcess = 4;
constexpr int kLinesPerThread = 5000;

// WriteLines - this process's four writers.
void WriteLines(int process) {
  const std::string payload(80, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreadsPerProcess; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kLinesPerThread; ++n)
        drelm::common::LogPrintf(3, "P%d T%d N%05d %s", process, t, n, payload);
    });
  }
  for (auto& thread : threads) thread.join();
}

void BM_LogLinesEightWritersTwoProcesses(benchmark::State& state) {
  const auto build = static_cast<LogBuild>(state.range(0));
  const auto dir = std::filesystem::temp_directory_path() / ("log-bench." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ::setenv("DRELM_ROOT", dir.c_str(), 1);
  drelm::common::SetLogBuild(build);
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    if (!drelm::common::OpenDailyLogFile(3, dir.string(), "ds", {}, 1, 2, 0)) {
      state.SkipWithError("cannot open the log");
      break;
    }
    state.ResumeTiming();
    const pid_t pid = ::fork();
    if (pid == 0) {
      drelm::common::CloseLogFile();
      if (!drelm::common::OpenDailyLogFile(3, dir.string(), "ds", {}, 1, 2, 0)) ::_exit(1);
      WriteLines(1);
      ::_exit(0);
    }
    WriteLines(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("child failed");
  }
  drelm::common::CloseLogFile();
  drelm::platform::sync::RemoveNamedMutex(drelm::common::kLogMutexName);
  std::filesystem::remove_all(dir);
  state.SetItemsProcessed(state.iterations() * 2 * kThreadsPerProcess * kLinesPerThread);
  state.SetLabel(build == LogBuild::kEngine ? "engine build" : "plain build");
}
BENCHMARK(BM_LogLinesEightWritersTwoProcesses)
    ->Arg(static_cast<int>(LogBuild::kEngine))
    ->Arg(static_cast<int>(LogBuild::kPlain))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
