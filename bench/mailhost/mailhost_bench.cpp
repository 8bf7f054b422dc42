// mailhost_bench.cpp - messages per second that a private Postfix accepts over SMTP, plain and
// with drelm-milter (pass-through, test sink and the disclaimer engine, which adds its default
// disclaimer to every message here) in smtpd_milters. Postfix's 250 after DATA comes only once
// the milter answered, so the difference is the milter host's - and with the engine sink, the
// engine's - cost per message. Needs root and Postfix (scripts/postfix-fixture), like the
// end-to-end tests.
// The paired benchmarks run private Postfix instances side by side and send the same batches
// through each in turn, over 1, 4 or 16 SMTP sessions at once (the envelope and DATA
// pipelined): "ratio" is the subject's messages per second over its peer's in the same run -
// Postfix with the engine milter over Postfix alone, and the milter in bindings mode (the sink
// the installer sets up: the engine found through the instance's event bindings) over engine
// mode.
// BM_MilterPeers_Multipart4K and _Html100K run every side in one run, on 4 KB multipart and on
// 100 KB HTML mail: Postfix alone, the milter that takes every callback and changes nothing
// (noop_milter), the least a disclaimer milter does (append_milter: the body collected and
// handed back with a short text after it, parsing nothing), the engine milter, the same milter
// with the pass-through sink (its host's own cost: the message collected, handed to a worker
// and compared, nothing changed), and MIMEDefang adding the same disclaimer (left out when the
// mimedefang package is not installed), each side's messages per second and its milter's CPU
// time per message. The no-op milter is what Postfix and the milter protocol leave a milter that
// changes nothing; the append floor is what they leave one that changes the body, which Postfix
// must then take back and write again.
// BM_EngineInProcess_* give the engine's own CPU time for the same messages in this process,
// which the engine milter's CPU time is set against; BM_SinkHandOffOverInlineCall the milter
// host's hand-off of a message to its sink's workers.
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
  int Command(const std::string& line) { return Send(line) ? Reply() : -1; }
  // Transaction - message from a@x.test to recipient, the envelope and DATA in one write as a
  // client sends them to a server that offers PIPELINING (Postfix does): two waits for the
  // server a message, not four. The message's size goes with MAIL FROM, as clients send it to
  // a server that offers SIZE (Postfix does). True once the server took it.
  bool Transaction(const std::string& message, const std::string& recipient) {
    if (!Send("MAIL FROM:<a@x.test> SIZE=" + std::to_string(message.size()) + "\r\nRCPT TO:<" + recipient +
              ">\r\nDATA\r\n"))
      return false;
    const bool from = Reply() == 250;
    const bool to = Reply() == 250;
    return Reply() == 354 && Command(message) == 250 && from && to;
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
  bool Send(const std::string& bytes) {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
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
    if (!smtp.Transaction(message, "b@y.test")) {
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

// SendBatch - count messages to recipient over each of sessions SMTP sessions at once; false
// when one was not accepted.
bool SendBatch(std::vector<std::unique_ptr<SmtpSession>>& sessions, int count,
               const std::string& message, const std::string& recipient) {
  std::vector<std::thread> threads;
  std::vector<char> ok(sessions.size(), 1);
  for (size_t i = 0; i < sessions.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < count && ok[i]; ++n) {
        SmtpSession& smtp = *sessions[i];
        ok[i] = smtp.Transaction(message, recipient);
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

// Side - one private Postfix of a benchmark run: its name in the figures, its milter (the sink
// drelm-milter runs, a peer's program in options, or none when both are empty) and whether the
// messages it delivers must carry the disclaimer before the figures count (a milter that adds
// it, so that the sides are seen to do the same job).
struct Side {
  explicit Side(std::string name, std::string sink = "") : name(std::move(name)), sink(std::move(sink)) {}
  std::string name;
  std::string sink;
  mht::MailHostOptions options;
  bool addsDisclaimer = false;
};

// SideFigures - a side's messages per second and its milter daemon's CPU time per message (the
// processes under it included; 0 without a milter).
struct SideFigures {
  double messagesPerSecond = 0;
  double cpuMs = 0;
};

// CarriesDisclaimer - whether a message host delivered holds the disclaimer, waiting for its
// first deliveries up to a minute.
bool CarriesDisclaimer(const mht::MailHostFixture& host) {
  return !mht::DeliveriesWith(host.Dir() / "captured", "please tell the sender and delete it",
                              std::chrono::seconds(60), std::chrono::milliseconds(0))
              .empty();
}

// Holding - the queue of host's Postfix that still holds a message: one received and not yet
// delivered (incoming, active) or put off (deferred, in folders of its own); empty when none.
std::string Holding(const mht::MailHostFixture& host) {
  for (const char* queue : {"incoming", "active", "deferred"}) {
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(host.Dir() / "queue" / queue, error), end;
         !error && it != end; it.increment(error)) {
      if (it->is_regular_file(error)) return queue;
    }
  }
  return "";
}

// AwaitDrained - until every side's Postfix delivered all it took; after two minutes, the name
// of a side whose Postfix still holds a message and the queue that holds it, else empty.
std::string AwaitDrained(const std::vector<const mht::MailHostFixture*>& hosts,
                         const std::vector<Side>& sides) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  for (size_t i = 0; i < hosts.size(); ++i) {
    for (std::string queue = Holding(*hosts[i]); !queue.empty(); queue = Holding(*hosts[i])) {
      if (std::chrono::steady_clock::now() > deadline) return sides[i].name + " (" + queue + ")";
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return "";
}

// The timed messages go to a domain each side's Postfix discards: they pass smtpd, the milter
// and cleanup into the queue as any other, but no SMTP client carries them on to the capture
// server, whose work (Python, two files a message) would take the processor and the disk from
// the side being timed and set a ceiling of its own for all sides. The first messages go to the
// capture server, which shows that the sides do their job.
constexpr char kDiscardedDomain[] = "discard.test";

// RunSides - the same message over sessions SMTP sessions to each side's Postfix, batch by
// batch, the sides in turn (each round starting one side further, so that none always follows
// the same). Each batch starts once every side's Postfix holds no message any more: what it
// still does for its last batch falls on no other side's time. The figures of every side, in
// sides' order; empty, the benchmark skipped, when a side did not start, took no message or did
// not do its job.
std::vector<SideFigures> RunSides(benchmark::State& state, const std::vector<Side>& sides,
                                  const std::string& message) {
  if (drelm::bench::BenchRoot().empty()) {
    state.SkipWithError("the engine configuration could not be written");
    return {};
  }
  for (const Side& side : sides) {
    if (side.sink == "bindings" && !BindEngine()) {
      state.SkipWithError("the engine's bindings could not be written");
      return {};
    }
  }
  const int sessions = static_cast<int>(state.range(0));
  // Messages per session and batch: short batches, so that a change in the machine's load
  // falls on every side alike.
  const int batch = std::max(8, 32 / sessions);
  struct Running {
    std::unique_ptr<mht::MailHostFixture> host;
    std::vector<std::unique_ptr<SmtpSession>> sessions;
    std::chrono::steady_clock::duration time{};
    double cpuAtStart = 0;
  };
  std::vector<Running> running(sides.size());
  for (size_t i = 0; i < sides.size(); ++i) {
    mht::MailHostOptions options = sides[i].options;
    options.postfixSettings.push_back("transport_maps=inline:{" + std::string(kDiscardedDomain) + "=discard:}");
    running[i].host = std::make_unique<mht::MailHostFixture>(sides[i].sink, options);
    if (!running[i].host->Ok()) {
      state.SkipWithError("the Postfix fixtures did not start");
      return {};
    }
    for (int n = 0; n < sessions; ++n) {
      running[i].sessions.push_back(std::make_unique<SmtpSession>(running[i].host->SmtpPort()));
      if (!running[i].sessions.back()->Ok() || running[i].sessions.back()->Command("EHLO bench.test\r\n") != 250) {
        state.SkipWithError("no SMTP session");
        return {};
      }
    }
  }
  // One batch each first, so that none pays for its start.
  for (size_t i = 0; i < sides.size(); ++i) {
    Running& side = running[i];
    if (!SendBatch(side.sessions, 2, message, "b@y.test")) {
      state.SkipWithError("a message was not accepted");
      return {};
    }
    if (sides[i].addsDisclaimer && !CarriesDisclaimer(*side.host)) {
      state.SkipWithError("a delivered message lacks the disclaimer: the sides do not do the same job");
      return {};
    }
  }
  std::vector<const mht::MailHostFixture*> hosts;
  for (Running& side : running) {
    side.cpuAtStart = CpuSeconds(side.host->MilterPid());
    hosts.push_back(side.host.get());
  }
  int64_t rounds = 0;
  for (auto _ : state) {
    for (size_t k = 0; k < sides.size(); ++k) {
      Running& side = running[(k + static_cast<size_t>(rounds)) % sides.size()];
      if (const std::string held = AwaitDrained(hosts, sides); !held.empty()) {
        const std::string error = "a side's Postfix did not deliver what it took: " + held;
        state.SkipWithError(error.c_str());
        return {};
      }
      const auto start = std::chrono::steady_clock::now();
      const bool ok = SendBatch(side.sessions, batch, message, std::string("b@") + kDiscardedDomain);
      side.time += std::chrono::steady_clock::now() - start;
      if (!ok) {
        state.SkipWithError("a message was not accepted");
        return {};
      }
    }
    ++rounds;
  }
  const double messages = static_cast<double>(rounds * batch * sessions);
  std::vector<SideFigures> figures;
  for (const Running& side : running) {
    SideFigures each;
    each.messagesPerSecond = messages / std::chrono::duration<double>(side.time).count();
    if (side.host->MilterPid() > 0)
      each.cpuMs = 1000 * (CpuSeconds(side.host->MilterPid()) - side.cpuAtStart) / messages;
    figures.push_back(each);
  }
  state.SetItemsProcessed(static_cast<int64_t>(sides.size()) * static_cast<int64_t>(messages));
  return figures;
}

// PairOptions - the peer's and the subject's side, and the message both are sent.
struct PairOptions {
  Side peer;
  Side subject;
  std::string message;
};

// Paired - messages per second through the subject and through its peer and their ratio; with
// each milter daemon's CPU time per message where there is one.
void Paired(benchmark::State& state, const PairOptions& pair) {
  const std::vector<SideFigures> figures = RunSides(state, {pair.peer, pair.subject}, pair.message);
  if (figures.empty()) return;
  const SideFigures& peer = figures[0];
  const SideFigures& subject = figures[1];
  if (!pair.peer.sink.empty()) state.counters["peer_cpu_ms"] = peer.cpuMs;
  if (!pair.subject.sink.empty()) state.counters["subject_cpu_ms"] = subject.cpuMs;
  state.counters["peer_msg_s"] = peer.messagesPerSecond;
  state.counters["subject_msg_s"] = subject.messagesPerSecond;
  state.counters["ratio"] = subject.messagesPerSecond / peer.messagesPerSecond;
}

// The sides: Postfix alone, the engine milter, and the peers doing none or the same job.
Side PostfixAlone() { return Side("postfix"); }
Side EngineMilter(std::string name = "drelm", std::string sink = "engine") {
  Side side(std::move(name), std::move(sink));
  side.addsDisclaimer = true;
  return side;
}
Side NoopMilter() {
  Side side("noop", "noop");
  side.options.milterProgram = NOOP_MILTER;
  return side;
}
// The append floor (append_milter.c): its text holds the words the disclaimer check looks for.
Side AppendMilter() {
  Side side("floor", "floor");
  side.options.milterProgram = APPEND_MILTER;
  side.addsDisclaimer = true;
  return side;
}
// MIMEDefang appending the same plain-text and HTML disclaimer (mimedefang_peer.sh).
Side Mimedefang() {
  Side side("mimedefang", "mimedefang");
  side.options.milterProgram = MIMEDEFANG_PEER;
  side.addsDisclaimer = true;
  return side;
}

PairOptions Pair(Side peer, Side subject, std::string message = SampleMessage()) {
  return PairOptions{std::move(peer), std::move(subject), std::move(message)};
}

void BM_EngineMilterOverPostfixAlone(benchmark::State& state) {
  Paired(state, Pair(PostfixAlone(), EngineMilter()));
}
void BM_BindingsModeOverEngineMode(benchmark::State& state) {
  Paired(state, Pair(EngineMilter(), EngineMilter("bindings", "bindings")));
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

// The milters side by side on message, in one run (see the file's head): each side's messages
// per second and milter CPU time per message, and their ratios - the engine milter over the
// no-op milter, over the append floor and over MIMEDefang, the floor over the no-op milter (the
// most any milter that changes the body reaches), the pass-through host over the no-op milter,
// and the no-op milter over MIMEDefang.
void MilterPeers(benchmark::State& state, const std::string& message) {
  std::vector<Side> sides{PostfixAlone(), NoopMilter(), AppendMilter(), EngineMilter(),
                          Side("pass", "pass")};
  const bool withMimedefang = OnPath("mimedefang") && OnPath("mimedefang-multiplexor");
  if (withMimedefang) sides.push_back(Mimedefang());
  const std::vector<SideFigures> figures = RunSides(state, sides, message);
  if (figures.empty()) return;
  std::map<std::string, double> rate;
  for (size_t i = 0; i < sides.size(); ++i) {
    rate[sides[i].name] = figures[i].messagesPerSecond;
    state.counters[sides[i].name + "_msg_s"] = figures[i].messagesPerSecond;
    if (!sides[i].sink.empty()) state.counters[sides[i].name + "_cpu_ms"] = figures[i].cpuMs;
  }
  state.counters["drelm_over_noop"] = rate["drelm"] / rate["noop"];
  state.counters["floor_over_noop"] = rate["floor"] / rate["noop"];
  state.counters["drelm_over_floor"] = rate["drelm"] / rate["floor"];
  state.counters["pass_over_noop"] = rate["pass"] / rate["noop"];
  if (withMimedefang) {
    state.counters["drelm_over_mimedefang"] = rate["drelm"] / rate["mimedefang"];
    state.counters["noop_over_mimedefang"] = rate["noop"] / rate["mimedefang"];
  }
}
void BM_MilterPeers_Multipart4K(benchmark::State& state) { MilterPeers(state, MultipartMessage()); }
void BM_MilterPeers_Html100K(benchmark::State& state) { MilterPeers(state, LargeHtmlMessage()); }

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

// The hand-off of a message to the sink's workers and back (RunSink, as the milter host runs
// every message), against calling the same sink on the host's own thread, in alternation in one
// run: the pass-through sink on a 4 KB message, so that the difference is the hand-off's own
// cost per message (the wake-up of a worker and of the waiting host).
void BM_SinkHandOffOverInlineCall(benchmark::State& state) {
  const std::string content = SampleMessage();
  const std::vector<std::string> recipients{"b@y.test"};
  const auto sink = std::make_shared<drelm::mailhost::PassThroughSink>();
  const drelm::mailhost::SinkLimits limits;
  constexpr int kRound = 64;
  std::chrono::steady_clock::duration inlineTime{}, handOffTime{};
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRound; ++i) {
      auto message = drelm::mailhost::MakeMessage(content, "a@x.test", recipients);
      benchmark::DoNotOptimize(drelm::mailhost::CallSink(*sink, *message));
    }
    inlineTime += std::chrono::steady_clock::now() - start;
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRound; ++i) {
      auto message = drelm::mailhost::MakeMessage(content, "a@x.test", recipients);
      benchmark::DoNotOptimize(drelm::mailhost::RunSink(sink, message, limits, nullptr));
    }
    handOffTime += std::chrono::steady_clock::now() - start;
  }
  const double messages = static_cast<double>(state.iterations() * kRound);
  const double inlineUs = std::chrono::duration<double, std::micro>(inlineTime).count() / messages;
  const double handOffUs = std::chrono::duration<double, std::micro>(handOffTime).count() / messages;
  state.counters["inline_us"] = inlineUs;
  state.counters["handoff_us"] = handOffUs;
  state.counters["handoff_extra_us"] = handOffUs - inlineUs;
  state.SetItemsProcessed(static_cast<int64_t>(2 * messages));
}

BENCHMARK(BM_EngineInProcess_Multipart4K)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_EngineInProcess_Html100K)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SinkHandOffOverInlineCall)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_EngineMilterOverPostfixAlone)->ArgName("sessions")->Arg(1)->Arg(4)->UseRealTime()->MinTime(10.0);
BENCHMARK(BM_MilterPeers_Multipart4K)->ArgName("sessions")->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->MinTime(10.0);
BENCHMARK(BM_MilterPeers_Html100K)->ArgName("sessions")->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->MinTime(10.0);
BENCHMARK(BM_BindingsModeOverEngineMode)->ArgName("sessions")->Arg(1)->Arg(4)->UseRealTime()->MinTime(10.0);
BENCHMARK(BM_PostfixPlain)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_PostfixMilterPass)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_PostfixMilterTestSink)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_PostfixMilterEngine)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
