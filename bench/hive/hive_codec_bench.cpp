// hive_codec_bench.cpp - MB/s of hive file written from and read into a configuration-shaped
// tree: a few hundred keys with string and DWORD values, some long texts and binary data.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/hive/hive_reader.h"
#include "platform/hive/hive_writer.h"

namespace {

using namespace drelm::platform::hive;

// ConfigTree - keys shaped like a disclaimer configuration; scale multiplies the key count.
HiveKey ConfigTree(int scale) {
  HiveKey root{u"Drelm Disclaimer", {}, 1, {}, {}};
  for (int k = 0; k < 50 * scale; ++k) {
    HiveKey key{u"Disclaimer " + std::u16string(1, static_cast<char16_t>(u'A' + k % 26)) +
                    std::u16string(static_cast<size_t>(k / 26 + 1), u'x'),
                {}, 2, {}, {}};
    for (int v = 0; v < 20; ++v) {
      const std::u16string name = u"Value " + std::u16string(static_cast<size_t>(v + 1), u'v');
      if (v % 2) {
        key.values.push_back({name, kRegDword, DwordValueData(static_cast<uint32_t>(v))});
      } else {
        key.values.push_back({name, kRegSz, StringValueData(std::u16string(40 + v * 10, u'T'))});
      }
    }
    key.values.push_back({u"Html", kRegSz, StringValueData(std::u16string(6000, u'h'))});
    key.values.push_back({u"Image", kRegBinary, std::vector<uint8_t>(30000, 0xAB)});
    root.subkeys.push_back(std::move(key));
  }
  return root;
}

void BM_WriteHive(benchmark::State& state) {
  const HiveKey tree = ConfigTree(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    auto file = WriteHive(tree);
    bytes = file.value().size();
    benchmark::DoNotOptimize(file);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
  state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteHive)->Arg(1)->Arg(8);

void BM_ReadHive(benchmark::State& state) {
  const auto file = WriteHive(ConfigTree(static_cast<int>(state.range(0)))).value();
  for (auto _ : state) {
    auto tree = ReadHive(file);
    if (!tree.ok()) state.SkipWithError(tree.error().c_str());
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<int64_t>(file.size() * state.iterations()));
  state.counters["file_bytes"] = static_cast<double>(file.size());
}
BENCHMARK(BM_ReadHive)->Arg(1)->Arg(8);

}  // namespace

BENCHMARK_MAIN();
