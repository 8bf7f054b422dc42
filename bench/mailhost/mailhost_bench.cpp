// mailhost_bench.cpp - messages per second that a private Postfix accepts over SMTP, plain and
// with drelm-milter (pass-through, test sink and the disclaimer engine, which adds its default
// disclaimer to every message here) in smtpd_milters. Postfix's 250 after DATA comes only once
// the milter answered, so the difference is the milter host's - and with the engine sink, the
// engine's - cost per message. Needs root and Postfix (scripts/postfix-fixture), like the
// end-to-end tests.
// The paired benchmarks run two private Postfix instances side by side and send the same
// batches through each in turn, over 1 or 4 SMTP sessions at once: "ratio" is the subject's
// messages per second over its peer's in the same run - Postfix with the engine milter over
// Postfix alone, the engine milter over a milter that takes every callback and changes nothing
// (noop_milter, on 4 KB multipart and 100 KB HTML mail, over 1, 4 and 16 sessions, with each
// milter's CPU time per message), the engine milter over MIMEDefang adding the same disclaimer
// (100 KB HTML mail; skipped when the mimedefang package is not installed), and the milter in
// bindings mode (the sink the installer sets up: the engine found through the instance's event
// bindings) over engine mode. BM_EngineInProcess_* give the engine's own CPU time for the same
// messages in this process, which the engine milter's CPU time is set against.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_root.h"
#include "common/registry/registry.h"
#include "mailhost/engine_sink.h"
#include "mailhost/milter/milter_message.h"
#include "mailhost/testing/mail_host_fixture.h"
#include "setup/binding/binding_store.h"
#include "setup/binding/smtp_sink.h"

namespace mht = drelm::mailhost::testing;

