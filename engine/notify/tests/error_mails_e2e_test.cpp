// The error mails end to end: a message whose disclaimer step fails goes through a private
// Postfix and drelm-milter with the engine; with "Error procedure" 9 the message is held back,
// and the return to its sender and the administrator's mail leave through the sendmail
// interface, pass the engine again untouched as its own mails, and reach the capture server,
// where Python's email package reads them.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "common/registry/registry.h"
#include "mailhost/agent_standin_setup.h"
#include "mailhost/testing/mail_host_fixture.h"
#include "notification_reader.h"
#include "pipeline_fixture.h"
#include "platform/registry/registry.h"
#include "python_run.h"

namespace drelm::engine::notify::testing {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

constexpr char16_t kSettingsKey[] = u"Software\\Hollinar\\Drelm Disclaimer\\Settings";
constexpr char kSender[] = "sender@ddd.com";
constexpr char kAdmin[] = "admin@example.org";
constexpr char kToken[] = "error-mails-e2e-token";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// LfLines - text with CR LF made LF.
std::string LfLines(std::string text) {
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

// Failing - a message from the configured domain nested too deep for the body walk.
std::string Failing() {
  return pipeline::testing::Nested(
      31, std::string("From: Sender <") + kSender + ">\r\nTo: b@y.test\r\nSubject: Figures " +
              kToken + "\r\n",
      "Content-Type: text/plain\r\n\r\nThe figures.\r\n");
}

class ErrorMailsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/drelm-error-mails-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    root_ = dir;
    // The daemon inherits DRELM_ROOT and DRELM_MAIL_SUBMIT: it reads the configuration
    // written here and hands its mails to the private Postfix's sendmail through a wrapper
    // that learns the instance's folder once it exists.
    ::setenv("DRELM_ROOT", root_.c_str(), 1);
    reg::RegUseStoreFile(reg::RegStore::kMachine, root_ / "var/lib/drelm/machine.db");
    const char* const domains[] = {"ddd.com"};
    ASSERT_EQ(AgentStandinWriteDefaultConfiguration(domains, 1), 0);
    ASSERT_EQ(common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, kSettingsKey, u"Error procedure", 9),
              1);
    ASSERT_EQ(common::RegWriteString(reg::HKEY_LOCAL_MACHINE, kSettingsKey, u"Admin e-mail",
                                     u"admin@example.org"),
              1);
    const fs::path wrapper = root_ / "sendmail";
    std::ofstream(wrapper) << "#!/bin/sh\nexec /usr/sbin/sendmail -C \"$(cat '"
                           << (root_ / "postfix-dir").string() << "')/etc\" \"$@\"\n";
    ::chmod(wrapper.c_str(), 0755);
    ::setenv("DRELM_MAIL_SUBMIT", ("sendmail:" + wrapper.string()).c_str(), 1);
    host_ = std::make_unique<mailhost::testing::MailHostFixture>("engine");
    ASSERT_TRUE(host_->Ok()) << "the private Postfix with drelm-milter did not start";
    std::ofstream(root_ / "postfix-dir") << host_->Dir().string();
  }

  void TearDown() override {
    if (host_) host_->keep = HasFailure();
    host_.reset();
    ::unsetenv("DRELM_MAIL_SUBMIT");
    reg::RegUseStoreFile(reg::RegStore::kMachine, {});
    ::unsetenv("DRELM_ROOT");
    std::error_code ignored;
    if (!HasFailure()) fs::remove_all(root_, ignored);
  }

  // Captured - the captured messages by their one recipient, once count have arrived (five
  // minutes at the most: on a loaded machine a mail the milter could not take in time waits
  // for Postfix's next try).
  std::map<std::string, std::string> Captured(size_t count) {
    std::map<std::string, std::string> mails;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (mails.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      mails.clear();
      for (const auto& entry : fs::directory_iterator(host_->Dir() / "captured")) {
        if (entry.path().extension() != ".eml") continue;
        fs::path envelope = entry.path();
        envelope.replace_extension(".env");
        const std::string lines = ReadFile(envelope);
        const size_t rcpt = lines.find("RCPT TO:");
        if (rcpt == std::string::npos) continue;
        const size_t end = lines.find('\n', rcpt);
        mails[lines.substr(rcpt + 8, end - rcpt - 8)] = ReadFile(entry.path());
      }
    }
    return mails;
  }

  fs::path root_;
  std::unique_ptr<mailhost::testing::MailHostFixture> host_;
};

TEST_F(ErrorMailsE2E, ProcedureNineMailsTheSenderAndTheAdministrator) {
  const fs::path original = root_ / "failing.eml";
  const std::string failing = Failing();
  std::ofstream(original, std::ios::binary) << failing;
  const std::string reply = engine::testing::RunPython(
      engine::testing::Quoted(std::string(DRELM_SOURCE_DIR) + "/mailhost/milter/tests/send_mail.py") +
      " " + std::to_string(host_->SmtpPort()) + " " + kSender + " b@y.test " +
      engine::testing::Quoted(original.string()));
  ASSERT_EQ(reply, "250\n");

  const std::map<std::string, std::string> mails = Captured(2);
  ASSERT_EQ(mails.size(), 2u) << "the notification mails did not arrive (see "
                              << host_->Dir() / "maillog" << ")";
  const std::string body = failing.substr(failing.find("\r\n\r\n"));
  const std::map<std::string, std::string> openings = {{kSender, "Your message\n"},
                                                       {kAdmin, "The message\n"}};
  for (const auto& [recipient, raw] : mails) {
    SCOPED_TRACE(recipient);
    // The failed message itself is held back: it would arrive for b@y.test.
    ASSERT_EQ(openings.count(recipient), 1u) << "an unexpected recipient";
    const ReadMail read = ReadNotification(raw);
    ASSERT_EQ(read.error, "");
    EXPECT_EQ(read.defects, 0);
    EXPECT_EQ(read.from.rfind("zoredudurorozero@", 0), 0u) << read.from;
    EXPECT_EQ(read.subject, "Drelm Disclaimer mail manager failed to process the message");
    EXPECT_EQ(read.body.rfind(openings.at(recipient), 0), 0u) << read.body;
    EXPECT_NE(read.body.find("  Subject: Figures " + std::string(kToken) + "\n"), std::string::npos)
        << read.body;
    ASSERT_EQ(read.attachments.size(), 1u);
    EXPECT_EQ(read.attachments[0].name, "Figures " + std::string(kToken) + ".eml");
    // The engine saw the message as the mail server handed it on: the sender's header lines
    // and body, behind what the server added on top.
    EXPECT_NE(LfLines(read.attachments[0].bytes).find(LfLines(body)), std::string::npos);
  }
}

}  // namespace
}  // namespace drelm::engine::notify::testing
