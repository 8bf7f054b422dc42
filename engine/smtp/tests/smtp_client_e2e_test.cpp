// The client against real servers: message text through aiosmtpd arrives as sent, and
// Postfix's smtp-sink refuses, hangs up and stalls where it is told to.
#include "engine/smtp/smtp_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "engine/smtp/tests/smtp_peers.h"
#include "mailhost/testing/mail_host_fixture.h"

namespace drelm::engine::smtp {
namespace {

using testing::CapturePeer;
using testing::SinkPeer;

// OnTheWire - text with every line end (CR LF, bare LF, bare CR) made CR LF and a last line
// ended, as a message is meant to arrive.
std::string OnTheWire(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      out += "\r\n";
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  if (!out.empty() && out.back() != '\n') out += "\r\n";
  return out;
}

// Send - one message through a new session: the first failing step's result, or 0.
int Send(int port, std::string_view text, size_t piece, SmtpTimeouts timeouts = {}) {
  SmtpSession session = SmtpOpenSession("127.0.0.1", 'S', port, "", false, timeouts);
  if (!session.IsOpen()) return -1;
  int result = SmtpMailFrom(session, 'S', "sender@example.com", nullptr);
  if (result == kSmtpOk) result = SmtpRcptTo(session, 'S', "rcpt@example.com");
  if (result == kSmtpOk) result = SmtpData(session, 'S');
  for (size_t at = 0; result == kSmtpOk && at < text.size(); at += piece) {
    const size_t size = std::min(piece, text.size() - at);
    if (SocketSend(session, text.data() + at, static_cast<uint32_t>(size)) !=
        static_cast<int64_t>(size))
      result = kSmtpFailed;
  }
  if (result == kSmtpOk) result = SmtpEndData(session, 'S');
  SmtpQuitAndClose(session, 'S', true);
  return result;
}

TEST(SmtpClientCapture, MessageTextArrivesAsSent) {
  CapturePeer capture;
  ASSERT_TRUE(capture.Ok());
  std::string large;
  while (large.size() < 5 * 1024 * 1024) large += ".line starting with a dot\n..\nplain text\r\n";
  struct Case {
    const char* name;
    std::string text;
    size_t piece;
  };
  const Case cases[] = {
      {"a line of one dot", "Subject: a\r\n\r\nbefore\r\n.\r\nafter\r\n", 1 << 20},
      {"a line of two dots and more", "Subject: b\r\n\r\n..x\r\n.\r\n", 1 << 20},
      {"bare line feeds", "Subject: c\n\nfirst\nsecond\n", 1 << 20},
      {"no final line end", "Subject: d\r\n\r\nlast line", 1 << 20},
      {"8-bit bytes", "Subject: e\r\n\r\n\xC3\xA4\xFF\x80 bytes\r\n", 1 << 20},
      {"CR LF split between pieces", "Subject: f\r\n\r\n.a\r\n.\r\nb\rc\r\n", 1},
      {"5 MB", large, 1 << 20},
  };
  int number = 0;
  for (const auto& c : cases) {
    ASSERT_EQ(Send(capture.Port(), c.text, c.piece), kSmtpOk) << c.name;
    std::string envelope;
    const std::string got = capture.Message(++number, &envelope);
    EXPECT_TRUE(got == OnTheWire(c.text))
        << c.name << ": " << got.size() << " bytes, " << OnTheWire(c.text).size() << " sent";
    EXPECT_EQ(envelope, "MAIL FROM:sender@example.com\nRCPT TO:rcpt@example.com\n") << c.name;
  }
}

TEST(SmtpClientSink, RefusalsAndHangUps) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    int result;
  };
  const Case cases[] = {
      {"accepted", {}, kSmtpOk},
      {"sender refused", {"-f", "MAIL"}, kSmtpNegativeReply},
      {"recipient put off", {"-r", "RCPT"}, kSmtpNegativeReply},
      {"data refused", {"-f", "DATA"}, kSmtpNegativeReply},
      {"end of data refused", {"-f", "."}, kSmtpNegativeReply},
      {"hang-up at the recipient", {"-q", "RCPT"}, kSmtpFailed},
      {"421 at the sender", {"-Q", "MAIL"}, kSmtpNegativeReply},
      {"hello refused", {"-f", "HELO"}, -1},
  };
  for (const auto& c : cases) {
    SinkPeer sink(c.options);
    ASSERT_TRUE(sink.Ok()) << c.name;
    EXPECT_EQ(Send(sink.Port(), "Subject: x\r\n\r\nbody\r\n", 1 << 20), c.result) << c.name;
  }
}

