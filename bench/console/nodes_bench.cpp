// nodes_bench - the configuration nodes over a working copy, each beside a peer measured in the
// same run (all through the recording host, so only the nodes' own work is timed):
//   BM_ShowDomains/1000, BM_ShowDisclaimers/500 + BM_ShowOneValueList/N (peer): a folder shown
//     with every column read, and a list that reads one value per row.
//   BM_ApplyDomainPage + BM_SaveMarksOnly (peer): a domain's General page applied in a folder of
//     1,000 domains, and the change marks alone in their transaction.
//   BM_DeleteAndRemap/1000 + BM_DeleteOnly/1000 (peer): deleting a disclaimer with the choices of
//     1,000 domains kept in step, and removing the record without them.
#include <benchmark/benchmark.h>

#include "common/registry/registry.h"
#include "console/core/console_keys.h"
#include "console/core/disclaimer_nodes.h"
#include "console/core/disclaimer_store.h"
#include "console/core/domain_nodes.h"
#include "console/core/working_copy.h"
#include "harnwick_fixture.h"
#include "recording_console_host.h"
#include "test_nodes.h"

namespace {

using namespace drelm;
using namespace drelm::console;
using platform::registry::HKEY_LOCAL_MACHINE;

void Root() { static std::string root = service::testing::MakeHarnwickRoot(); }

using Site = testing::RecordingPageSite;

void Fill(int domains, int disclaimers) {
  (void)common::RegDeleteKeyTree(HKEY_LOCAL_MACHINE, kWorkingKey);
  platform::registry::RegTransaction transaction;
  (void)transaction.Begin(HKEY_LOCAL_MACHINE);
  for (int type = 0; type < 2; ++type) {
    const std::u16string list = DisclaimerListKey(type);
    for (int i = 0; i < disclaimers; ++i) {
      const std::u16string key = EntryKey(list, i);
      (void)WriteText(key, u"Name", u"Disclaimer " + IndexText(i));
      (void)WriteText(key, u"Bottom disclaimer", u"This e-mail is confidential. " + IndexText(i));
      (void)WriteNumber(key, u"Positioning", 0);
    }
    (void)WriteNumber(list, kCountValue, static_cast<uint32_t>(disclaimers));
  }
  for (int i = 0; i < domains; ++i) {
    const std::u16string key = EntryKey(kWorkingDomainsKey, i);
    (void)WriteText(key, u"DomainName", u"domain" + IndexText(i) + u".example");
    for (int side : {1, 0}) {
      for (int variant = 0; variant < 6; ++variant) {
        (void)WriteNumber(key, DomainValueName(u"PlainText", side, variant), static_cast<uint32_t>(i % disclaimers));
        (void)WriteNumber(key, DomainValueName(u"HTML", side, variant), static_cast<uint32_t>(i % disclaimers));
      }
    }
  }
  (void)WriteNumber(kWorkingDomainsKey, kCountValue, static_cast<uint32_t>(domains));
  (void)transaction.Commit();
}

template <class Folder>
void Show(benchmark::State& state, Folder& folder, testing::RecordingConsoleHost& host, int columns) {
  for (auto _ : state) {
    host.rows.clear();
    (void)folder.OnShow(host, true, 1);
    for (auto& [row, image] : host.rows) {
      for (int c = 0; c < columns; ++c) benchmark::DoNotOptimize(row->GetDisplayName(c));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(host.rows.size()));
}

void BM_ShowDomains(benchmark::State& state) {
  Root();
  Fill(static_cast<int>(state.range(0)), 100);
  testing::RecordingConsoleHost host;
  CDomainFolder folder(1);
  Show(state, folder, host, 5);
}
BENCHMARK(BM_ShowDomains)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_ShowDisclaimers(benchmark::State& state) {
  Root();
  Fill(0, static_cast<int>(state.range(0)));
  testing::RecordingConsoleHost host;
  ConsoleModule module(host, {});
  CDisclaimerFolder folder(module, 1);
  Show(state, folder, host, 3);
}
BENCHMARK(BM_ShowDisclaimers)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_ShowOneValueList(benchmark::State& state) {
  Root();
  const std::u16string list = testing::kTestListKey;
  (void)common::RegDeleteKeyTree(HKEY_LOCAL_MACHINE, list.c_str());
  for (int i = 0; i < state.range(0); ++i) (void)WriteText(EntryKey(list, i), u"Name", u"row" + IndexText(i));
  (void)WriteNumber(list, kCountValue, static_cast<uint32_t>(state.range(0)));
  testing::RecordingConsoleHost host;
  ConsoleModule module(host, {});
  testing::TestListNode node(module);
  Show(state, node, host, 1);
}
BENCHMARK(BM_ShowOneValueList)->Arg(1000)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_ApplyDomainPage(benchmark::State& state) {
  Root();
  Fill(1000, 100);
  testing::RecordingConsoleHost host;
  CDomainFolder folder(1);
  host.rows.clear();
  (void)folder.OnShow(host, true, 1);
  auto& row = *static_cast<CDomainServer*>(folder.GetChild(500));
  Site site(host);
  int n = 0;
  for (auto _ : state) {
    PropertyPages pages;
    (void)row.CreatePropertyPages(&pages, 0);
    pages[0]->OnInit(site);
    pages[0]->SetSelected(kPlainChoice, 1 + (n++ % 50));
    benchmark::DoNotOptimize(pages[0]->OnApply(site));
  }
}
BENCHMARK(BM_ApplyDomainPage)->Unit(benchmark::kMillisecond);

void BM_SaveMarksOnly(benchmark::State& state) {
  Root();
  Fill(1000, 100);
  testing::RecordingConsoleHost host;
  CDomainFolder folder(1);
  for (auto _ : state) benchmark::DoNotOptimize(folder.SaveToWorkingCopy(host));
}
BENCHMARK(BM_SaveMarksOnly)->Unit(benchmark::kMillisecond);

void BM_DeleteAndRemap(benchmark::State& state) {
  Root();
  for (auto _ : state) {
    state.PauseTiming();
    Fill(static_cast<int>(state.range(0)), 100);
    state.ResumeTiming();
    benchmark::DoNotOptimize(DeleteDisclaimer(0, 0));
  }
}
BENCHMARK(BM_DeleteAndRemap)->Arg(1000)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_DeleteOnly(benchmark::State& state) {
  Root();
  for (auto _ : state) {
    state.PauseTiming();
    Fill(static_cast<int>(state.range(0)), 100);
    state.ResumeTiming();
    platform::registry::RegTransaction transaction;
    (void)transaction.Begin(HKEY_LOCAL_MACHINE);
    benchmark::DoNotOptimize(RemoveListEntry(DisclaimerListKey(0), 0));
    (void)transaction.Commit();
  }
}
BENCHMARK(BM_DeleteOnly)->Arg(1000)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
