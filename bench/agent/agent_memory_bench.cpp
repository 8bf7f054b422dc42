// agent_memory_bench - peak memory of one message through MonitoredAddDisclaimerToMessage as a
// multiple of the message's size, for messages of 1, 5 and 20 MB of two shapes: a short plain
// body with one base64 attachment, and one long plain-text body. Each size runs in a child
// process of its own: the child builds the message and the body buffer the routing agent would
// hold, notes its peak resident size (getrusage), makes the call and notes the peak again.
// Counters: "call_x" the growth of the peak during the call over the message's size,
// "process_x" the child's whole peak over the message's size, "result" the call's result.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "bench/peak_memory.h"
#include "engine/agent/message_export.h"
#include "engine/config/settings_state.h"
#include "engine/report/engine_sink.h"
#include "mailhost/agent_standin_setup.h"

namespace {

namespace agent = drelm::engine::agent;
namespace fs = std::filesystem;

enum Shape { kAttachment = 0, kLongBody = 1 };

struct Sample {
  long before_kb = 0, after_kb = 0;
  int32_t result = -1;
};

// Lines - size bytes of 76-character lines (CRLF ends) from alphabet.
void AppendLines(std::string& out, size_t size, const char* alphabet, size_t letters) {
  size_t column = 0;
  for (size_t n = 0; n < size; ++n) {
    if (column == 76) {
      out += "\r\n";
      column = 0;
      n += 1;
      continue;
    }
    out += alphabet[(n * 7 + column) % letters];
    ++column;
  }
  out += "\r\n";
}

// Measure - in the child: the store, the message, its body buffer, then the call.
Sample Measure(Shape shape, size_t size) {
  std::string root = fs::temp_directory_path() / "drelm-agent-memory-XXXXXX";
  ::setenv("DRELM_ROOT", ::mkdtemp(root.data()), 1);
  const char* domains[] = {"example.com"};
  AgentStandinWriteDefaultConfiguration(domains, 1);
  (void)drelm::engine::config::LoadSettings(false, drelm::engine::report::TheEngineSink());

  static const char kWords[] = "the quick brown fox jumps over a lazy dog ";
  static const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string raw;
  raw.reserve(size + 4096);
  raw = "From: Ann <ann@example.com>\r\nTo: bob@example.net\r\nSubject: Large\r\n"
        "MIME-Version: 1.0\r\n";
  std::u16string plain;
  if (shape == kAttachment) {
    raw += "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
           "Content-Type: text/plain; charset=us-ascii\r\n\r\nThe figures are attached.\r\n"
           "--b1\r\nContent-Type: application/octet-stream; name=\"figures.bin\"\r\n"
           "Content-Disposition: attachment; filename=\"figures.bin\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n";
    AppendLines(raw, size - raw.size() - 16, kBase64, 64);
    raw += "--b1--\r\n";
    plain = u"The figures are attached.\r\n";
  } else {
    raw += "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
    const size_t start = raw.size();
    AppendLines(raw, size - start, kWords, sizeof kWords - 1);
    plain.reserve(raw.size() - start);
    for (size_t n = start; n < raw.size(); ++n) plain += static_cast<char16_t>(raw[n]);
  }
  plain.append(4096, u'\0');

  Sample sample;
  sample.before_kb = drelm::bench::PeakKb();
  int32_t domain = -1, disclaimer = -1;
  std::unique_ptr<agent::MailDetails> details;
  sample.result = agent::MonitoredAddDisclaimerToMessage(
      {raw.data(), static_cast<uint32_t>(raw.size()), nullptr, 0, plain.data(),
       static_cast<uint32_t>(plain.size())},
      {&domain, &disclaimer, &details});
  sample.after_kb = drelm::bench::PeakKb();
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return sample;
}

void BM_PeakMemoryOfOneMessage(benchmark::State& state) {
  const auto shape = static_cast<Shape>(state.range(0));
  const size_t size = static_cast<size_t>(state.range(1)) << 20;
  Sample sample;
  for (auto _ : state) {
    const std::optional<Sample> measured =
        drelm::bench::MeasureInChild<Sample>([&] { return Measure(shape, size); });
    if (!measured) {
      state.SkipWithError("the measuring child failed");
      return;
    }
    sample = *measured;
  }
  const double bytes = static_cast<double>(size);
  state.counters["call_x"] = static_cast<double>(sample.after_kb - sample.before_kb) * 1024 / bytes;
  state.counters["process_x"] = static_cast<double>(sample.after_kb) * 1024 / bytes;
  state.counters["result"] = sample.result;
}

BENCHMARK(BM_PeakMemoryOfOneMessage)
    ->ArgNames({"long_body", "MB"})
    ->ArgsProduct({{kAttachment, kLongBody}, {1, 5, 20}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
