// corvane_run_bench.cpp - corvane-run against Debian's altermime on the same messages (a
// process each, and as a batch), and the file host's time per message by message size (10 KB
// to 5 MB), for a plain-text body that takes the disclaimer and for a short text with an
// attachment that makes up the size. BM_CorvaneRun starts corvane-run for each message, as a
// caller of the program does (engine start and stop included); BM_EngineSinkRun hands the
// message to the engine's sink in this process, the per-message part alone. Time should grow
// linearly with size.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_root.h"
#include "mailhost/engine_sink.h"
#include "mailhost/milter/milter_message.h"

extern char** environ;

namespace mh = drelm::mailhost;
namespace fs = std::filesystem;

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
  mh::EngineSink* sink = drelm::bench::BenchEngine("corvane-run benchmark started");
  if (sink == nullptr) {
    state.SkipWithError("the engine configuration or library did not load");
    return;
  }
  if (drelm::bench::MessagesThroughEngine(state, *sink, Message(state)))
    state.SetBytesProcessed(state.iterations() * state.range(1));
}

// ---- Against Debian's altermime, in the same run ----
//
// 4 KB messages with a plain-text and an HTML body: altermime puts its plain-text and HTML
// disclaimer into each (a process each message), corvane-run does the same with the embedded
// default configuration (a process each message, the result to standard output as altermime
// writes it), and corvane-run --batch runs five times as many in one process, into an empty
// folder. Reported: each
// one's wall time per message, the processor time of the child processes per message (less
// disturbed by other load on the machine), corvane-run's time over altermime's ("process_ratio",
// by wall and by processor time) and altermime's time over the batch's per message
// ("batch_speedup"); a batch of one file beside it gives the batch's start and stop
// ("batch_start_ms") and so what each further message of a batch costs ("batch_further_ms",
// against altermime "batch_further_speedup"). Every output must have grown: a tool that
// inserted nothing fails the run.
//
// The floor under corvane-run's time per process, in the same loop: a program that loads GMime
// and sets it up ("gmime_floor_ms"), and one that loads every library libcorvane.so needs
// ("libraries_floor_ms"), each over altermime's time ("..._floor_ratio"); what corvane-run takes
// beyond the second is the engine's own ("corvane_run_over_floor_ms").

// Spawn - runs argv with standard input from in (none when empty) and standard output to out;
// true when it exited 0.
bool Spawn(const std::vector<std::string>& args, const std::string& in, const std::string& out) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!in.empty()) posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int status = 0;
  const bool ok = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
                  waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  posix_spawn_file_actions_destroy(&actions);
  return ok;
}

// ChildSeconds - processor time of the waited-for children so far.
double ChildSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Grew - every output is longer than its input.
bool Grew(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs) {
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::error_code e1, e2;
    if (fs::file_size(outputs[i], e2) <= fs::file_size(inputs[i], e1) || e1 || e2) return false;
  }
  return true;
}

// AlternativeMessage - about 4 KB: a plain-text and an HTML body from a sender of x.test.
std::string AlternativeMessage(int n) {
  std::string text, html;
  while (text.size() < 1500) {
    text += "The figures for May are attached; please check the totals before Friday.\r\n";
    html += "<p>The figures for May are attached; please check the totals before Friday.</p>\r\n";
  }
  return std::string(kHeaders) + "X-Bench: " + std::to_string(n) +
         "\r\nContent-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
         "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + text +
         "--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body>\r\n" + html +
         "</body></html>\r\n--alt--\r\n";
}

