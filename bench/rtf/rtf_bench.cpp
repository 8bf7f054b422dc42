// rtf_bench - compressed RTF both ways on text RTF and on picture hex, 1 MB and 8 MB, and the
// RTF reader's line-by-line scan. Target: compression at 20 MB/s or more.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/rtf/compressed_rtf.h"
#include "engine/rtf/rtf_reader.h"
#include "engine/rtf/tests/rtf_samples.h"

namespace {

using namespace drelm::engine::rtf;

constexpr int64_t kMegabyte = 1 << 20;

// Sample - text RTF (kind 0) or picture hex (kind 1) of the given size.
std::string Sample(int64_t kind, int64_t size) {
  return kind == 0 ? SampleTextRtf(static_cast<size_t>(size))
                   : SamplePictureHex(static_cast<size_t>(size), 42);
}

void BM_CompressRtf(benchmark::State& state) {
  const std::string text = Sample(state.range(0), state.range(1));
  size_t compressed = 0;
  for (auto _ : state) {
    const auto out = CompressRtf(text);
    compressed = out->size();
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(text.size());
}

void BM_DecompressRtf(benchmark::State& state) {
  const std::string text = Sample(state.range(0), state.range(1));
  const std::string compressed = *CompressRtf(text);
  for (auto _ : state) {
    const auto out = DecompressRtf(compressed);
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_RtfScanLines(benchmark::State& state) {
  const std::string text = SampleTextRtf(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    RtfReaderState reader;
    RtfReaderInit(reader);
    size_t lines = 0;
    for (RtfResult r = RtfScanBuffer(text, reader); r == RtfResult::kOk; r = RtfScanNext(reader))
      ++lines;
    RtfReaderFree(reader);
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"picture", "bytes"});
  for (int64_t kind : {0, 1})
    for (int64_t size : {kMegabyte, 8 * kMegabyte}) b->Args({kind, size});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_CompressRtf)->Apply(Sizes);
BENCHMARK(BM_DecompressRtf)->Apply(Sizes);
BENCHMARK(BM_RtfScanLines)->Arg(kMegabyte)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
