// codec_bench - throughput of CRC-32, Base64, Q-encoded words and HTML to plain text.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/codecs/base64.h"
#include "common/codecs/checksum.h"
#include "common/disclaimer/disclaimer_text.h"
#include "common/codecs/encoded_word.h"
#include "common/codecs/rc4.h"

namespace {

using namespace drelm::common;

std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return s;
}

void BM_Crc32(benchmark::State& state) {
  const std::string data = Bytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Crc32(data.data(), data.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32)->Arg(4096)->Arg(1 << 20);

void BM_Base64RoundTrip(benchmark::State& state) {
  const std::string data = Bytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Base64DecodeToString(Base64EncodeToString(data)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Base64RoundTrip)->Arg(4096)->Arg(1 << 20);

void BM_Rc4(benchmark::State& state) {
  std::string data = Bytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    Rc4Crypt(data.data(), data.size(), nullptr, 0);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Rc4)->Arg(64)->Arg(1 << 20);

void BM_BuildEncodedWord(benchmark::State& state) {
  std::string subject;
  while (subject.size() < 200) subject += "R\xC3\xA9sum\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC ";
  const std::vector<std::string_view> texts = {subject};
  for (auto _ : state) benchmark::DoNotOptimize(BuildEncodedWord(texts, "UTF-8"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * subject.size()));
}
BENCHMARK(BM_BuildEncodedWord);

void BM_HtmlToPlainText(benchmark::State& state) {
  std::u16string html = u"<html><head><style>p{}</style></head><body>";
  while (html.size() < 4096)
    html += u"<p>Kind regards, <b>Jos&eacute;</b> &ndash; <a href='x'>www.example.com</a></p>"
            u"<table><tr><td>Phone:</td><td>+44 20 7946 0000</td></tr></table>";
  html += u"</body></html>";
  for (auto _ : state) benchmark::DoNotOptimize(HtmlToPlainText(html));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size() * 2));
}
BENCHMARK(BM_HtmlToPlainText);

}  // namespace

BENCHMARK_MAIN();
