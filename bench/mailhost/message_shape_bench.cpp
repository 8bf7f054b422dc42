// message_shape_bench.cpp - the engine's time per message against the number of header
// fields, MIME parts and recipients (1k, 10k, 100k), through the mail hosts' engine sink (the
// engine library loaded as the milter loads it), beside GMime parsing and writing the same
// message (the peer: one linear pass of an outside MIME parser). The time of both should grow
// linearly with the count (the reported complexity fit is oN) and their ratio stay flat.
// BM_MilterChange is the milter host's side of the same messages: assembling the message from
// the callbacks and working out the net change after a disclaimer and a field went in.
#include <gmime/gmime.h>

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_root.h"
#include "mailhost/engine_sink.h"
#include "mailhost/milter/milter_message.h"

namespace mh = drelm::mailhost;

namespace {

constexpr int64_t kFields = 0;
constexpr int64_t kParts = 1;
constexpr int64_t kRecipients = 2;

constexpr char kBody[] = "The figures for May are attached; please check the totals.\r\n";

// Message - a message of the shape with count fields, parts or To addresses.
std::string Message(int64_t shape, int64_t count) {
  std::string m = "From: Anna <a@x.test>\r\nSubject: figures\r\nMIME-Version: 1.0\r\n";
  if (shape == kRecipients) {
    m += "To: ";
    for (int64_t i = 0; i < count; ++i)
      m += (i ? ",\r\n r" : "r") + std::to_string(i) + "@y.test";
    m += "\r\n";
  } else {
    m += "To: b@y.test\r\n";
  }
  if (shape == kFields) {
    for (int64_t i = 0; i < count; ++i)
      m += "X-Field-" + std::to_string(i) + ": value " + std::to_string(i) + "\r\n";
  }
  if (shape != kParts) return m + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + kBody;
  m += "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n\r\n";
  m += kBody;
  for (int64_t i = 0; i < count; ++i) {
    m += "--b1\r\nContent-Type: text/plain; name=\"n" + std::to_string(i) +
         ".txt\"\r\nContent-Disposition: attachment; filename=\"n" + std::to_string(i) +
         ".txt\"\r\n\r\nattached " + std::to_string(i) + "\r\n";
  }
  return m + "--b1--\r\n";
}

std::vector<std::string> Recipients(int64_t shape, int64_t count) {
  std::vector<std::string> recipients;
  const int64_t n = shape == kRecipients ? count : 1;
  for (int64_t i = 0; i < n; ++i) recipients.push_back("r" + std::to_string(i) + "@y.test");
  return recipients;
}

mh::EngineSink* Sink() {
  static std::unique_ptr<mh::EngineSink> sink = [] {
    std::string error;
    return mh::EngineSink::Load(CORVANE_LIBRARY, &error, "message shape benchmark started");
  }();
  return sink.get();
}

template <int64_t kShape>
void BM_EngineSink(benchmark::State& state) {
  if (drelm::bench::BenchRoot().empty() || Sink() == nullptr) {
    state.SkipWithError("the engine did not load");
    return;
  }
  const std::string content = Message(kShape, state.range(0));
  const std::vector<std::string> recipients = Recipients(kShape, state.range(0));
  for (auto _ : state) {
    auto message = mh::MakeMessage(content, "a@x.test", recipients);
    if (mh::CallSink(*Sink(), *message) != mh::SinkOutcome::kDeliver) {
      state.SkipWithError("the engine failed on the message");
      break;
    }
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(content.size()));
}

template <int64_t kShape>
void BM_GMimePeer(benchmark::State& state) {
  g_mime_init();
  const std::string content = Message(kShape, state.range(0));
  for (auto _ : state) {
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(content.data(), content.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    char* text = message ? g_mime_object_to_string(GMIME_OBJECT(message), nullptr) : nullptr;
    benchmark::DoNotOptimize(text);
    g_free(text);
    if (message) g_object_unref(message);
    g_object_unref(parser);
    g_object_unref(stream);
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(content.size()));
}

template <int64_t kShape>
void BM_MilterChange(benchmark::State& state) {
  const std::string content = Message(kShape, state.range(0));
  const std::vector<std::string> recipients = Recipients(kShape, state.range(0));
  const mh::ParsedMessage parsed = mh::ParseMessage(content);
  for (auto _ : state) {
    mh::MilterMessage received;
    received.SetSender("<a@x.test>");
    for (const std::string& rcpt : recipients) received.AddRecipient("<" + rcpt + ">");
    for (const mh::HeaderField& field : parsed.headers) received.AddHeader(field.name, field.value);
    received.AppendBody(parsed.body);
    auto built = received.Build();
    // A field added as well as the disclaimer: the header section is grouped and compared.
    (void)mh::WriteContent(*built, "X-Disclaimer: added\r\n" + std::string(built->Content()) +
                                       "Disclaimer.\r\n");
    benchmark::DoNotOptimize(received.Change(*built));
  }
  state.SetComplexityN(state.range(0));
}

void Counts(benchmark::internal::Benchmark* b) {
  b->RangeMultiplier(10)->Range(1000, 100000)->ArgName("count");
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Complexity(benchmark::oN);
}

BENCHMARK_TEMPLATE(BM_EngineSink, kFields)->Apply(Counts);
BENCHMARK_TEMPLATE(BM_GMimePeer, kFields)->Apply(Counts);
BENCHMARK_TEMPLATE(BM_MilterChange, kFields)->Apply(Counts);
BENCHMARK_TEMPLATE(BM_EngineSink, kParts)->Apply(Counts);
BENCHMARK_TEMPLATE(BM_GMimePeer, kParts)->Apply(Counts);
BENCHMARK_TEMPLATE(BM_MilterChange, kParts)->Apply(Counts);
BENCHMARK_TEMPLATE(BM_EngineSink, kRecipients)->Apply(Counts);
BENCHMARK_TEMPLATE(BM_GMimePeer, kRecipients)->Apply(Counts);
BENCHMARK_TEMPLATE(BM_MilterChange, kRecipients)->Apply(Counts);

}  // namespace

BENCHMARK_MAIN();
