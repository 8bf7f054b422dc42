// corvane_run_bench.cpp - the file host's time per message by message size (10 KB to 5 MB),
// for a plain-text body that takes the disclaimer and for a short text with an attachment
// that makes up the size. BM_CorvaneRun starts corvane-run for each message, as a caller of
// the program does (engine start and stop included); BM_EngineSinkRun hands the message to
// the engine's sink in this process, the per-message part alone. Time should grow linearly
// with size.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <memory>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_root.h"
#include "mailhost/engine_sink.h"
#include "mailhost/milter/milter_message.h"

extern char** environ;

namespace mh = drelm::mailhost;

namespace {

constexpr char kHeaders[] =
    "From: Anna <a@x.test>\r\nTo: b@y.test\r\nSubject: figures for May\r\n"
    "Date: Sat, 12 Dec 2026 10:00:00 +0000\r\nMessage-ID: <bench@x.test>\r\nMIME-Version: 1.0\r\n";

// TextMessage - a plain-text message of about size bytes.
std::string TextMessage(size_t size) {
  std::string m = std::string(kHeaders) + "Content-Type: text/plain; charset=utf-8\r\n\r\n";
  while (m.size() < size) m += "The figures for May are attached; please check the totals.\r\n";
  return m;
}

// AttachmentMessage - a short text and a base64 attachment, about size bytes in all.
std::string AttachmentMessage(size_t size) {
  std::string m = std::string(kHeaders) +
                  "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
                  "Content-Type: text/plain; charset=utf-8\r\n\r\nThe figures are attached.\r\n"
                  "--b1\r\nContent-Type: application/octet-stream\r\n"
                  "Content-Transfer-Encoding: base64\r\n"
                  "Content-Disposition: attachment; filename=\"figures.bin\"\r\n\r\n";
  static constexpr char kBase64[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 random(7);
  while (m.size() + 76 < size) {
    for (int i = 0; i < 76; ++i) m += kBase64[random() % 64];
    m += "\r\n";
  }
  return m + "--b1--\r\n";
}

std::string Message(const benchmark::State& state) {
  const auto size = static_cast<size_t>(state.range(1));
  return state.range(0) == 0 ? TextMessage(size) : AttachmentMessage(size);
}

void BM_CorvaneRun(benchmark::State& state) {
  const auto& root = drelm::bench::BenchRoot();
  if (root.empty()) {
    state.SkipWithError("the engine configuration could not be written");
    return;
  }
  const std::string input = (root / "bench-in.eml").string();
  const std::string output = (root / "bench-out.eml").string();
  std::ofstream(input, std::ios::binary) << Message(state);
  const char* argv[] = {CORVANE_RUN, "--from", "a@x.test", "--to", "b@y.test", "--out",
                        output.c_str(), input.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, CORVANE_RUN, &actions, nullptr, const_cast<char**>(argv), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("corvane-run failed");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  state.SetBytesProcessed(state.iterations() * state.range(1));
}

void BM_EngineSinkRun(benchmark::State& state) {
  if (drelm::bench::BenchRoot().empty()) {
    state.SkipWithError("the engine configuration could not be written");
    return;
  }
  static std::unique_ptr<mh::EngineSink> sink = [] {
    std::string error;
    return mh::EngineSink::Load(CORVANE_LIBRARY, &error, "corvane-run benchmark started");
  }();
  if (sink == nullptr) {
    state.SkipWithError("the engine did not load");
    return;
  }
  const std::string content = Message(state);
  const std::vector<std::string> recipients{"b@y.test"};
  for (auto _ : state) {
    auto message = mh::MakeMessage(content, "a@x.test", recipients);
    if (mh::CallSink(*sink, *message) != mh::SinkOutcome::kDeliver ||
        message->Content().size() <= content.size()) {
      state.SkipWithError("the message did not take the disclaimer");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * state.range(1));
}

// Kinds: 0 a plain-text body, 1 a short text and an attachment.
void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t kind : {0, 1}) {
    for (int64_t size : {10 << 10, 100 << 10, 1 << 20, 5 << 20}) b->Args({kind, size});
  }
  b->ArgNames({"attachment", "bytes"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_CorvaneRun)->Apply(Sizes);
BENCHMARK(BM_EngineSinkRun)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
