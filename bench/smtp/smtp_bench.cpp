// smtp_bench - the SMTP client's messages a second against Postfix's smtp-sink on loopback: one
// session per message (connect, greeting, HELO, MAIL, RCPT, DATA, the body, end of data, QUIT)
// with a 10 KB and a 10 MB body of 76-character lines, some of them beginning with a dot.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "engine/smtp/smtp_client.h"
#include "engine/smtp/tests/smtp_peers.h"

namespace {

namespace smtp = drelm::engine::smtp;

std::string Body(size_t size) {
  std::string body = "Subject: bench\r\n\r\n";
  for (size_t line = 0; body.size() < size; ++line)
    body += (line % 10 == 0 ? "." : "x") + std::string(74, 'a') + "\r\n";
  return body;
}

void SmtpMessages(benchmark::State& state) {
  static smtp::testing::SinkPeer sink({});
  if (!sink.Ok()) {
    state.SkipWithError("smtp-sink did not start");
    return;
  }
  const std::string body = Body(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    smtp::SmtpSession session = smtp::SmtpOpenSession("127.0.0.1", 'S', sink.Port(), "", false);
    bool ok = session.IsOpen() &&
              smtp::SmtpMailFrom(session, 'S', "sender@example.com", nullptr) == smtp::kSmtpOk &&
              smtp::SmtpRcptTo(session, 'S', "rcpt@example.com") == smtp::kSmtpOk &&
              smtp::SmtpData(session, 'S') == smtp::kSmtpOk &&
              smtp::SocketSend(session, body.data(), static_cast<uint32_t>(body.size())) ==
                  static_cast<int64_t>(body.size()) &&
              smtp::SmtpEndData(session, 'S') == smtp::kSmtpOk;
    smtp::SmtpQuitAndClose(session, 'S', true);
    if (!ok) {
      state.SkipWithError("a message was refused");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(SmtpMessages)->Arg(10 * 1024)->Arg(10 * 1024 * 1024)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