namespace {

// SmtpSession - one connection to Postfix; Reply reads one (possibly multi-line) reply.
class SmtpSession {
 public:
  explicit SmtpSession(int port) : fd_(mht::ConnectLoopback(port)) { Reply(); }
  ~SmtpSession() {
    if (fd_ >= 0) {
      Command("QUIT\r\n");
      close(fd_);
    }
  }
  [[nodiscard]] bool Ok() const { return fd_ >= 0; }
  int Command(const std::string& line) {
    if (send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return -1;
    return Reply();
  }

 private:
  int Reply() {
    for (;;) {
      const size_t eol = buffer_.find("\r\n");
      if (eol != std::string::npos) {
        const std::string line = buffer_.substr(0, eol);
        buffer_.erase(0, eol + 2);
        if (line.size() >= 4 && line[3] == '-') continue;
        return std::atoi(line.c_str());
      }
      char chunk[4096];
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return -1;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  int fd_;
  std::string buffer_;
};

// A reply of about 4 KiB with a few header fields, as most business mail is.
std::string SampleMessage() {
  std::string m =
      "From: a@x.test\r\nTo: b@y.test\r\nSubject: figures for May\r\n"
      "Date: Sat, 12 Dec 2026 10:00:00 +0000\r\nMessage-ID: <bench@x.test>\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n\r\n";
  while (m.size() < 4096) m += "The figures for May are attached; please check the totals.\r\n";
  return m + ".\r\n";
}

// A multipart/alternative reply of about 4 KiB: the same text as plain text and as HTML.
std::string MultipartMessage() {
  std::string m =
      "From: a@x.test\r\nTo: b@y.test\r\nSubject: figures for May\r\n"
      "Date: Sat, 12 Dec 2026 10:00:00 +0000\r\nMessage-ID: <bench@x.test>\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
      "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
  for (int i = 0; i < 25; ++i) m += "The figures for May are attached; please check the totals.\r\n";
  m += "--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body>\r\n";
  for (int i = 0; i < 25; ++i) m += "<p>The figures for May are attached; please check the totals.</p>\r\n";
  return m + "</body></html>\r\n--alt--\r\n.\r\n";
}

// An HTML message of about 100 KiB, as a newsletter or a reply with a long quoted thread is.
std::string LargeHtmlMessage() {
  std::string m =
      "From: a@x.test\r\nTo: b@y.test\r\nSubject: quarterly report\r\n"
      "Date: Sat, 12 Dec 2026 10:00:00 +0000\r\nMessage-ID: <bench@x.test>\r\nMIME-Version: 1.0\r\n"
      "Content-Type: text/html; charset=utf-8\r\n\r\n<html><head><title>Report</title></head><body>\r\n";
  for (int i = 0; m.size() < 100 * 1024; ++i) {
    m += "<div class=\"row\"><p>Line " + std::to_string(i) +
         ": the figures for May are attached; <b>please</b> check the totals.</p></div>\r\n";
  }
  return m + "</body></html>\r\n.\r\n";
}

void AcceptMessages(benchmark::State& state, const std::string& sink) {
  if (drelm::bench::BenchRoot().empty()) {
    state.SkipWithError("the engine configuration could not be written");
    return;
  }
  mht::MailHostFixture host(sink);
  if (!host.Ok()) {
    state.SkipWithError("the Postfix fixture did not start");
    return;
  }
  SmtpSession smtp(host.SmtpPort());
  if (!smtp.Ok() || smtp.Command("EHLO bench.test\r\n") != 250) {
    state.SkipWithError("no SMTP session");
    return;
  }
  const std::string message = SampleMessage();
  for (auto _ : state) {
    if (smtp.Command("MAIL FROM:<a@x.test>\r\n") != 250 || smtp.Command("RCPT TO:<b@y.test>\r\n") != 250 ||
        smtp.Command("DATA\r\n") != 354 || smtp.Command(message) != 250) {
      state.SkipWithError("a message was not accepted");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PostfixPlain(benchmark::State& state) { AcceptMessages(state, ""); }
void BM_PostfixMilterPass(benchmark::State& state) { AcceptMessages(state, "pass"); }
void BM_PostfixMilterTestSink(benchmark::State& state) { AcceptMessages(state, "test"); }
void BM_PostfixMilterEngine(benchmark::State& state) { AcceptMessages(state, "engine"); }

// SendBatch - count messages over each of sessions SMTP sessions at once; false when one was
// not accepted.
bool SendBatch(std::vector<std::unique_ptr<SmtpSession>>& sessions, int count,
               const std::string& message) {
  std::vector<std::thread> threads;
  std::vector<char> ok(sessions.size(), 1);
  for (size_t i = 0; i < sessions.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < count && ok[i]; ++n) {
        SmtpSession& smtp = *sessions[i];
        ok[i] = smtp.Command("MAIL FROM:<a@x.test>\r\n") == 250 && smtp.Command("RCPT TO:<b@y.test>\r\n") == 250 &&
                smtp.Command("DATA\r\n") == 354 && smtp.Command(message) == 250;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (char each : ok) {
    if (!each) return false;
  }
  return true;
}

// BindEngine - the engine's class in the class registry and its bindings of both events on
// instance 1, as the installer leaves them; false when the store refused.
bool BindEngine() {
  namespace reg = drelm::platform::registry;
  namespace binding = drelm::setup::binding;
  constexpr char kClassId[] = "{64BD475F-EB20-404B-992A-B472F3EC9FE2}";
  if (drelm::common::RegWriteStringA(reg::HKEY_CLASSES_ROOT, "DrelmDisclaimer.AddDisclaimer\\CLSID", "",
                                     kClassId) != 1 ||
      drelm::common::RegWriteStringA(reg::HKEY_CLASSES_ROOT,
                                     (std::string("CLSID\\") + kClassId + "\\InprocServer32").c_str(), "",
                                     CORVANE_LIBRARY) != 1)
    return false;
  const struct {
    const char* eventType;
    const char* id;
  } events[] = {{binding::kSubmissionEventType, "{0F6C1D2A-6A51-4E0B-9C3E-5B1F2A7D0001}"},
                {binding::kPostCategorizeEventType, "{0F6C1D2A-6A51-4E0B-9C3E-5B1F2A7D0002}"}};
  for (const auto& event : events) {
    binding::BindingRecord record;
    record.id = event.id;
    record.displayName = binding::kBindingDisplayName;
    record.sinkClass = binding::kBindingSinkClass;
    record.enabled = true;
    record.priority = 24575;
    record.instance = "1";
    if (!binding::WriteBinding(1, event.eventType, record)) return false;
  }
  return true;
}

// CpuSeconds - the user and system time process pid and the processes under it (a peer's
// workers) have used so far; 0 when unknown.
double CpuSeconds(pid_t pid) {
  if (pid <= 0) return 0;
  struct Process {
    pid_t parent;
    double ticks;
  };
  std::map<pid_t, Process> processes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    Process process{0, 0};
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 4) process.parent = std::stoi(field);
      if (i == 14 || i == 15) process.ticks += std::stod(field);  // utime, stime
    }
    processes[std::stoi(name)] = process;
  }
  double ticks = 0;
  for (const auto& [each, process] : processes) {
    pid_t up = each;
    for (int depth = 0; depth < 8 && up > 1 && up != pid; ++depth) {
      const auto parent = processes.find(up);
      up = parent == processes.end() ? 0 : parent->second.parent;
    }
    if (up == pid) ticks += process.ticks;
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// PairOptions - the peer's fixture and the message both are sent.
struct PairOptions {
  std::string peerSink;
  std::string subjectSink;
  mht::MailHostOptions peerOptions;
  std::string message = SampleMessage();
  // sameJob - both must deliver the warm-up messages with the disclaimer (a peer that adds it
  // too), or the figures are not taken.
  bool sameJob = false;
};

// CarriesDisclaimer - whether a message host delivered holds the disclaimer, waiting for its
// first deliveries up to a minute.
bool CarriesDisclaimer(const mht::MailHostFixture& host) {
  return !mht::DeliveriesWith(host.Dir() / "captured", "please tell the sender and delete it",
                              std::chrono::seconds(60), std::chrono::milliseconds(0))
              .empty();
}

// Paired - messages per second through the subject and through its peer, batch by batch in
// turn over sessions sessions each, and their ratio; with each milter daemon's CPU time per
// message where there is one.
void Paired(benchmark::State& state, const PairOptions& pair) {
  const std::string& peerSink = pair.peerSink;
  const std::string& subjectSink = pair.subjectSink;
  if (drelm::bench::BenchRoot().empty() || ((peerSink == "bindings" || subjectSink == "bindings") && !BindEngine())) {
    state.SkipWithError("the engine configuration could not be written");
    return;
  }
  const int sessions = static_cast<int>(state.range(0));
  const int batch = std::max(8, 100 / sessions);  // messages per session and batch
  const std::string& message = pair.message;
  mht::MailHostFixture peer(peerSink, pair.peerOptions), subject(subjectSink);
  if (!peer.Ok() || !subject.Ok()) {
    state.SkipWithError("the Postfix fixtures did not start");
    return;
  }
  std::vector<std::unique_ptr<SmtpSession>> peerSessions, subjectSessions;
  for (int i = 0; i < sessions; ++i) {
    for (auto [host, list] : {std::pair{&peer, &peerSessions}, std::pair{&subject, &subjectSessions}}) {
      list->push_back(std::make_unique<SmtpSession>(host->SmtpPort()));
      if (!list->back()->Ok() || list->back()->Command("EHLO bench.test\r\n") != 250) {
        state.SkipWithError("no SMTP session");
        return;
      }
    }
  }
  // One batch each first, so that neither pays for its start.
  if (!SendBatch(peerSessions, 2, message) || !SendBatch(subjectSessions, 2, message)) {
    state.SkipWithError("a message was not accepted");
    return;
  }
  if (pair.sameJob && (!CarriesDisclaimer(peer) || !CarriesDisclaimer(subject))) {
    state.SkipWithError("a delivered message lacks the disclaimer: the two do not do the same job");
    return;
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration peerTime{}, subjectTime{};
  const double peerCpuAtStart = CpuSeconds(peer.MilterPid());
  const double subjectCpuAtStart = CpuSeconds(subject.MilterPid());
  int64_t batches = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const bool peerOk = SendBatch(peerSessions, batch, message);
    const auto middle = Clock::now();
    const bool subjectOk = SendBatch(subjectSessions, batch, message);
    subjectTime += Clock::now() - middle;
    peerTime += middle - start;
    if (!peerOk || !subjectOk) {
      state.SkipWithError("a message was not accepted");
      return;
    }
    ++batches;
  }
  const double messages = static_cast<double>(batches * batch * sessions);
  if (peer.MilterPid() > 0)
    state.counters["peer_cpu_ms"] = 1000 * (CpuSeconds(peer.MilterPid()) - peerCpuAtStart) / messages;
  if (subject.MilterPid() > 0)
    state.counters["subject_cpu_ms"] = 1000 * (CpuSeconds(subject.MilterPid()) - subjectCpuAtStart) / messages;
  const double peerRate = messages / std::chrono::duration<double>(peerTime).count();
  const double subjectRate = messages / std::chrono::duration<double>(subjectTime).count();
  state.counters["peer_msg_s"] = peerRate;
  state.counters["subject_msg_s"] = subjectRate;
  state.counters["ratio"] = subjectRate / peerRate;
  state.SetItemsProcessed(2 * static_cast<int64_t>(messages));
}

// Pair - the peer's and the subject's sink, the rest as by default.
PairOptions Pair(std::string peerSink, std::string subjectSink) {
  PairOptions pair;
  pair.peerSink = std::move(peerSink);
  pair.subjectSink = std::move(subjectSink);
  return pair;
}

void BM_EngineMilterOverPostfixAlone(benchmark::State& state) { Paired(state, Pair("", "engine")); }
void BM_BindingsModeOverEngineMode(benchmark::State& state) { Paired(state, Pair("engine", "bindings")); }

PairOptions OverNoopMilter(std::string message) {
  PairOptions pair = Pair("noop", "engine");
  pair.peerOptions.milterProgram = NOOP_MILTER;
  pair.message = std::move(message);
  return pair;
}
void BM_EngineMilterOverNoopMilter_Multipart4K(benchmark::State& state) {
  Paired(state, OverNoopMilter(MultipartMessage()));
}
void BM_EngineMilterOverNoopMilter_Html100K(benchmark::State& state) {
  Paired(state, OverNoopMilter(LargeHtmlMessage()));
}

// OnPath - whether program is in a folder of PATH.
bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// The engine milter over MIMEDefang appending the same plain-text and HTML disclaimer
// (mimedefang_peer.sh), on 100 KB HTML mail.
void BM_EngineMilterOverMimedefang_Html100K(benchmark::State& state) {
  if (!OnPath("mimedefang") || !OnPath("mimedefang-multiplexor")) {
    state.SkipWithError("MIMEDefang is not installed (Debian package mimedefang): its peer is skipped");
    return;
  }
  PairOptions pair = Pair("mimedefang", "engine");
  pair.peerOptions.milterProgram = MIMEDEFANG_PEER;
  pair.message = LargeHtmlMessage();
  pair.sameJob = true;
  Paired(state, pair);
}

// The engine's own cost for the same messages, in this process (no milter, no MTA): the CPU
// time per message the engine milter's may be set against (its own, beside the no-op milter's).
void EngineInProcess(benchmark::State& state, const std::string& smtpMessage) {
  drelm::mailhost::EngineSink* sink = drelm::bench::BenchEngine("mail host benchmark started");
  if (sink == nullptr) {
    state.SkipWithError("the engine configuration or library did not load");
    return;
  }
  // The message as the milter puts it together: without SMTP's closing dot.
  if (drelm::bench::MessagesThroughEngine(state, *sink, smtpMessage.substr(0, smtpMessage.size() - 3)))
    state.SetItemsProcessed(state.iterations());
}
void BM_EngineInProcess_Multipart4K(benchmark::State& state) { EngineInProcess(state, MultipartMessage()); }
void BM_EngineInProcess_Html100K(benchmark::State& state) { EngineInProcess(state, LargeHtmlMessage()); }

BENCHMARK(BM_EngineInProcess_Multipart4K)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_EngineInProcess_Html100K)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_EngineMilterOverPostfixAlone)->ArgName("sessions")->Arg(1)->Arg(4)->UseRealTime()->MinTime(10.0);
BENCHMARK(BM_EngineMilterOverNoopMilter_Multipart4K)
    ->ArgName("sessions")->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->MinTime(10.0);
BENCHMARK(BM_EngineMilterOverNoopMilter_Html100K)
    ->ArgName("sessions")->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->MinTime(10.0);
BENCHMARK(BM_EngineMilterOverMimedefang_Html100K)
    ->ArgName("sessions")->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->MinTime(10.0);
BENCHMARK(BM_BindingsModeOverEngineMode)->ArgName("sessions")->Arg(1)->Arg(4)->UseRealTime()->MinTime(10.0);
BENCHMARK(BM_PostfixPlain)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_PostfixMilterPass)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_PostfixMilterTestSink)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_PostfixMilterEngine)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
