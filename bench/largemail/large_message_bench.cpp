// large_message_bench - one large message through corvane-run, and the same message through
// Debian's altermime (which appends its disclaimer to every text body), each in a process of
// its own started for the message. Kinds: 0 one plain-text body, 1 one HTML body, 2 a short
// text beside a base64 attachment that makes up the size, 3 one HTML body in 8-bit
// ISO-8859-1 text. Per size: the rate of each program
// over the message's bytes, and each program's peak resident size (from wait4) as a multiple of
// the message. corvane-run's figures include its start and stop.
// BM_HostileShape runs the same pair over hostile shapes: 200,000 header fields, 100,000 parts,
// one 50 MB line, and a 30 MB attachment beside 1 KB of text.
// Counters: engine_MBps / altermime_MBps and rate_ratio (engine over altermime), engine_s /
// altermime_s (seconds a run), engine_synced_s (a run with --out, synced to disk); engine_peak_x
// / altermime_peak_x (peak over message size) and peak_ratio (engine over altermime);
// engine_growth_x: corvane-run's peak less its peak on a 4 KB message in the same run, over the
// message's size - what the message itself costs, without the libraries' and the start's pages.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/mailhost/bench_root.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr char kHeaders[] =
    "From: Anna <a@x.test>\r\nTo: b@y.test\r\nSubject: figures for May\r\n"
    "Date: Sat, 12 Dec 2026 10:00:00 +0000\r\nMessage-ID: <bench@x.test>\r\nMIME-Version: 1.0\r\n";

// Lines - size bytes or a little more of text lines (line), each ending in lineEnd.
std::string Lines(size_t size, std::string_view lineEnd = "\r\n",
                  std::string_view line = "The figures for May are attached; please check the totals.") {
  std::string text;
  text.reserve(size + line.size() + lineEnd.size());
  while (text.size() < size) text.append(line).append(lineEnd);
  return text;
}

// Message - a message of kind of about size bytes.
std::string Message(int kind, size_t size) {
  std::string m(kHeaders);
  if (kind == 0) return m + "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + Lines(size);
  if (kind == 1) {
    return m + "Content-Type: text/html; charset=us-ascii\r\n\r\n<html><body>\r\n" + Lines(size, "<br>\r\n") +
           "</body></html>\r\n";
  }
  if (kind == 3) {
    return m + "Content-Type: text/html; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
               "<html><body>\r\n" +
           Lines(size, "<br>\r\n", "Die Zahlen f\xFCr M\xE4rz sind beigef\xFCgt; bitte die Summen pr\xFC" "fen, Gr\xFC\xDF" "e.") +
           "</body></html>\r\n";
  }
  m += "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
       "Content-Type: text/plain; charset=us-ascii\r\n\r\nThe figures are attached.\r\n"
       "--b1\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
       "Content-Disposition: attachment; filename=\"figures.bin\"\r\n\r\n";
  static constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 random(7);
  m.reserve(size + 128);
  while (m.size() + 76 < size) {
    for (int i = 0; i < 76; ++i) m += kBase64[random() % 64];
    m += "\r\n";
  }
  return m + "--b1--\r\n";
}

enum Shape { kFields, kParts, kLongLine, kAttachment };

// HostileMessage - a message of the hostile shape.
std::string HostileMessage(int shape) {
  std::string m(kHeaders);
  switch (shape) {
    case kFields:
      for (int i = 0; i < 200000; ++i)
        m += "X-Field-" + std::to_string(i) + ": value " + std::to_string(i) + "\r\n";
      return m + "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + Lines(1024);
    case kParts:
      m += "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
           "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + Lines(1024);
      for (int i = 0; i < 100000; ++i) {
        const std::string n = std::to_string(i);
        m += "--b1\r\nContent-Type: text/plain; name=\"n" + n +
             ".txt\"\r\nContent-Disposition: attachment; filename=\"n" + n +
             ".txt\"\r\n\r\nattached " + n + "\r\n";
      }
      return m + "--b1--\r\n";
    case kLongLine: {
      m += "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
      const std::string line = Lines(50 << 20, " ");
      return m + line + "\r\n";
    }
    default: {
      // The attachment kind's message with its text body made 1 KB.
      std::string message = Message(2, 30 << 20);
      const std::string_view text = "The figures are attached.\r\n";
      return message.replace(message.find(text), text.size(), Lines(1024));
    }
  }
}

