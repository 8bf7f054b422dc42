// registry_bench - how fast the registry store serves the engine's patterns: small value reads
// and statistics writes from four processes at once, and a whole configuration (500
// disclaimers, 1,000 domains, six values each) loaded through one snapshot.
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace {

using namespace drelm::platform::registry;

constexpr int kProcesses = 4;
constexpr int kOpsPerProcess = 2000;

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// TempStore - a machine store in a fresh folder for one benchmark.
class TempStore {
 public:
  TempStore() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "regbench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir_ = tmpl;
    RegUseStoreFile(RegStore::kMachine, dir_ / "machine.db");
  }
  ~TempStore() {
    RegUseStoreFile(RegStore::kMachine, {});
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Reopen - drop this process's connections (before fork).
  void Reopen() { RegUseStoreFile(RegStore::kMachine, dir_ / "machine.db"); }

 private:
  std::filesystem::path dir_;
};

void SetSz(HKEY key, const char16_t* name, const std::u16string& text) {
  std::vector<uint8_t> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  bytes.insert(bytes.end(), {0, 0});
  if (RegSetValueEx(key, name, 0, REG_SZ, bytes.data(), static_cast<uint32_t>(bytes.size())) != 0)
    std::abort();
}

void SetDword(HKEY key, const char16_t* name, uint32_t v) {
  if (RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<uint8_t*>(&v), 4) != 0) std::abort();
}

// RunInProcesses - body(worker) in kProcesses children at once; the wall time of the lot.
template <class Body>
double RunInProcesses(Body body) {
  auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> pids;
  for (int w = 0; w < kProcesses; ++w) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body(w));
    pids.push_back(pid);
  }
  bool ok = true;
  for (pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  if (!ok) std::abort();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_StatisticsWritesFrom4Processes(benchmark::State& state) {
  TempStore store;
  for (auto _ : state) {
    store.Reopen();
    state.SetIterationTime(RunInProcesses([](int w) {
      for (int i = 0; i < kOpsPerProcess; ++i)
        if (RegIncrementDword(HKEY_LOCAL_MACHINE, u"Software\\Drelm\\Statistics",
                              w % 2 ? u"Mails" : u"Disclaimers", 1) != 0)
          return 1;
      return 0;
    }));
  }
  state.SetItemsProcessed(state.iterations() * kProcesses * kOpsPerProcess);
}
BENCHMARK(BM_StatisticsWritesFrom4Processes)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ValueWritesFrom4Processes(benchmark::State& state) {
  TempStore store;
  for (auto _ : state) {
    store.Reopen();
    state.SetIterationTime(RunInProcesses([](int w) {
      UniqueHKey key;
      std::u16string path = u"Software\\Drelm\\Writer" + Wide(std::to_string(w));
      if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                         key.put(), nullptr) != 0)
        return 1;
      for (int i = 0; i < kOpsPerProcess; ++i) SetDword(key.get(), u"Value", static_cast<uint32_t>(i));
      return 0;
    }));
  }
  state.SetItemsProcessed(state.iterations() * kProcesses * kOpsPerProcess);
}
BENCHMARK(BM_ValueWritesFrom4Processes)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ValueReadsFrom4Processes(benchmark::State& state) {
  TempStore store;
  {
    UniqueHKey key;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Drelm\\Settings", 0, nullptr, 0,
                       KEY_ALL_ACCESS, nullptr, key.put(), nullptr) != 0)
      std::abort();
    for (int i = 0; i < 50; ++i) SetDword(key.get(), Wide("Setting " + std::to_string(i)).c_str(), i);
  }
  for (auto _ : state) {
    store.Reopen();
    state.SetIterationTime(RunInProcesses([](int) {
      UniqueHKey key;
      if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Drelm\\Settings", 0, KEY_READ, key.put()) != 0)
        return 1;
      for (int i = 0; i < kOpsPerProcess; ++i) {
        uint32_t v = 0, size = 4;
        std::u16string name = Wide("Setting " + std::to_string(i % 50));
        if (RegQueryValueEx(key.get(), name.c_str(), nullptr, nullptr,
                            reinterpret_cast<uint8_t*>(&v), &size) != 0)
          return 1;
      }
      return 0;
    }));
  }
  state.SetItemsProcessed(state.iterations() * kProcesses * kOpsPerProcess);
}
BENCHMARK(BM_ValueReadsFrom4Processes)->UseManualTime()->Unit(benchmark::kMillisecond);

// BuildConfiguration - n numbered subkeys under parent with six values each.
void BuildConfiguration(HKEY root, const char16_t* parent, int n, size_t textChars) {
  UniqueHKey top;
  if (RegCreateKeyEx(root, parent, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, top.put(), nullptr) != 0)
    std::abort();
  SetDword(top.get(), u"Count", static_cast<uint32_t>(n));
  for (int i = 0; i < n; ++i) {
    UniqueHKey key;
    if (RegCreateKeyEx(top.get(), Wide(std::to_string(i)).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                       nullptr, key.put(), nullptr) != 0)
      std::abort();
    SetSz(key.get(), u"Name", Wide("entry-" + std::to_string(i) + ".example.com"));
    SetSz(key.get(), u"HTML", std::u16string(textChars, u'h'));
    SetSz(key.get(), u"Text", std::u16string(textChars / 2, u't'));
    SetDword(key.get(), u"Enabled", 3);
    SetDword(key.get(), u"Disclaimer", static_cast<uint32_t>(i % 500));
    SetDword(key.get(), u"Position", 1);
  }
}

void BM_LoadConfigurationThroughSnapshot(benchmark::State& state) {
  TempStore store;
  {
    RegTransaction tx;
    if (tx.Begin(HKEY_LOCAL_MACHINE) != 0) std::abort();
    BuildConfiguration(HKEY_LOCAL_MACHINE, u"Software\\Drelm\\Disclaimers", 500, 1000);
    BuildConfiguration(HKEY_LOCAL_MACHINE, u"Software\\Drelm\\Domains", 1000, 40);
    if (tx.Commit() != 0) std::abort();
  }
  size_t bytes = 0;
  for (auto _ : state) {
    RegSnapshot snap;
    if (snap.Load(HKEY_LOCAL_MACHINE, u"Software\\Drelm") != 0) std::abort();
    // Read it the way the engine does: every numbered key, every value, through the handles.
    for (const char16_t* table : {u"Disclaimers", u"Domains"}) {
      UniqueHKey top;
      if (RegOpenKeyEx(snap.Key(), table, 0, KEY_READ, top.put()) != 0) std::abort();
      char16_t name[256];
      for (uint32_t i = 0;; ++i) {
        uint32_t cch = 256;
        if (RegEnumKeyEx(top.get(), i, name, &cch, nullptr, nullptr, nullptr, nullptr) != 0) break;
        UniqueHKey key;
        if (RegOpenKeyEx(top.get(), name, 0, KEY_READ, key.put()) != 0) std::abort();
        for (const char16_t* value : {u"Name", u"HTML", u"Text", u"Enabled", u"Disclaimer", u"Position"}) {
          uint8_t data[4096];
          uint32_t size = sizeof data;
          if (RegQueryValueEx(key.get(), value, nullptr, nullptr, data, &size) != 0) std::abort();
          bytes += size;
        }
      }
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * 1500);
}
BENCHMARK(BM_LoadConfigurationThroughSnapshot)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
