// tnef_bench - reading and writing back a 25 MB TNEF stream that carries one large attachment,
// the shape of an Outlook message with a big file. Reports throughput per input byte and the
// process's peak resident size (ru_maxrss, which includes the 25 MB input the benchmark holds).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/tnef/tnef.h"

namespace {

using namespace drelm::engine::tnef;

constexpr size_t kAttachmentSize = 25u * 1024 * 1024;

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Attribute(std::vector<uint8_t>& out, uint8_t level, uint32_t id, const std::vector<uint8_t>& data) {
  out.push_back(level);
  Put32(out, id);
  Put32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  uint32_t sum = 0;
  for (uint8_t b : data) sum += b;
  Put16(out, static_cast<uint16_t>(sum));
}

// LargeStream - version, code pages, message properties with an HTML body, one attachment.
const std::vector<uint8_t>& LargeStream() {
  static const std::vector<uint8_t> stream = [] {
    std::vector<uint8_t> out;
    Put32(out, kTnefSignature);
    Put16(out, 0x0102);
    std::vector<uint8_t> v;
    Put32(v, 0x00010000);
    Attribute(out, 1, attTnefVersion, v);
    v.clear();
    Put32(v, 1252);
    Put32(v, 0);
    Attribute(out, 1, attOemCodepage, v);
    const std::string html = "<html><body><p>Please find the file attached.</p></body></html>";
    std::vector<uint8_t> props;
    Put32(props, 2);
    Put32(props, 0x3FDE0003);
    Put32(props, 1252);
    Put32(props, kPrHtml);
    Put32(props, 1);
    Put32(props, static_cast<uint32_t>(html.size()));
    props.insert(props.end(), html.begin(), html.end());
    props.resize((props.size() + 3) / 4 * 4, 0);
    Attribute(out, 1, attMsgProps, props);
    std::vector<uint8_t> rendering(14, 0);
    Attribute(out, 2, attAttachRendData, rendering);
    // The attachment is written straight into the stream, so building it costs one buffer.
    out.reserve(out.size() + kAttachmentSize + 64);
    out.push_back(2);
    Put32(out, attAttachData);
    Put32(out, static_cast<uint32_t>(kAttachmentSize));
    std::mt19937 random(1);
    uint32_t sum = 0;
    for (size_t i = 0; i < kAttachmentSize; ++i) {
      out.push_back(static_cast<uint8_t>(random()));
      sum += out.back();
    }
    Put16(out, static_cast<uint16_t>(sum));
    std::vector<uint8_t> attachmentProps;
    Put32(attachmentProps, 0);
    Attribute(out, 2, attAttachment, attachmentProps);
    return out;
  }();
  return stream;
}

// ReadStrict - a read in the rewrite's mode: raw components, indexed, strict.
bool ReadStrict(const std::vector<uint8_t>& in, TnefStream& s) {
  TnefInitMessage(s);
  s.readMode = 2;
  s.strictness = 2;
  return TnefReadStream(in.data(), in.size(), s) == 0;
}

void ReportPeak(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Read (mode 2, strict) and write back untouched.
void BM_ReadWriteUntouched(benchmark::State& state) {
  const std::vector<uint8_t>& in = LargeStream();
  std::vector<uint8_t> out;
  for (auto _ : state) {
    TnefStream s;
    if (!ReadStrict(in, s) || TnefWrite(out, s, nullptr, 0) != 0)
      state.SkipWithError("codec failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  ReportPeak(state);
}
BENCHMARK(BM_ReadWriteUntouched)->Unit(benchmark::kMillisecond);

// The rewrite's path: read, replace the HTML body with a longer one, write, check the counts.
void BM_ReadEditWriteCheck(benchmark::State& state) {
  const std::vector<uint8_t>& in = LargeStream();
  const std::string html =
      "<html><body><p>Please find the file attached.</p><div id=\"kesttag\">Disclaimer</div></body></html>";
  std::vector<uint8_t> out;
  for (auto _ : state) {
    TnefStream s;
    if (!ReadStrict(in, s) ||
        TnefSetPropertyData(s, kPrHtml, html.data(), static_cast<uint32_t>(html.size())) != 0 ||
        TnefWrite(out, s, nullptr, 0) != 0 ||
        TnefCheckCounts(out.data(), out.size(), s.componentCount, s.attachmentCount, 2) != 0)
      state.SkipWithError("codec failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  ReportPeak(state);
}
BENCHMARK(BM_ReadEditWriteCheck)->Unit(benchmark::kMillisecond);

// A full decode into fields (read mode 0), as the message checks do.
void BM_DecodeFields(benchmark::State& state) {
  const std::vector<uint8_t>& in = LargeStream();
  for (auto _ : state) {
    TnefStream s;
    TnefInitMessage(s);
    if (TnefReadStream(in.data(), in.size(), s) != 0 || s.attachments.size() != 1)
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(s.attachments.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  ReportPeak(state);
}
BENCHMARK(BM_DecodeFields)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