void BM_AgainstAltermime(benchmark::State& state) {
  const auto& root = drelm::bench::BenchRoot();
  if (root.empty()) {
    state.SkipWithError("the engine configuration could not be written");
    return;
  }
  const std::string altermime = "/usr/bin/altermime";
  if (::access(altermime.c_str(), X_OK) != 0) {
    state.SkipWithError("altermime is not installed (scripts/install-deps installs it)");
    return;
  }
  const int count = static_cast<int>(state.range(0));
  const int batchCount = 5 * count;
  const fs::path dir = root / "against-altermime";
  fs::create_directories(dir / "batch");
  std::ofstream(dir / "plain.txt") << "This e-mail is confidential.\n";
  std::ofstream(dir / "html.txt") << "<p>This e-mail is confidential.</p>\n";
  std::vector<std::string> inputs, altOut, runOut, batchOut;
  std::vector<std::string> batchArgs{CORVANE_RUN, "--batch", (dir / "batch").string(), "--from",
                                     "a@x.test", "--to", "b@y.test"};
  for (int n = 0; n < batchCount; ++n) {
    const std::string name = "m" + std::to_string(n) + ".eml";
    inputs.push_back((dir / name).string());
    std::ofstream(inputs.back(), std::ios::binary) << AlternativeMessage(n);
    altOut.push_back((dir / ("alt-" + name)).string());
    runOut.push_back((dir / ("run-" + name)).string());
    batchOut.push_back((dir / "batch" / name).string());
    batchArgs.push_back(inputs.back());
  }
  const std::vector<std::string> some(inputs.begin(), inputs.begin() + count);
  const std::vector<std::string> altArgs{altermime, "--input=-",
                                         "--disclaimer=" + (dir / "plain.txt").string(),
                                         "--disclaimer-html=" + (dir / "html.txt").string(),
                                         "--htmltoo"};
  // A batch of one file beside it: its time is the batch's start and stop, the rest of the long
  // batch's time is what each further message costs.
  const std::vector<std::string> oneArgs(batchArgs.begin(), batchArgs.begin() + 8);
  double alt = 0, run = 0, batch = 0, altCpu = 0, runCpu = 0, batchCpu = 0, one = 0, oneCpu = 0;
  double gmimeFloor = 0, librariesFloor = 0, gmimeFloorCpu = 0, librariesFloorCpu = 0;
  using Clock = std::chrono::steady_clock;
  auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  // Timed - one process of args, its wall and processor time added to *wall and *cpu; false
  // when it failed.
  auto timed = [&](const std::vector<std::string>& args, const std::string& in,
                   const std::string& out, double* wall, double* cpu) {
    const double cpuBefore = ChildSeconds();
    const auto start = Clock::now();
    const bool ok = Spawn(args, in, out);
    *wall += seconds(Clock::now() - start);
    *cpu += ChildSeconds() - cpuBefore;
    return ok;
  };
  for (auto _ : state) {
    // Each message through altermime, corvane-run and the two floors in turn: a change in the
    // machine's load falls on all four alike.
    for (int n = 0; n < count; ++n) {
      if (!timed(altArgs, inputs[n], altOut[n], &alt, &altCpu))
        state.SkipWithError("altermime failed");
      if (!timed({CORVANE_RUN, "--from", "a@x.test", "--to", "b@y.test", inputs[n]}, "",
                 runOut[n], &run, &runCpu))
        state.SkipWithError("corvane-run failed");
      if (!timed({GMIME_FLOOR}, "", "", &gmimeFloor, &gmimeFloorCpu) ||
          !timed({LIBRARIES_FLOOR}, "", "", &librariesFloor, &librariesFloorCpu))
        state.SkipWithError("a floor program failed");
    }
    for (const auto& written : batchOut) fs::remove(written);
    if (!timed(batchArgs, "", "", &batch, &batchCpu))
      state.SkipWithError("corvane-run --batch failed");
    fs::remove(batchOut[0]);
    if (!timed(oneArgs, "", "", &one, &oneCpu))
      state.SkipWithError("corvane-run --batch of one failed");
    if (!Grew(some, altOut) || !Grew(some, runOut) || !Grew(inputs, batchOut)) {
      state.SkipWithError("a tool left a message without its disclaimer");
      break;
    }
  }
  const double messages = static_cast<double>(state.iterations()) * count;
  const double batched = static_cast<double>(state.iterations()) * batchCount;
  state.counters["altermime_ms"] = alt / messages * 1e3;
  state.counters["corvane_run_ms"] = run / messages * 1e3;
  state.counters["batch_ms"] = batch / batched * 1e3;
  state.counters["altermime_cpu_ms"] = altCpu / messages * 1e3;
  state.counters["corvane_run_cpu_ms"] = runCpu / messages * 1e3;
  state.counters["batch_cpu_ms"] = batchCpu / batched * 1e3;
  state.counters["gmime_floor_ms"] = gmimeFloor / messages * 1e3;
  state.counters["libraries_floor_ms"] = librariesFloor / messages * 1e3;
  state.counters["gmime_floor_cpu_ms"] = gmimeFloorCpu / messages * 1e3;
  state.counters["libraries_floor_cpu_ms"] = librariesFloorCpu / messages * 1e3;
  state.counters["gmime_floor_ratio"] = gmimeFloor / alt;
  state.counters["libraries_floor_ratio"] = librariesFloor / alt;
  state.counters["corvane_run_over_floor_ms"] = (run - librariesFloor) / messages * 1e3;
  state.counters["process_ratio"] = run / alt;
  state.counters["process_ratio_cpu"] = runCpu / altCpu;
  state.counters["batch_speedup"] = (alt / messages) / (batch / batched);
  state.counters["batch_speedup_cpu"] = (altCpu / messages) / (batchCpu / batched);
  // Start and stop of a batch, and each further message's share past them.
  const double runs = static_cast<double>(state.iterations());
  const double further = batched - runs;
  state.counters["batch_start_ms"] = one / runs * 1e3;
  state.counters["batch_further_ms"] = (batch - one) / further * 1e3;
  state.counters["batch_further_cpu_ms"] = (batchCpu - oneCpu) / further * 1e3;
  state.counters["batch_further_speedup"] = (alt / messages) / ((batch - one) / further);
}
BENCHMARK(BM_AgainstAltermime)->Arg(40)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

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
