// The engine's mail queue with real transports: a recording sendmail, the private Postfix's
// sendmail, and SMTP to aiosmtpd; refusals, stalls and the bounded stop.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/report/mail_queue.h"
#include "engine/smtp/smtp_mail_transport.h"
#include "engine/smtp/tests/smtp_peers.h"
#include "mailhost/testing/mail_host_fixture.h"

namespace drelm::engine::smtp {
namespace {

namespace fs = std::filesystem;
using report::AsyncMailQueue;
using report::QueuedMail;
using report::SendmailTransport;

constexpr char kFakeSendmail[] = DRELM_TEST_DIR "/fake-sendmail";
// An upper limit for slow machines; a queue that finishes sooner isn't meant to use it up.
constexpr auto kLongWait = std::chrono::seconds(60);

// A file that can't be opened reads as empty text, so a missing file shows up as a failed
// comparison.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Leaves rawMessage empty, so the message has to be built from these fields; tests of complete
// messages fill rawMessage themselves.
QueuedMail Plain(std::string to, std::string subject, std::string body) {
  QueuedMail mail;
  mail.to = std::move(to);
  mail.from = "zoredudurorozero@example.com";
  mail.subject = std::move(subject);
  mail.textBody = std::move(body);
  return mail;
}

// A folder that the fake sendmail records into.
class FakeSendmailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place. The sendmail process
    // finds the folder through the environment variable set below.
    char dir[] = "/tmp/drelm-sendmail-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    ::setenv("FAKE_SENDMAIL_DIR", dir, 1);
  }
  void TearDown() override {
    ::unsetenv("FAKE_SENDMAIL_DIR");
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // Runs - each run's arguments (one a line) and standard input.
  std::vector<std::pair<std::string, std::string>> Runs() const {
    std::vector<std::pair<std::string, std::string>> runs;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path().extension() != ".argv") continue;
      // A copy, since replace_extension changes the path it is called on. Each .argv file is
      // paired with the .stdin file of the same stem.
      auto input = entry.path();
      runs.emplace_back(ReadFile(entry.path()), ReadFile(input.replace_extension(".stdin")));
    }
    // Directory order is unspecified. Sorting by arguments gives the tests fixed positions,
    // whatever order the mails went out in.
    std::sort(runs.begin(), runs.end());
    return runs;
  }
  void Put(const char* name, const char* text) const { std::ofstream(dir_ / name) << text; }
  fs::path dir_;
};

TEST_F(FakeSendmailTest, ArgumentsAndInput) {
  AsyncMailQueue queue(std::make_unique<SendmailTransport>(kFakeSendmail));
  ASSERT_TRUE(queue.Enqueue(Plain("Admin <admin@example.com>; -oQ@example.com", "Monitor",
                                  "first line\r\n.\r\nlast")));
  QueuedMail raw;
  raw.to = "b@example.com";
  raw.from = "-bad@example.com";
  raw.rawMessage = "Subject: raw\r\nX-Test: 1\r\n\r\nbody\r\n";
  ASSERT_TRUE(queue.Enqueue(raw));
  // Stop comes before the files are read, giving the worker time to run the program for both
  // mails.
  queue.Stop(kLongWait);
  EXPECT_EQ(queue.Sent(), 2u);

  // The mail queued second comes first here: after the shared "-i\n-f\n" its sender starts with
  // '-', which sorts before 'z'.
  const auto runs = Runs();
  ASSERT_EQ(runs.size(), 2u);
  // The sender is the value of -f and "--" ends the options, so no address is an option.
  EXPECT_EQ(runs[0].first, "-i\n-f\n-bad@example.com\n--\nb@example.com\n");
  EXPECT_EQ(runs[0].second, "Subject: raw\nX-Test: 1\n\nbody\n");
  EXPECT_EQ(runs[1].first,
            "-i\n-f\nzoredudurorozero@example.com\n--\nadmin@example.com\n-oQ@example.com\n");
  const std::string& plain = runs[1].second;
  EXPECT_EQ(plain.find('\r'), std::string::npos);
  EXPECT_NE(plain.find("\nSubject: Monitor\n"), std::string::npos);
  EXPECT_NE(plain.find("\nTo: Admin <admin@example.com>; -oQ@example.com\n"), std::string::npos);
  // The expected tail is exactly 20 characters long. The line with a single dot must not end the
  // input early, which is what -i asks of sendmail.
  EXPECT_EQ(plain.substr(plain.size() - 20), "\n\nfirst line\n.\nlast\n");
}