struct Run {
  double seconds = 0;
  long peakKb = 0;
};

// Launcher - a small process, forked before any message is built, that starts the programs
// measured and waits for them. A program started from this process itself would report this
// process's peak as its own (the peak resident size survives exec, and a spawned child begins
// as a copy of its parent).
class Launcher {
 public:
  static Launcher& Get() {
    static Launcher launcher;
    return launcher;
  }

  // Start - runs argv (at most kArgs words of at most 255 bytes) to its end, its standard
  // output into the file out (made anew); nullopt when it could not start, did not end with
  // status 0 or had too many words.
  std::optional<Run> Start(const std::vector<std::string>& argv,
                           const std::string& out = "/dev/null") {
    if (argv.size() > kArgs) return std::nullopt;
    Request request{};
    for (size_t i = 0; i < argv.size(); ++i)
      argv[i].copy(request.args[i], sizeof request.args[i] - 1);
    out.copy(request.out, sizeof request.out - 1);
    Reply reply{};
    if (::write(toChild_, &request, sizeof request) != sizeof request ||
        ::read(fromChild_, &reply, sizeof reply) != sizeof reply || !reply.ok)
      return std::nullopt;
    return reply.run;
  }

 private:
  static constexpr size_t kArgs = 15;
  struct Request {
    char args[kArgs][256];
    char out[256];
  };
  struct Reply {
    bool ok;
    Run run;
  };

  Launcher() {
    int down[2], up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) return;
    if (::fork() == 0) {
      ::close(down[1]);
      ::close(up[0]);
      Request request{};
      while (::read(down[0], &request, sizeof request) == sizeof request) {
        const char* argv[kArgs + 1] = {};
        for (size_t i = 0; i < kArgs && request.args[i][0] != '\0'; ++i) argv[i] = request.args[i];
        Reply reply{};
        const std::optional<Run> run = Spawn(argv, request.out);
        reply.ok = run.has_value();
        if (run) reply.run = *run;
        if (::write(up[1], &reply, sizeof reply) != sizeof reply) break;
      }
      ::_exit(0);
    }
    ::close(down[0]);
    ::close(up[1]);
    toChild_ = down[1];
    fromChild_ = up[0];
  }

  // Spawn - runs argv to its end, its standard output into out and its errors thrown away.
  static std::optional<Run> Spawn(const char* const* argv, const char* out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const bool started =
        posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started) return std::nullopt;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return std::nullopt;
    return Run{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
               usage.ru_maxrss};
  }

  int toChild_ = -1;
  int fromChild_ = -1;
};

// Ready - the root, then the launcher (its programs take DRELM_ROOT from its environment),
// both before any message is built; false when the root could not be made.
bool Ready(benchmark::State& state) {
  if (drelm::bench::BenchRoot().empty()) {
    state.SkipWithError("the engine configuration could not be written");
    return false;
  }
  Launcher::Get();
  return true;
}

