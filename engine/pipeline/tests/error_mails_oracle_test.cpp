// The error procedure's mails: a message whose disclaimer step fails is returned to its sender
// and mailed to the administrator as "Error procedure" asks, each mail read back by Python's
// email package with the failed message attached byte for byte; and the engine's own mails,
// passing through the engine again, are left without a disclaimer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/report/mail_queue.h"
#include "engine/report/notify_mail.h"
#include "notification_reader.h"
#include "pipeline_fixture.h"
#include "platform/text/utf.h"

namespace drelm::engine::pipeline::testing {
namespace {

using notify::testing::ReadMail;
using notify::testing::ReadNotification;
using platform::mailmsg::MemoryMailMsg;
using report::QueuedMail;
using ::testing::AnyOf;

constexpr char kManager[] = "zoredudurorozero@drelm.test";
constexpr char kAdmin[] = "admin@example.com";
constexpr char kSubject[] = "Drelm Disclaimer mail manager failed to process the message";

// Failing - a message nested too deep for the body walk, so its disclaimer step fails: encoded
// words in its header, and 8-bit text, a lone dot, a bare line feed and a long line in its body.
std::string Failing() {
  return Nested(31,
                "From: =?utf-8?q?J=C3=B6rg_Sender?= <sender@drelm.test>\r\n"
                "To: Reader <reader@example.org>, second@example.org\r\n"
                "Subject: =?utf-8?q?Quarterly_figures_=E2=82=AC?=\r\n",
                "Content-Type: text/plain; charset=iso-8859-1\r\n"
                "Content-Transfer-Encoding: 8bit\r\n\r\n"
                "Caf\xe9\r\n.\r\n..x\r\nbare\nline " +
                    std::string(1200, 'y'));
}

// Body - a mail body's template filled as the failed message gives it.
std::string Body(const char* opening, const std::string& sent) {
  return std::string(opening) +
         "\n\n  To:      Reader <reader@example.org>, second@example.org\n"
         "  Subject: Quarterly figures \xe2\x82\xac\n"
         "  From:    J\xc3\xb6rg Sender <sender@drelm.test>\n"
         "  Sent:    " + sent + "\n\ndid not reach the recipient, due to a failure to append a "
         "disclaimer.\n";
}

class ErrorMails : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    report::SetEngineMailSubmitter(mails_);
  }
  void TearDown() override {
    report::SetEngineMailSubmitter(nullptr);
    PipelineTest::TearDown();
  }
  // PublishProcedure - the error procedure with the administrator's address and the domain
  // of the manager address.
  void PublishProcedure(int32_t procedure) {
    Publish(procedure);
    report::LogSettings settings = *report::CurrentLogSettings();
    settings.adminEmail = platform::text::W(kAdmin);
    settings.mailDomain = u"drelm.test";
    report::PublishLogSettings(settings);
  }
  // Fail - runs the failing message; the result it was given.
  uint32_t Fail(const std::string& failing) {
    MemoryMailMsg message(failing);
    Address(message);
    return Process(message);
  }
  std::shared_ptr<report::RecordingMailQueue> mails_ =
      std::make_shared<report::RecordingMailQueue>();
};

