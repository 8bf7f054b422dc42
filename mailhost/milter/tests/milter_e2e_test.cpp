// milter_e2e_test.cpp - messages through a private Postfix, the milter daemon with the test
// sink, and a capture server: what arrives is what the sink made of it, and what the sink
// refuses stays with the sender or in Postfix's hold queue.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "mailhost/milter/mail_host_sink.h"
#include "mailhost/testing/mail_host_fixture.h"

namespace fs = std::filesystem;
namespace testing_support = drelm::mailhost::testing;

namespace {

// Capture - the standard output of a shell command.
std::string Capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // The exit status is dropped; a caller that needs it has the shell print it, as the
  // MilterSeconds test does.
  pclose(pipe);
  return out;
}

// A file that cannot be opened reads as empty, so the polling helpers simply look again.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The suite shares one Postfix, log and capture folder, so what one test leaves is there for the
// next. Each message needs a token of its own that is not part of another's.
class MilterE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    host_ = std::make_unique<testing_support::MailHostFixture>("test");
    ASSERT_TRUE(host_->Ok()) << "the private Postfix with drelm-milter did not start";
    dir_ = host_->Dir();
    smtpPort_ = host_->SmtpPort();
  }

  static void TearDownTestSuite() {
    // Has to be set before reset, which destroys the fixture that holds it.
    host_->keep = ::testing::Test::HasFailure();
    host_.reset();
  }

  // Send - submits message (a unique "X-Token" is the test's own) over SMTP; the final reply.
  static int Send(const std::string& message, const std::string& rcpts = "b@y.test") {
    const fs::path file = dir_ / ("out-" + std::to_string(++sent_) + ".eml");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the command reads it.
    std::ofstream(file, std::ios::binary) << message;
    // The arguments go to the shell unquoted: several recipients are written with commas and no
    // blanks.
    const std::string command = "/usr/bin/python3 " + std::string(DRELM_TEST_DIR) + "/send_mail.py " +
                                std::to_string(smtpPort_) + " a@x.test " + rcpts + " " + file.string();
    // Output that does not start with a number gives 0, so a script that failed to run cannot pass
    // for a 250 or a 4xx reply.
    return std::atoi(Capture(command).c_str());
  }

  // SendLocal - submits message with Postfix's sendmail (the non-SMTP milter path).
  static int SendLocal(const std::string& message, const std::string& rcpt) {
    const fs::path file = dir_ / ("out-" + std::to_string(++sent_) + ".eml");
    std::ofstream(file, std::ios::binary) << message;
    // -C points sendmail at the private Postfix's configuration, and -i keeps a line with a lone
    // dot from ending the message.
    const std::string command = "sendmail -C " + (dir_ / "etc").string() + " -i -f a@x.test " + rcpt +
                                " < " + file.string();
    // This is the raw status from system, fit only for comparison with 0.
    return std::system(command.c_str());
  }

  // Captured - the captured message holding token, waiting up to a minute for it.
  static std::optional<fs::path> Captured(const std::string& token, int seconds = 60) {
    // Ten looks a second, 100 ms apart: 60 seconds make 600 looks. Tests that expect no message
    // pass 1, so that they do not wait the full minute.
    for (int i = 0; i < seconds * 10; ++i) {
      for (const auto& entry : fs::directory_iterator(dir_ / "captured")) {
        // The token is matched anywhere in the file. The .env file beside each message holds its
        // envelope and is passed over.
        if (entry.path().extension() == ".eml" &&
            ReadFile(entry.path()).find(token) != std::string::npos) return entry.path();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
  }

  // Reads the whole log on each look, so a line written before the call is found too.
  static bool LogSays(const std::string& text, int seconds = 30) {
    for (int i = 0; i < seconds * 10; ++i) {
      if (ReadFile(dir_ / "maillog").find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // The token goes into Subject and Message-ID, where Captured finds it. sinkWords tell the test
  // sink what to do; when they are empty the field is left out and the sink appends its line to
  // the body.
  static std::string Message(const std::string& token, const std::string& sinkWords,
                             const std::string& extraHeaders = "", const std::string& body = "Hello.\r\n") {
    std::string m = "From: a@x.test\r\nTo: b@y.test\r\nSubject: " + token +
                    "\r\nDate: Sat, 12 Dec 2026 10:00:00 +0000\r\nMessage-ID: <" + token + "@x.test>\r\n";
    if (!sinkWords.empty()) m += "X-Drelm-Test-Sink: " + sinkWords + "\r\n";
    return m + extraHeaders + "\r\n" + body;
  }

  static inline std::unique_ptr<testing_support::MailHostFixture> host_;
  static inline fs::path dir_;
  static inline int smtpPort_ = 0;
  static inline int sent_ = 0;
};

TEST_F(MilterE2E, UnchangedMessageArrivesByteIdentical) {
  // Folds with tab and spaces, a field with two leading spaces, an 8-bit body.
  const std::string sent = Message("t-identical", "none",
                                   "X-Folded: first part\r\n\tsecond part\r\n   third part\r\n"
                                   "X-Spaces:  two leading spaces\r\n",
                                   "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln\r\n\xe9t\xe9 latin-1\r\n");
  ASSERT_EQ(Send(sent), 250);
  const auto file = Captured("t-identical");
  ASSERT_TRUE(file);
  const std::string got = ReadFile(*file);
  // Guards the subtraction below: the sizes are unsigned, and a shorter file would make the start
  // wrap round to a huge number.
  ASSERT_GE(got.size(), sent.size());
  EXPECT_EQ(got.substr(got.size() - sent.size()), sent);  // after Postfix's Received field
}

TEST_F(MilterE2E, TextBodyGetsTheSinksLine) {
  const std::string sent = Message("t-append", "");
  ASSERT_EQ(Send(sent), 250);
  const auto file = Captured("t-append");
  ASSERT_TRUE(file);
  const std::string got = ReadFile(*file);
  // The sink's line is expected directly after the body, with everything before it as sent.
  const std::string expected = sent + std::string(drelm::mailhost::kTestSinkLine);
  ASSERT_GE(got.size(), expected.size());
  EXPECT_EQ(got.substr(got.size() - expected.size()), expected);
}

TEST_F(MilterE2E, HeaderEditsArriveAsTheSinkMadeThem) {
  const std::string sent = Message("t-header", "header",
                                   "X-Drelm-Remove: one\r\nX-Keep: kept\r\nX-Drelm-Remove: two\r\n");
  ASSERT_EQ(Send(sent), 250);
  const auto file = Captured("t-header");
  ASSERT_TRUE(file);
  const std::string got = ReadFile(*file);
  // The line break in front ties the match to the start of a field.
  EXPECT_NE(got.find("\r\nSubject: [checked] t-header\r\n"), std::string::npos) << got;
  // Both fields of that name must be gone, although X-Keep stood between them.
  EXPECT_EQ(got.find("X-Drelm-Remove"), std::string::npos) << got;
  EXPECT_NE(got.find("X-Keep: kept\r\n"), std::string::npos) << got;
  // The added field has to be the last one, right before the empty line.
  EXPECT_NE(got.find("X-Drelm-Checked: yes\r\n\r\nHello.\r\n"), std::string::npos) << got;
}

TEST_F(MilterE2E, RecipientEditsReachTheEnvelope) {
  ASSERT_EQ(Send(Message("t-rcpt", "none, add-recipient=c@z.test, drop-recipient=b@y.test"),
                 "b@y.test,d@y.test"), 250);
  const auto file = Captured("t-rcpt");
  ASSERT_TRUE(file);
  // The envelope is read from the .env file, as the To field in the message does not show who
  // received it.
  const std::string env = ReadFile(fs::path(*file).replace_extension(".env"));
  EXPECT_EQ(env.find("RCPT TO:b@y.test"), std::string::npos) << env;
  EXPECT_NE(env.find("RCPT TO:c@z.test"), std::string::npos) << env;
  EXPECT_NE(env.find("RCPT TO:d@y.test"), std::string::npos) << env;
}

// Discarding still answers 250, so the reply alone proves nothing. The log line shows the action,
// and a second message that arrives shows that delivery works; only then does a one-second look
// for the first mean something.
TEST_F(MilterE2E, DiscardStatusDropsTheMessage) {
  ASSERT_EQ(Send(Message("t-discard", "discard")), 250);
  EXPECT_TRUE(LogSays("milter triggers DISCARD action"));
  ASSERT_EQ(Send(Message("t-after-discard", "none")), 250);
  ASSERT_TRUE(Captured("t-after-discard"));
  // Tokens match as substrings, but "t-after-discard" does not contain "t-discard", so the second
  // message cannot be found here.
  EXPECT_FALSE(Captured("t-discard", 1));
}

// The sender gets 250 here as well; the hold shows only in the log and in the queue listing.
TEST_F(MilterE2E, QuarantineStatusHoldsTheMessage) {
  ASSERT_EQ(Send(Message("t-quarantine", "quarantine")), 250);
  ASSERT_TRUE(LogSays("milter triggers HOLD action"));
  const std::string queue = Capture("postqueue -c " + (dir_ / "etc").string() + " -p");
  EXPECT_NE(queue.find("!"), std::string::npos) << queue;  // held messages carry "!"
  EXPECT_NE(queue.find("a@x.test"), std::string::npos) << queue;
  EXPECT_FALSE(Captured("t-quarantine", 1));
}

TEST_F(MilterE2E, FailingSinkLeavesTheMessageWithTheSender) {
  // The SMTP client is told to try again later (4xx): the message is not lost or delivered.
  for (const char* words : {"throw", "fail"}) {
    const std::string token = std::string("t-tempfail-") + words;
    // Dividing by 100 leaves the reply's class, 451 giving 4; a Send that got no reply gives 0 and
    // fails.
    EXPECT_EQ(Send(Message(token, words)) / 100, 4) << words;
    EXPECT_FALSE(Captured(token, 1)) << words;
  }
}

TEST_F(MilterE2E, LocalSubmissionsPassTheMilterAndStayQueuedWhenItFails) {
  const std::string sent = Message("t-local", "");
  ASSERT_EQ(SendLocal(sent, "b@y.test"), 0);
  const auto file = Captured("t-local");
  ASSERT_TRUE(file);
  EXPECT_NE(ReadFile(*file).find(std::string("Hello.\r\n") + std::string(drelm::mailhost::kTestSinkLine)),
            std::string::npos);

  // A throwing sink: Postfix keeps the message in its queue and tries again later.
  ASSERT_EQ(SendLocal(Message("t-local-throw", "throw"), "kept-local@y.test"), 0);
  // sendmail returned 0 although the sink threw, because it had only handed the message to the
  // queue; the failure has to be read from the log.
  ASSERT_TRUE(LogSays("milter-reject"));
  const std::string queue = Capture("postqueue -c " + (dir_ / "etc").string() + " -p");
  // This recipient is used by no other test, so its presence in the queue can only come from this
  // message.
  EXPECT_NE(queue.find("kept-local@y.test"), std::string::npos) << queue;
  EXPECT_FALSE(Captured("t-local-throw", 1));
}

// The daemon's limits in seconds: a number past a day, or past what a long holds, is refused
// with the reason (it overflowed into a wait of no time or for ever); a day is taken.
struct SecondsCase {
  const char* name;
  const char* option;
  const char* value;
  int exitStatus;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SecondsCase; failures then show the option and value instead of raw bytes.
void PrintTo(const SecondsCase& row, std::ostream* out) { *out << row.option << ' ' << row.value; }

class MilterSeconds : public ::testing::TestWithParam<SecondsCase> {};

TEST_P(MilterSeconds, OutOfRangeIsRefusedWithTheReason) {
  const SecondsCase& row = GetParam();
  const std::string daemon = std::string(DRELM_BINARY_DIR) + "/mailhost/drelm-milter";
  // The order of the redirections matters: stderr is joined to the pipe first and only then is
  // stdout thrown away, so the reason is captured. The other way round both would be lost. The
  // echo adds the daemon's exit status to the same text.
  const std::string command = daemon + " " + row.option + " '" + row.value +
                              "' --check-socket inet:127.0.0.1:10025 2>&1 >/dev/null; echo \"exit=$?\"";
  const std::string out = Capture(command);
  EXPECT_NE(out.find("exit=" + std::to_string(row.exitStatus)), std::string::npos) << out;
  const std::string reason = std::string(row.option) + " takes a whole number of seconds from 1 to 86400";
  // Checks both directions at once: the reason must appear when the value is refused and must be
  // absent when it is taken.
  EXPECT_EQ(out.find(reason) != std::string::npos, row.exitStatus != 0) << out;
}

// 86400 and 86401 stand on either side of the limit, and the 20-digit value is more than a 64-bit
// integer can hold. The names become part of the test names, so they may contain only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Values, MilterSeconds,
    ::testing::Values(SecondsCase{"CapOfADay", "--cap", "86400", 0},
                      SecondsCase{"CapPastADay", "--cap", "86401", 2},
                      SecondsCase{"CapPastMilliseconds", "--cap", "9223372036854775", 2},
                      SecondsCase{"CapPastALong", "--cap", "99999999999999999999", 2},
                      SecondsCase{"ProgressOfZero", "--progress", "0", 2},
                      SecondsCase{"ProgressNotANumber", "--progress", "5s", 2}),
    [](const ::testing::TestParamInfo<SecondsCase>& info) { return std::string(info.param.name); });

}  // namespace