// RunPair - message through corvane-run and through altermime, once an iteration. grows: the
// engine must add its disclaimer (a message of 100,000 parts goes through as it came).
void RunPair(benchmark::State& state, const std::string& message, bool grows = true) {
  const fs::path& root = drelm::bench::BenchRoot();
  Launcher& launcher = Launcher::Get();
  const std::string input = (root / "large-in.eml").string();
  const std::string output = (root / "large-out.eml").string();
  const std::string peer = (root / "large-altermime.eml").string();
  const std::string text = (root / "disclaimer.txt").string();
  const std::string html = (root / "disclaimer.html").string();
  std::ofstream(input, std::ios::binary) << message;
  std::ofstream(text) << "Please consider the environment before printing this e-mail.\n";
  std::ofstream(html) << "<p>Please consider the environment before printing this e-mail.</p>\n";
  const std::string peerInput = "--input=" + peer, peerText = "--disclaimer=" + text,
                    peerHtml = "--disclaimer-html=" + html;
  // corvane-run writes to its standard output, as a content filter does: the file it fills
  // is no more synced to disk than altermime's. With --out it syncs the file before putting
  // it in place; that run is timed apart (engine_synced_s).
  const std::vector<std::string> engineArgs{CORVANE_RUN, "--from", "a@x.test", "--to", "b@y.test",
                                            input};
  std::vector<std::string> syncedArgs = engineArgs;
  syncedArgs.insert(syncedArgs.end() - 1, {"--out", output});
  const std::vector<std::string> peerArgs{"altermime", peerInput, peerText, peerHtml};
  // The peak of a small message in the same run: the libraries' and the start's own pages.
  const std::string smallInput = (root / "small-in.eml").string();
  std::ofstream(smallInput, std::ios::binary) << Message(0, 4 << 10);
  std::vector<std::string> smallArgs = engineArgs;
  smallArgs.back() = smallInput;
  const std::optional<Run> small = launcher.Start(smallArgs);
  fs::remove(smallInput);
  if (!small) {
    state.SkipWithError("corvane-run failed on a small message");
    return;
  }
  Run engine, altermime;
  double syncedSeconds = 0;
  for (auto _ : state) {
    const std::optional<Run> ours = launcher.Start(engineArgs, output);
    state.PauseTiming();
    const bool grew = fs::file_size(output) >= message.size() + (grows ? 1 : 0);
    const std::optional<Run> synced = launcher.Start(syncedArgs);
    fs::copy_file(input, peer, fs::copy_options::overwrite_existing);
    const std::optional<Run> theirs = launcher.Start(peerArgs);
    state.ResumeTiming();
    if (!ours || !synced || !theirs || !grew ||
        fs::file_size(output) < message.size() + (grows ? 1 : 0) ||
        fs::file_size(peer) <= message.size()) {
      state.SkipWithError(!ours || !synced ? "corvane-run failed"
                          : !theirs        ? "altermime failed"
                                           : "no disclaimer added");
      return;
    }
    syncedSeconds += synced->seconds;
    engine.seconds += ours->seconds;
    engine.peakKb = std::max(engine.peakKb, ours->peakKb);
    altermime.seconds += theirs->seconds;
    altermime.peakKb = std::max(altermime.peakKb, theirs->peakKb);
  }
  // The message files are large: none is left behind.
  for (const std::string& file : {input, output, peer}) fs::remove(file);
  const double mb = static_cast<double>(message.size()) / 1e6 * static_cast<double>(state.iterations());
  const double size = static_cast<double>(message.size());
  state.counters["engine_MBps"] = mb / engine.seconds;
  state.counters["altermime_MBps"] = mb / altermime.seconds;
  state.counters["rate_ratio"] = altermime.seconds / engine.seconds;
  state.counters["engine_s"] = engine.seconds / static_cast<double>(state.iterations());
  state.counters["altermime_s"] = altermime.seconds / static_cast<double>(state.iterations());
  state.counters["engine_synced_s"] = syncedSeconds / static_cast<double>(state.iterations());
  state.counters["engine_peak_x"] = static_cast<double>(engine.peakKb) * 1024 / size;
  state.counters["engine_growth_x"] =
      static_cast<double>(engine.peakKb - small->peakKb) * 1024 / size;
  state.counters["altermime_peak_x"] = static_cast<double>(altermime.peakKb) * 1024 / size;
  state.counters["peak_ratio"] = static_cast<double>(engine.peakKb) / static_cast<double>(altermime.peakKb);
}

void BM_LargeMessage(benchmark::State& state) {
  if (Ready(state))
    RunPair(state, Message(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)) << 20));
}

void BM_HostileShape(benchmark::State& state) {
  const int shape = static_cast<int>(state.range(0));
  if (Ready(state)) RunPair(state, HostileMessage(shape), shape != kParts);
}

}  // namespace

BENCHMARK(BM_LargeMessage)
    ->ArgNames({"kind", "MB"})
    ->ArgsProduct({{0, 1, 2, 3}, {1, 4, 16, 25}})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_HostileShape)
    ->ArgName("shape")
    ->DenseRange(kFields, kAttachment)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
