// eventlog_bench - how many events a second the event store takes: a bare report (store and
// syslog mirror) and a full service report (catalogue lookup and formatting as well), from one
// thread and from four threads of one process at once.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/log/event_log.h"
#include "common/service/service_events.h"
#include "platform/eventlog/event_store.h"
#include "platform/registry/registry.h"

namespace {

namespace el = drelm::platform::eventlog;
namespace reg = drelm::platform::registry;

// TempEventLog - event and machine stores in a fresh folder, with one registered source.
class TempEventLog {
 public:
  TempEventLog() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "eventbench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir_ = tmpl;
    el::EventStoreUseFile(dir_ / "events.db");
    reg::RegUseStoreFile(reg::RegStore::kMachine, dir_ / "machine.db");
    std::ofstream(dir_ / "service.events") << "C0000132\tUnable to create the named pipe. (%1)\n";
    if (drelm::common::InstallEventSource((dir_ / "service.events").string(), "HARNWICK") != 0)
      std::abort();
  }
  ~TempEventLog() {
    el::EventStoreUseFile({});
    reg::RegUseStoreFile(reg::RegStore::kMachine, {});
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::filesystem::path dir_;
};

TempEventLog* g_log = nullptr;

void Setup(const benchmark::State&) { g_log = new TempEventLog; }
void Teardown(const benchmark::State&) {
  delete g_log;
  g_log = nullptr;
}

void BM_ReportEvent(benchmark::State& state) {
  el::EventReport report;
  report.source = "Drelm Disclaimer";
  report.type = el::kEventError;
  report.event_id = 0xC00004D2;
  report.strings = {"Quarterly figures' from 'someone@example.com"};
  for (auto _ : state)
    if (el::ReportEvent(report) != 0) state.SkipWithError("report failed");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReportEvent)->Setup(Setup)->Teardown(Teardown)->UseRealTime();
BENCHMARK(BM_ReportEvent)->Setup(Setup)->Teardown(Teardown)->Threads(4)->UseRealTime();

void BM_ReportServiceEvent(benchmark::State& state) {
  for (auto _ : state)
    if (drelm::common::ReportServiceEventA("Access is denied. (5)", 0xC0000132,
                                           drelm::common::kEventTypeFromId, "HARNWICK") != 0)
      state.SkipWithError("report failed");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReportServiceEvent)->Setup(Setup)->Teardown(Teardown)->UseRealTime();
BENCHMARK(BM_ReportServiceEvent)->Setup(Setup)->Teardown(Teardown)->Threads(4)->UseRealTime();

void BM_ReadNewest1000(benchmark::State& state) {
  el::EventReport report;
  report.source = "HARNWICK";
  report.event_id = 0xC0000132;
  report.strings = {"Access is denied. (5)"};
  for (int i = 0; i < 5000; ++i)
    if (el::ReportEvent(report) != 0) std::abort();
  for (auto _ : state) {
    std::vector<drelm::common::EventLogEntry> entries;
    if (drelm::common::ReadEventLogEntries({{"HARNWICK"}, 1000}, &entries) != 0 ||
        entries.size() != 1000)
      state.SkipWithError("read failed");
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ReadNewest1000)->Setup(Setup)->Teardown(Teardown)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