TEST_F(ErrorMails, ProcedureNineReturnsTheMessageThenMailsTheAdministrator) {
  PublishProcedure(9);
  const std::string failing = Failing();
  const std::string before = platform::text::Utf16ToUtf8(report::FormatLocalDateTime());
  ASSERT_EQ(Fail(failing), kMessageConsumed);
  const std::string after = platform::text::Utf16ToUtf8(report::FormatLocalDateTime());

  const std::vector<QueuedMail> mails = mails_->Taken();
  ASSERT_EQ(mails.size(), 2u);
  struct Expected {
    const char* to;
    const char* toHeader;
    const char* opening;
  };
  const Expected expected[] = {
      {"sender@drelm.test", "J\xc3\xb6rg Sender <sender@drelm.test>", "Your message"},
      {kAdmin, kAdmin, "The message"},
  };
  for (size_t i = 0; i < mails.size(); ++i) {
    const Expected& e = expected[i];
    EXPECT_EQ(mails[i].to, e.to) << i;
    EXPECT_EQ(mails[i].from, kManager) << i;
    const ReadMail read = ReadNotification(mails[i].rawMessage);
    ASSERT_EQ(read.error, "") << i;
    EXPECT_EQ(read.defects, 0) << i;
    EXPECT_EQ(read.from, kManager) << i;
    EXPECT_EQ(read.to, e.toHeader) << i;
    EXPECT_EQ(read.subject, kSubject) << i;
    EXPECT_EQ(read.mimeVersion, "1.0") << i;
    EXPECT_EQ(read.date, "ok") << i;
    EXPECT_NE(read.messageId, "-") << i;
    EXPECT_EQ(read.type, "multipart/mixed") << i;
    EXPECT_THAT(read.body, AnyOf(Body(e.opening, before), Body(e.opening, after))) << i;
    ASSERT_EQ(read.attachments.size(), 1u) << i;
    EXPECT_EQ(read.attachments[0].name, "Quarterly figures \xe2\x82\xac.eml") << i;
    EXPECT_EQ(read.attachments[0].type, "application/octet-stream") << i;
    EXPECT_TRUE(read.attachments[0].bytes == failing) << i << ": the attachment differs";
  }
  EXPECT_TRUE(sink_.Has("Returning e-mail to sender due to a disclaimer error"));
  EXPECT_TRUE(sink_.Has("Sending e-mail to admin due to a disclaimer error"));
}

TEST_F(ErrorMails, OnlyTheProceduresThatAskForThemSendMails) {
  struct Case {
    const char* name;
    int32_t procedure;
    std::vector<std::string> to;  // in the order queued
  };
  const Case cases[] = {
      {"ignore", 6, {}},
      {"return_to_sender", 7, {"sender@drelm.test"}},
      {"redirect", 8, {}},
      {"return_and_copy_admin", 9, {"sender@drelm.test", kAdmin}},
      {"mini_dump_only", 10, {}},
      {"send_to_admin", 11, {kAdmin}},
  };
  for (const Case& c : cases) {
    mails_ = std::make_shared<report::RecordingMailQueue>();
    report::SetEngineMailSubmitter(mails_);
    sink_.lines.clear();
    PublishProcedure(c.procedure);
    Fail(Nested(31));
    std::vector<std::string> to;
    for (const QueuedMail& mail : mails_->Taken()) to.push_back(mail.to);
    EXPECT_EQ(to, c.to) << c.name;
    const bool toAdmin = c.procedure == 9 || c.procedure == 11;
    EXPECT_EQ(sink_.Has("2 Note: A disclaimer error has occurred but is not being reported to the "
                        "admin"),
              !toAdmin)
        << c.name;
  }
}

TEST_F(ErrorMails, TheEnginesOwnMailsPassWithoutADisclaimer) {
  // The manager address is in the configured domain, so only its being the engine's own keeps
  // a disclaimer out.
  PublishProcedure(9);
  ASSERT_EQ(Fail(Failing()), kMessageConsumed);
  const std::vector<QueuedMail> mails = mails_->Taken();
  ASSERT_EQ(mails.size(), 2u);
  PublishProcedure(6);
  for (const QueuedMail& mail : mails) {
    sink_.lines.clear();
    MemoryMailMsg message(mail.rawMessage);
    Address(message, kManager);
    EXPECT_EQ(Process(message), kMessageDelivered) << mail.to;
    EXPECT_EQ(message.Content(), mail.rawMessage) << mail.to;
    EXPECT_TRUE(sink_.Has("Message is a Kest status message (ignoring)")) << mail.to;
  }
  EXPECT_THAT(mails_->Taken(), ::testing::SizeIs(2)) << "no mail about the engine's own mail";
}

}  // namespace
}  // namespace drelm::engine::pipeline::testing