TEST_F(FakeSendmailTest, FailuresAreCountedNeverThrown) {
  struct Case {
    const char* name;
    const char* program;
    const char* exitStatus;  // null: exits 0
  };
  const Case cases[] = {
      {"refused with 75", kFakeSendmail, "75"},
      {"no such program", "/nonexistent/sendmail", nullptr},
      {"no recipient", kFakeSendmail, nullptr},
  };
  for (const auto& c : cases) {
    // Removes the exit status left by the case before, so that the later cases fail for their own
    // reason and not with 75.
    fs::remove(dir_ / "exit");
    if (c.exitStatus != nullptr) Put("exit", c.exitStatus);
    AsyncMailQueue queue(std::make_unique<SendmailTransport>(c.program));
    // Enqueue accepts even a mail without recipients; the failure shows only in the count after
    // the worker has tried it.
    ASSERT_TRUE(queue.Enqueue(Plain(std::string(c.name) == "no recipient" ? "" : "a@example.com",
                                    "s", "b")));
    queue.Stop(kLongWait);
    EXPECT_EQ(queue.Sent(), 0u) << c.name;
    EXPECT_EQ(queue.Failed(), 1u) << c.name;
  }
}

TEST_F(FakeSendmailTest, AStalledSendmailDoesNotHoldTheStop) {
  Put("sleep", "60");
  // The second argument limits the waiting mails to 2, while the stalled program holds the worker
  // for up to 60 seconds.
  AsyncMailQueue queue(std::make_unique<SendmailTransport>(kFakeSendmail), 2);
  size_t taken = 0;
  // The count depends on timing: 3 if the worker takes the first mail out before the queue fills,
  // 2 if it has not done so yet.
  for (int i = 0; i < 6; ++i) taken += queue.Enqueue(Plain("a@example.com", "s", "b")) ? 1 : 0;
  // One mail in the stalled sendmail and two waiting at the most; the rest were refused.
  EXPECT_GE(taken, 2u);
  EXPECT_LE(taken, 3u);
  const auto start = std::chrono::steady_clock::now();
  queue.Stop(std::chrono::milliseconds(300));
  // Far above the 300 ms allowed, to suit a busy machine, yet well below the 60 seconds of the
  // stall, so waiting for the program to finish would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(queue.Sent(), 0u);
  // Both the interrupted mail and those still waiting count as failed, so no accepted mail goes
  // missing from the totals.
  EXPECT_EQ(queue.Failed(), taken);
  EXPECT_FALSE(queue.Enqueue(Plain("a@example.com", "after the stop", "b")));
}

// The queue's worker starts with the first mail, on whatever thread queues it - possibly in a
// mail host that has not yet blocked the stop signals. It blocks them itself, so a SIGTERM
// meant for the host's stop path never lands on it and ends the process.
TEST(AsyncMailQueueThread, KeepsTheStopSignalsBlocked) {
  struct MaskTransport : report::MailTransport {
    std::string Send(const std::string&, const std::vector<std::string>&, const std::string&) override {
      sigset_t mask;
      // With a null set this changes nothing and only reads the mask of the calling thread, which
      // is the queue's worker.
      pthread_sigmask(SIG_BLOCK, nullptr, &mask);
      blocked = sigismember(&mask, SIGTERM) == 1 && sigismember(&mask, SIGINT) == 1 &&
                sigismember(&mask, SIGHUP) == 1;
      // An empty text reports success, which is why the test expects one sent mail.
      return {};
    }
    // Atomic because the worker writes it and the test thread reads it.
    std::atomic<bool> blocked{false};
  };
  sigset_t stop, before;
  sigemptyset(&stop);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stop, signal);
  // A new thread inherits its creator's mask. Unblocking the three signals here makes sure that a
  // blocked mask seen in Send was set by the worker itself.
  ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &stop, &before), 0);
  auto transport = std::make_unique<MaskTransport>();
  // The queue takes over the transport, so this pointer is valid only while the queue lives; the
  // check of blocked therefore stays inside the block.
  MaskTransport* seen = transport.get();
  {
    AsyncMailQueue queue(std::move(transport));
    ASSERT_TRUE(queue.Enqueue(Plain("a@example.com", "mask", "b")));
    queue.Stop(kLongWait);
    EXPECT_EQ(queue.Sent(), 1u);
    EXPECT_TRUE(seen->blocked);
  }
  // Puts back the mask of the test thread, which later tests share.
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

