// views_bench - the events, statistics and log views beside a peer measured in the same run.
//   BM_EventsFirstPage + BM_EventsFirstPageRawStore (peer): the first page (1,000 rows) of the
//     events folder over 100,000 stored events, formatted from the catalogue, and the same page
//     read from the event store without texts.
//   BM_StatisticsRefresh + BM_StatisticsSingleFetch (peer): a refresh (two keys fetched from the
//     running service, put in place together) and one plain fetch of "\Statistics".
//   BM_LogView/MB + BM_LogViewCat/MB (peer): a log of MB megabytes read through the service's
//     "L" stream: time to the first bytes ("first_ms"), the whole read, and how much the
//     reading process grew ("grown_kb", in a child of its own); beside `cat FILE > /dev/null`.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../peak_memory.h"
#include "common/log/event_log.h"
#include "common/registry/registry.h"
#include "console/core/console_keys.h"
#include "console/core/events_view.h"
#include "console/core/log_files_view.h"
#include "console/core/statistics_view.h"
#include "console/core/transfer_client.h"
#include "harnwick_fixture.h"
#include "platform/eventlog/event_source.h"
#include "platform/eventlog/event_store.h"
#include "recording_console_host.h"

namespace {

using namespace drelm;
using namespace drelm::console;
using platform::registry::HKEY_LOCAL_MACHINE;
using Clock = std::chrono::steady_clock;

void Root() { static std::string root = service::testing::MakeHarnwickRoot(); }

service::testing::HarnwickProcess* Service() {
  static service::testing::HarnwickProcess* process = [] {
    Root();
    auto* p = new service::testing::HarnwickProcess;
    if (!p->Start()) std::abort();
    return p;
  }();
  return process;
}

// FillEvents - 100,000 events of the engine (with an insert each) and some of another source.
void FillEvents() {
  static bool filled = [] {
    Root();
    const std::filesystem::path catalogue = std::string(std::getenv("DRELM_ROOT")) + "/engine.events";
    std::ofstream(catalogue) << "C00004B1\tAn error occurred processing the message '%1'.\n";
    (void)platform::eventlog::InstallEventSource(catalogue.string(), kEngineEventSourceName);
    (void)platform::eventlog::SetEventRetention(200000);
    for (int i = 0; i < 100000; ++i) {
      const bool ours = i % 10 != 0;
      (void)common::ReportEventLogEntry(ours ? kEngineEventSourceName : "Another program", 1, 0xC00004B1u,
                                        {"Subject of message " + std::to_string(i)});
    }
    return true;
  }();
  (void)filled;
}

void BM_EventsFirstPage(benchmark::State& state) {
  FillEvents();
  for (auto _ : state) {
    EventsPage page;
    if (ReadDisclaimerEvents(0, &page) != 0 || page.events.size() != kEventsPageSize) state.SkipWithError("read");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_EventsFirstPage)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_EventsFirstPageRawStore(benchmark::State& state) {
  FillEvents();
  platform::eventlog::EventQuery query;
  query.sources = {kEngineEventSourceName, kServiceEventSourceName};
  query.limit = kEventsPageSize;
  for (auto _ : state) {
    std::vector<platform::eventlog::EventRecord> records;
    if (platform::eventlog::ReadEvents(query, &records) != 0) state.SkipWithError("read");
    benchmark::DoNotOptimize(records);
  }
}
BENCHMARK(BM_EventsFirstPageRawStore)->Unit(benchmark::kMillisecond)->Iterations(20);

void SeedStatistics() {
  const std::u16string live = std::u16string(kProductKey) + u"\\Statistics";
  for (const char16_t* name : {u"Internal disclaimers", u"External mail processed", u"Disclaimer timing (ms)"}) {
    (void)common::RegWriteDword(HKEY_LOCAL_MACHINE, live.c_str(), name, 12345);
  }
  (void)common::RegWriteDword(HKEY_LOCAL_MACHINE, (std::u16string(kProductKey) + u"\\Status").c_str(), u"Com up time",
                              1);
}

void BM_StatisticsRefresh(benchmark::State& state) {
  Service();
  SeedStatistics();
  testing::RecordingConsoleHost host;
  ConsoleModule module(host, ConsoleServerHelpers{});
  for (auto _ : state) {
    if (!RefreshStatistics(module, true)) state.SkipWithError("refresh");
  }
}
BENCHMARK(BM_StatisticsRefresh)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_StatisticsSingleFetch(benchmark::State& state) {
  Service();
  SeedStatistics();
  testing::RecordingConsoleHost host;
  ConsoleModule module(host, ConsoleServerHelpers{});
  FetchOptions options;
  options.force = true;
  options.silent = true;
  for (auto _ : state) {
    if (!ReadConfigurationFromService(module, u"\\Statistics", service::testing::kPipe, options)) {
      state.SkipWithError("fetch");
    }
  }
}
BENCHMARK(BM_StatisticsSingleFetch)->Unit(benchmark::kMillisecond)->Iterations(50);

// LogFile - a log of mb megabytes in the service's log folder; its name.
std::string LogFile(int mb) {
  Service();
  const std::string name = "ds990101.log";
  const std::string path = service::testing::LogFolder() + "/" + name;
  const uintmax_t size = static_cast<uintmax_t>(mb) << 20;
  std::error_code missing;
  if (std::filesystem::file_size(path, missing) != size) {
    std::filesystem::create_directories(service::testing::LogFolder());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string line = "2026-01-01 10:00:00.000 [N]: Finished adding a disclaimer (0) [12] 0123456789abcdef\n";
    for (uintmax_t written = 0; written < size; written += line.size()) {
      out.write(line.data(), static_cast<std::streamsize>(std::min<uintmax_t>(line.size(), size - written)));
    }
  }
  return name;
}

struct LogViewSample {
  double first_ms = 0;
  uint64_t bytes = 0;
  long grown_kb = 0;
};

void BM_LogView(benchmark::State& state) {
  const std::string name = LogFile(static_cast<int>(state.range(0)));
  LogViewSample last{};
  for (auto _ : state) {
    auto sample = bench::MeasureInChild<LogViewSample>([&] {
      LogViewSample s;
      const long before = bench::PeakKb();
      const auto start = Clock::now();
      (void)LogFileSource(service::testing::kPipe, name)([&](std::string_view piece) {
        if (s.bytes == 0) s.first_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        s.bytes += piece.size();
        return true;
      });
      s.grown_kb = bench::PeakKb() - before;
      return s;
    });
    if (!sample || sample->bytes != static_cast<uint64_t>(state.range(0)) << 20) state.SkipWithError("read");
    else last = *sample;
  }
  state.counters["first_ms"] = last.first_ms;
  state.counters["grown_kb"] = static_cast<double>(last.grown_kb);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (state.range(0) << 20));
}
BENCHMARK(BM_LogView)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_LogViewCat(benchmark::State& state) {
  const std::string path = service::testing::LogFolder() + "/" + LogFile(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (std::system(("cat '" + path + "' > /dev/null").c_str()) != 0) state.SkipWithError("cat");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (state.range(0) << 20));
}
BENCHMARK(BM_LogViewCat)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
