// The client's replies and command lines against a scripted peer.
#include "engine/smtp/smtp_client.h"

#include <gtest/gtest.h>

#include "engine/smtp/tests/smtp_peers.h"

namespace drelm::engine::smtp {
namespace {

using testing::ScriptedPeer;

constexpr SmtpTimeouts kQuick{std::chrono::milliseconds(5000), std::chrono::milliseconds(5000),
                              std::chrono::milliseconds(5000)};

SmtpSession Connect(const ScriptedPeer& peer) {
  return SmtpOpenSession("127.0.0.1", 'S', peer.Port(), "", true, kQuick);
}

struct ReplyCase {
  const char* name;
  const char* reply;
  int result;
};

TEST(SmtpReadReply, ResultFollowsTheFinalLine) {
  const ReplyCase cases[] = {
      {"single success", "250 OK\r\n", kSmtpOk},
      {"intermediate", "354 go ahead\r\n", kSmtpOk},
      {"continued success", "250-first\r\n250-second\r\n250 last\r\n", kSmtpOk},
      {"continued then refused", "250-first\r\n554 no\r\n", kSmtpNegativeReply},
      {"temporary failure", "451 later\r\n", kSmtpNegativeReply},
      {"bare LF line end", "250 fine\n", kSmtpOk},
      {"two characters", "25\r\n", kSmtpFailed},
      {"no blank after the code", "250x\r\n", kSmtpFailed},
      {"closed before the line end", "250 OK", kSmtpFailed},
  };
  for (const auto& c : cases) {
    ScriptedPeer peer({c.reply});
    SmtpSession session = Connect(peer);
    ASSERT_TRUE(session.IsOpen()) << c.name;
    if (std::string_view(c.reply).find('\n') == std::string_view::npos) {
      // The peer sends the unfinished line and then hangs up on the next line it gets.
      ASSERT_EQ(SmtpSendLine(session, 'S', "NOOP"), kSmtpOk);
    }
    EXPECT_EQ(SmtpReadReply(session, 'S'), c.result) << c.name;
    SocketClose(session);
  }
}

TEST(SmtpCommands, AddressesGetOnePairOfBrackets) {
  ScriptedPeer peer({"220 hi\r\n", "250 helo\r\n", "250 from\r\n", "250 to\r\n", "250 to\r\n",
                     "250 from\r\n"});
  SmtpSession session = SmtpOpenSession("127.0.0.1", 'S', peer.Port(), "unused", false, kQuick);
  ASSERT_TRUE(session.IsOpen());
  EXPECT_EQ(SmtpMailFrom(session, 'S', "a@example.com", nullptr), kSmtpOk);
  EXPECT_EQ(SmtpRcptTo(session, 'S', "<b@example.com>"), kSmtpOk);
  EXPECT_EQ(SmtpRcptTo(session, 'S', "c@example.com"), kSmtpOk);
  EXPECT_EQ(SmtpMailFrom(session, 'S', "<>", " SIZE=10"), kSmtpOk);
  SocketClose(session);
  EXPECT_EQ(peer.Received(),
            "HELO 127.0.0.1\r\nMAIL FROM:<a@example.com>\r\nRCPT TO:<b@example.com>\r\n"
            "RCPT TO:<c@example.com>\r\nMAIL FROM:<> SIZE=10\r\n");
}

TEST(SmtpCommands, ALineBreakInAnAddressIsNeverSent) {
  ScriptedPeer peer({"220 hi\r\n", "250 ok\r\n"});
  SmtpSession session = Connect(peer);
  ASSERT_EQ(SmtpReadReply(session, 'S'), kSmtpOk);
  EXPECT_EQ(SmtpRcptTo(session, 'S', "a@b>\r\nRCPT TO:<evil@example.com"), kSmtpFailed);
  EXPECT_EQ(SmtpMailFrom(session, 'S', std::string(kSmtpLineSize, 'x'), nullptr), kSmtpFailed);
  EXPECT_TRUE(session.IsOpen()) << "a refused command leaves the session to the caller";
  SocketClose(session);
  EXPECT_EQ(peer.Received(), "");
}

TEST(SmtpCommands, QuitAndCloseClosesAfterANegativeReply) {
  ScriptedPeer peer({"220 hi\r\n", "554 not now\r\n"});
  SmtpSession session = Connect(peer);
  ASSERT_EQ(SmtpReadReply(session, 'S'), kSmtpOk);
  SmtpQuitAndClose(session, 'S', true);
  EXPECT_FALSE(session.IsOpen());
  EXPECT_EQ(peer.Received(), "QUIT\r\n");
}

TEST(SmtpOpenSession, AFailedGreetingClosesWithoutQuit) {
  ScriptedPeer peer({"554 go away\r\n"});
  SmtpSession session = SmtpOpenSession("127.0.0.1", 'S', peer.Port(), "", false, kQuick);
  EXPECT_FALSE(session.IsOpen());
  EXPECT_EQ(peer.Received(), "");
}

TEST(SocketErrors, WinsockCodesAndTexts) {
  EXPECT_EQ(WinsockErrorFromErrno(ETIMEDOUT), kWsaTimedOut);
  EXPECT_EQ(WinsockErrorFromErrno(ECONNREFUSED), kWsaConnectionRefused);
  EXPECT_EQ(SocketErrorMessage(kWsaTimedOut), "Attempt timed out without establishing a connection");
  EXPECT_EQ(SocketErrorMessage(kWsaHostNotFound), "Authoritative Answer Host not found");
  EXPECT_EQ(SocketErrorMessage(10054), "Unknown socket error (2746).");
}

}  // namespace
}  // namespace drelm::engine::smtp
