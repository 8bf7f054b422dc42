// config_bench - the engine's configuration costs: a whole load (snapshot, table, 500
// disclaimers of each kind with fields and images, 1,000 domains, 100 user-defined groups) and
// the per-message reload check when nothing changed. The groups are address lists of 20
// members each, so the figure is the load's own work and not a directory's answer time.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "common/disclaimer/disclaimer_record.h"
#include "common/registry/registry.h"
#include "engine/config/config_values.h"
#include "engine/config/settings_reload.h"
#include "engine/config/settings_state.h"
#include "platform/registry/registry.h"
#include "platform/sync/named_mutex.h"

namespace {

using namespace drelm;
namespace reg = platform::registry;

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// ConfigStore - a live key with 500 plain-text and 500 HTML disclaimers, 1,000 domains and 100
// groups.
class ConfigStore {
 public:
  ConfigStore() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "configbench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir_ = tmpl;
    ::setenv("DRELM_ROOT", dir_.c_str(), 1);
    reg::RegUseStoreFile(reg::RegStore::kMachine, dir_ / "machine.db");
    const std::u16string live = engine::config::kLiveKey;
    reg::RegTransaction transaction;
    if (transaction.Begin(reg::HKEY_LOCAL_MACHINE) != 0) std::abort();
    common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, live.c_str(), u"Status", 2);
    common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, (live + u"\\Status").c_str(), u"Com up time", 1);
    common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, (live + u"\\Settings").c_str(),
                          u"Maximum disclaimers", 500);
    common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, (live + u"\\Settings").c_str(),
                          u"Maximum domains", 1000);
    for (int i = 0; i < 500; ++i) {
      const std::u16string n = Wide(std::to_string(i));
      const std::u16string plain = u"Sent by {First name} {Last name}, {Company}.\r\nDisclaimer " +
                                   n + u": this message is confidential.";
      const std::u16string html =
          u"<p>Sent by {First name} of {Company}</p><img src=\"file:///C:/Logos/" + n +
          u".png\"><p>This message is confidential.</p>";
      if (!common::WriteDisclaimerRecord(0, i, false, u"", u"", plain, u"d" + n, 0, 0) ||
          !common::WriteDisclaimerRecord(1, i, false, u"", u"", html, u"d" + n, 0, 0))
        std::abort();
    }
    common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, (live + u"\\Domains").c_str(), u"Count", 1000);
    for (int i = 0; i < 1000; ++i) {
      const std::u16string key = live + u"\\Domains\\" + Wide(std::to_string(i));
      common::RegWriteString(reg::HKEY_LOCAL_MACHINE, key.c_str(), u"DomainName",
                             (u"domain" + Wide(std::to_string(i)) + u".example").c_str());
      for (const char16_t* name : {u"PlainText", u"PlainText_IN", u"HTML", u"HTML_IN", u"Enabled"})
        common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, key.c_str(), name, i % 500);
    }
    const std::u16string groups = live + u"\\Groups\\User-defined";
    common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, groups.c_str(), u"Count", 100);
    for (int i = 0; i < 100; ++i) {
      const std::u16string n = Wide(std::to_string(i));
      const std::u16string key = groups + u"\\" + n;
      std::u16string list;
      for (int m = 0; m < 20; ++m)
        list += std::u16string(m ? u"," : u"") + u"user" + Wide(std::to_string(m)) + u"@group" + n + u".example";
      common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, key.c_str(), u"Enabled", 0);
      common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, key.c_str(), u"Group type", 4);
      common::RegWriteString(reg::HKEY_LOCAL_MACHINE, key.c_str(), u"Name", (u"Group " + n).c_str());
      common::RegWriteString(reg::HKEY_LOCAL_MACHINE, key.c_str(), u"LIST", list.c_str());
      for (const char16_t* name : {u"PlainText", u"HTML", u"Enabled_HP", u"PlainText_HP"})
        common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, key.c_str(), name, i % 500);
    }
    if (transaction.Commit() != 0) std::abort();
  }
  ~ConfigStore() {
    engine::config::ClearSettings();
    for (const char* name : {"MutexToProtectSettings", "MutexToProtectAccess"})
      platform::sync::RemoveNamedMutex(name);
    reg::RegUseStoreFile(reg::RegStore::kMachine, {});
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::filesystem::path dir_;
};

// Store - one store for every benchmark of the run (built once; it takes a few seconds).
ConfigStore& Store() {
  static ConfigStore store;
  return store;
}

void BM_LoadSettings(benchmark::State& state) {
  Store();
  for (auto _ : state) {
    if (!engine::config::LoadSettings(true, engine::insert::NoOpSink()))
      state.SkipWithError("disabled");
  }
  const auto settings = engine::config::CurrentSettings();
  state.counters["disclaimers"] = static_cast<double>(settings->disclaimers.plainText.size() +
                                                      settings->disclaimers.html.size());
  state.counters["domains"] = static_cast<double>(settings->domains.size());
  state.counters["groups"] = static_cast<double>(settings->groups.userDefined.size());
}
BENCHMARK(BM_LoadSettings)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReloadCheckNothingChanged(benchmark::State& state) {
  Store();
  engine::config::LoadSettings(false, engine::insert::NoOpSink());
  for (auto _ : state) {
    const auto outcome = engine::config::ReloadSettingsIfUpdated(engine::insert::NoOpSink());
    if (outcome != engine::config::ReloadOutcome::kNothing) state.SkipWithError("reloaded");
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_ReloadCheckNothingChanged)->Unit(benchmark::kNanosecond);

void BM_TakeCurrentSettings(benchmark::State& state) {
  if (state.thread_index() == 0) {
    Store();
    engine::config::LoadSettings(false, engine::insert::NoOpSink());
  }
  for (auto _ : state) benchmark::DoNotOptimize(engine::config::CurrentSettings());
}
BENCHMARK(BM_TakeCurrentSettings)->Unit(benchmark::kNanosecond)->Threads(1)->Threads(8);

}  // namespace

BENCHMARK_MAIN();
