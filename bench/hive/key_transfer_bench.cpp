// key_transfer_bench.cpp - MB/s of hive file for saving a store key and restoring it into
// another key, on a private temporary store holding a configuration-shaped tree.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/hive/hive_writer.h"
#include "platform/hive/key_transfer.h"

namespace {

using namespace drelm::platform::hive;
using namespace drelm::platform::registry;

// TempStore - machine store in a private folder for the run.
struct TempStore {
  TempStore() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hive-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir = pattern;
    RegUseStoreFile(RegStore::kMachine, dir / "machine.db");
  }
  ~TempStore() {
    RegUseStoreFile(RegStore::kMachine, {});
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
};

// ConfigTree - disclaimers and domains: DWORDs, short strings, HTML texts and images.
HiveKey ConfigTree(int disclaimers) {
  HiveKey root;
  HiveKey list{u"Disclaimers", {}, 0, {}, {}};
  for (int d = 0; d < disclaimers; ++d) {
    const std::u16string name(static_cast<size_t>(d / 26 + 1),
                              static_cast<char16_t>(u'a' + d % 26));
    HiveKey key{u"D" + name, {}, 0, {}, {}};
    for (int v = 0; v < 10; ++v) {
      key.values.push_back({u"Switch " + std::u16string(static_cast<size_t>(v + 1), u's'),
                            kRegDword, DwordValueData(static_cast<uint32_t>(v))});
      key.values.push_back({u"Text " + std::u16string(static_cast<size_t>(v + 1), u't'), kRegSz,
                            StringValueData(std::u16string(60, u'x'))});
    }
    key.values.push_back({u"Html", kRegSz, StringValueData(std::u16string(8000, u'h'))});
    key.values.push_back({u"Image", kRegBinary, std::vector<uint8_t>(20000, 0x42)});
    list.subkeys.push_back(std::move(key));
  }
  root.subkeys.push_back(std::move(list));
  return root;
}

void BM_SaveKey(benchmark::State& state) {
  TempStore store;
  UniqueHKey key;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Source", 0, nullptr, 0, KEY_ALL_ACCESS,
                     nullptr, key.put(), nullptr) != 0 ||
      RegReplaceKeyTree(key.get(), ConfigTree(static_cast<int>(state.range(0)))) != 0) {
    state.SkipWithError("cannot fill the store");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    std::vector<uint8_t> hive;
    if (RegSaveKeyToBuffer(key.get(), &hive) != 0) state.SkipWithError("save failed");
    bytes = hive.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
  state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SaveKey)->Arg(20)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_RestoreKey(benchmark::State& state) {
  TempStore store;
  UniqueHKey key;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Target", 0, nullptr, 0, KEY_ALL_ACCESS,
                     nullptr, key.put(), nullptr) != 0) {
    state.SkipWithError("cannot open the store");
    return;
  }
  auto hive = WriteHive(ConfigTree(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    if (RegRestoreKeyFromBuffer(key.get(), hive.value(), REG_FORCE_RESTORE) != 0) {
      state.SkipWithError("restore failed");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(hive.value().size() * state.iterations()));
  state.counters["file_bytes"] = static_cast<double>(hive.value().size());
}
BENCHMARK(BM_RestoreKey)->Arg(20)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