TEST(SmtpMailTransport, PlainAndCompleteMailsThroughSmtp) {
  testing::CapturePeer capture;
  ASSERT_TRUE(capture.Ok());
  AsyncMailQueue queue(std::make_unique<SmtpMailTransport>("127.0.0.1", capture.Port()));
  ASSERT_TRUE(queue.Enqueue(Plain("a@example.com, b@example.com", "Monitor", "one\n.\ntwo")));
  QueuedMail raw;
  raw.to = "c@example.com";
  raw.rawMessage = "Subject: raw\r\n\r\n..dots\r\nend";
  ASSERT_TRUE(queue.Enqueue(raw));
  queue.Stop(kLongWait);
  EXPECT_EQ(queue.Sent(), 2u);

  std::string envelope;
  const std::string plain = capture.Message(1, &envelope);
  EXPECT_EQ(envelope,
            "MAIL FROM:zoredudurorozero@example.com\nRCPT TO:a@example.com\nRCPT TO:b@example.com\n");
  EXPECT_NE(plain.find("\r\nSubject: Monitor\r\n"), std::string::npos);
  // Bare line feeds arrive as CR LF, the single dot comes through as one dot, and the unfinished
  // last line gets a line end.
  EXPECT_NE(plain.find("\r\n\r\none\r\n.\r\ntwo\r\n"), std::string::npos);
  EXPECT_EQ(capture.Message(2, &envelope), "Subject: raw\r\n\r\n..dots\r\nend\r\n");
  // The raw mail sets no sender, and an empty one goes out as the null reverse path <>.
  EXPECT_EQ(envelope, "MAIL FROM:<>\nRCPT TO:c@example.com\n");
}

TEST(SmtpMailTransport, ARefusingServerCountsAsFailed) {
  // The sink turns down the RCPT command, so the session gets as far as the sender and fails at
  // the recipient.
  testing::SinkPeer sink({"-f", "RCPT"});
  ASSERT_TRUE(sink.Ok());
  AsyncMailQueue queue(std::make_unique<SmtpMailTransport>("127.0.0.1", sink.Port()));
  ASSERT_TRUE(queue.Enqueue(Plain("a@example.com", "s", "b")));
  queue.Stop(kLongWait);
  EXPECT_EQ(queue.Failed(), 1u);
}

TEST(PostfixSendmail, AMailReachesTheRelay) {
  mailhost::testing::MailHostFixture postfix("");
  ASSERT_TRUE(postfix.Ok());
  ::setenv("MAIL_CONFIG", (postfix.Dir() / "etc").c_str(), 1);
  // Uses the transport's default program; MAIL_CONFIG points Postfix's sendmail at the private
  // instance's configuration for this run.
  AsyncMailQueue queue(std::make_unique<SendmailTransport>());
  ASSERT_TRUE(queue.Enqueue(Plain("admin@example.com", "Through Postfix", "hello\r\n")));
  queue.Stop(kLongWait);
  ::unsetenv("MAIL_CONFIG");
  // Sent means that sendmail accepted the mail. Postfix delivers it later on its own, hence the
  // wait for the captured file below.
  EXPECT_EQ(queue.Sent(), 1u);
  const fs::path arrived = postfix.Dir() / "captured/000001.eml";
  const auto end = std::chrono::steady_clock::now() + kLongWait;
  // If nothing arrives within the limit the loop ends, ReadFile returns empty text and the checks
  // fail instead of hanging.
  while (!fs::exists(arrived) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string message = ReadFile(arrived);
  EXPECT_NE(message.find("\r\nSubject: Through Postfix\r\n"), std::string::npos) << message;
  EXPECT_NE(message.find("\r\n\r\nhello\r\n"), std::string::npos);
  EXPECT_EQ(ReadFile(postfix.Dir() / "captured/000001.env"),
            "MAIL FROM:zoredudurorozero@example.com\nRCPT TO:admin@example.com\n");
}

TEST(MailSubmitChoice, EnvironmentTexts) {
  using Kind = MailSubmitChoice::Kind;
  EXPECT_EQ(ParseMailSubmitChoice("")->kind, Kind::kSendmail);
  EXPECT_EQ(ParseMailSubmitChoice("sendmail")->program, "/usr/sbin/sendmail");
  EXPECT_EQ(ParseMailSubmitChoice("sendmail:/opt/bin/sm")->program, "/opt/bin/sm");
  EXPECT_EQ(ParseMailSubmitChoice("spool")->kind, Kind::kSpool);
  // The brackets keep the colons of an IPv6 address apart from the one before the port, and are
  // not part of host.
  const auto smtp = ParseMailSubmitChoice("smtp:[::1]:2525");
  ASSERT_TRUE(smtp);
  EXPECT_EQ(smtp->kind, Kind::kSmtp);
  EXPECT_EQ(smtp->host, "::1");
  EXPECT_EQ(smtp->port, 2525);
  // In turn: no port, port 0, an empty host, a program path that isn't absolute, and an unknown
  // word.
  for (const char* bad : {"smtp:host", "smtp:host:0", "smtp::25", "sendmail:relative", "mail"})
    EXPECT_FALSE(ParseMailSubmitChoice(bad)) << bad;
}

}  // namespace
}  // namespace drelm::engine::smtp
