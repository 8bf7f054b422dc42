// mailhost_bench.cpp - messages per second that a private Postfix accepts over SMTP, plain and
// with drelm-milter (pass-through, test sink and the disclaimer engine, which adds its default
// disclaimer to every message here) in smtpd_milters. Postfix's 250 after DATA comes only once
// the milter answered, so the difference is the milter host's - and with the engine sink, the
// engine's - cost per message. Needs root and Postfix (scripts/postfix-fixture), like the
// end-to-end tests.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_root.h"
#include "mailhost/testing/mail_host_fixture.h"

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

BENCHMARK(BM_PostfixPlain)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_PostfixMilterPass)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_PostfixMilterTestSink)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_PostfixMilterEngine)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