// WithinDeadline - whether a wait measured as elapsed kept to deadline: not cut short, and
// over by no more than scheduling on a busy machine explains.
::testing::AssertionResult WithinDeadline(std::chrono::steady_clock::duration elapsed,
                                          std::chrono::milliseconds deadline) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed);
  if (ms >= deadline - std::chrono::milliseconds(5) && ms <= deadline * 3 + std::chrono::seconds(1))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << ms.count() << " ms for a deadline of " << deadline.count()
                                       << " ms";
}

TEST(SmtpClientSink, AStalledPeerTimesOutWithinTheDeadline) {
  SinkPeer sink({"-W", "MAIL:30"});
  ASSERT_TRUE(sink.Ok());
  const SmtpTimeouts timeouts{std::chrono::milliseconds(5000), std::chrono::milliseconds(500),
                              std::chrono::milliseconds(5000)};
  SmtpSession session = SmtpOpenSession("127.0.0.1", 'S', sink.Port(), "", false, timeouts);
  ASSERT_TRUE(session.IsOpen());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SmtpMailFrom(session, 'S', "sender@example.com", nullptr), kSmtpFailed);
  EXPECT_TRUE(WithinDeadline(std::chrono::steady_clock::now() - start, timeouts.reply));
  EXPECT_EQ(session.LastError(), kWsaTimedOut);
}

// A listener whose queue of connections is full: the kernel drops further SYNs, so a connect
// to it neither completes nor is refused.
TEST(SmtpClientConnect, APeerThatNeverAnswersTimesOutWithinTheConnectDeadline) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  // Connections nobody accepts, until one of them hangs: the queue is full from then on.
  std::vector<int> fillers;
  bool full = false;
  while (!full && fillers.size() < 16) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    fillers.push_back(fd);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    pollfd entry{fd, POLLOUT, 0};
    full = ::poll(&entry, 1, 200) == 0;
  }
  ASSERT_TRUE(full) << "the listener's queue never filled";

  const SmtpTimeouts timeouts{std::chrono::milliseconds(500), std::chrono::milliseconds(5000),
                              std::chrono::milliseconds(5000)};
  const auto start = std::chrono::steady_clock::now();
  SmtpSession session =
      SmtpOpenSession("127.0.0.1", 'S', ntohs(address.sin_port), "", false, timeouts);
  EXPECT_TRUE(WithinDeadline(std::chrono::steady_clock::now() - start, timeouts.connect));
  EXPECT_FALSE(session.IsOpen());
  EXPECT_EQ(session.LastError(), kWsaTimedOut);
  for (const int fd : fillers) ::close(fd);
  ::close(listener);
}

TEST(SmtpClientConnect, EveryAddressIsTriedAndRefusalIsReported) {
  // "localhost" names ::1 as well as 127.0.0.1; the sink listens on 127.0.0.1 only.
  SinkPeer sink({});
  ASSERT_TRUE(sink.Ok());
  SmtpSession session = SmtpOpenSession("localhost", 'S', sink.Port(), "", false);
  EXPECT_TRUE(session.IsOpen());
  SmtpQuitAndClose(session, 'S', true);

  SmtpSession refused =
      SmtpOpenSession("127.0.0.1", 'S', mailhost::testing::FreePort(), "", false);
  EXPECT_FALSE(refused.IsOpen());
  EXPECT_EQ(refused.LastError(), kWsaConnectionRefused);
}

}  // namespace
}  // namespace drelm::engine::smtp
