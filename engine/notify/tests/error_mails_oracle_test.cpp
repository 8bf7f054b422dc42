// The error mails when a piece is missing: no administrator's address, a failed message without
// a From address or without content; an administrator's list of addresses; and the manager
// address the mails come from, with and without a DNS domain. Mails are read back by Python's
// email package.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/notify/error_mails.h"
#include "engine/report/mail_queue.h"
#include "engine/util/tests/recording_sink.h"
#include "notification_reader.h"

namespace drelm::engine::notify::testing {
namespace {

using report::QueuedMail;
using ::testing::IsEmpty;

// Calls ReturnMailToSender and SendErrorMailToAdmin directly, with a recording queue installed as
// the engine's mail submitter, and checks the result code, the lines in the sink and the mails
// that reached the queue. The fixture starts from complete settings; each test then picks the
// error procedure and varies a setting or the failed message. Where a mail's own text matters, its
// raw bytes go through ReadNotification, so the check rests on a separate parser and not on the
// code that built the mail.
constexpr std::string_view kFailed =
    "From: sender@drelm.test\r\nTo: reader@example.org\r\nSubject: Figures\r\n\r\nHello\r\n";

class ErrorMailsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The submitter is held outside the fixture, so TearDown has to take it back, or this queue
    // would stay installed after the test.
    report::SetEngineMailSubmitter(mails_);
    log_.adminEmail = u"admin@example.com";
    log_.mailDomain = u"drelm.test";
  }
  void TearDown() override { report::SetEngineMailSubmitter(nullptr); }

  std::shared_ptr<report::RecordingMailQueue> mails_ =
      std::make_shared<report::RecordingMailQueue>();
  report::LogSettings log_;
  engine::testing::RecordingSink sink_;
};

TEST_F(ErrorMailsTest, WithoutAnAdministratorsAddressNothingIsSent) {
  log_.errorProcedure = kErrorSendToAdmin;
  log_.adminEmail.clear();
  // A missing address gives kSFalse, not a failure code; the log line tells the reason.
  EXPECT_EQ(SendErrorMailToAdmin(log_, kFailed, sink_), kSFalse);
  EXPECT_THAT(mails_->Taken(), IsEmpty());
  EXPECT_TRUE(sink_.Has("The option to send errors to an admin is set, but no admin e-mail "
                        "address is set."));
}

TEST_F(ErrorMailsTest, AFailedMessageWithoutAFromAddressCannotBeReturned) {
  log_.errorProcedure = kErrorReturnToSender;
  // Two ways to have no address: no From header at all, and a From header with a display name
  // alone.
  for (const std::string_view failed :
       {std::string_view("To: reader@example.org\r\nSubject: Figures\r\n\r\nHello\r\n"),
        std::string_view("From: Sender Without Address\r\nSubject: Figures\r\n\r\nHello\r\n")}) {
    // Without this, the second pass could be satisfied by the line logged in the first.
    sink_.lines.clear();
    EXPECT_EQ(ReturnMailToSender(log_, failed, sink_), kNoRecipients) << failed;
    EXPECT_TRUE(sink_.Has(
        "2 Unable to return the e-mail to the sender due to a disclaimer error: 8004020C"))
        << failed;
  }
  // The queue is not emptied between the passes, so one check covers both.
  EXPECT_THAT(mails_->Taken(), IsEmpty());
}

TEST_F(ErrorMailsTest, AFailedMessageWithoutContentIsReportedWithoutAttachment) {
  log_.errorProcedure = kErrorSendToAdmin;
  ASSERT_EQ(SendErrorMailToAdmin(log_, std::nullopt, sink_), kSOk);
  EXPECT_TRUE(sink_.Has("2 Failed to create the attachment"));
  const std::vector<QueuedMail> mails = mails_->Taken();
  ASSERT_EQ(mails.size(), 1u);
  const ReadMail read = ReadNotification(mails[0].rawMessage);
  ASSERT_EQ(read.error, "");
  EXPECT_EQ(read.defects, 0);
  // A bare text/plain type shows that the body was not wrapped in a multipart for an attachment
  // that does not exist.
  EXPECT_EQ(read.type, "text/plain");
  EXPECT_THAT(read.attachments, IsEmpty());
  EXPECT_THAT(read.body, ::testing::StartsWith("The message\n\n  To:      \n  Subject: \n"));
}

TEST_F(ErrorMailsTest, EveryOneOfTheAdministratorsAddressesIsARecipient) {
  log_.errorProcedure = kErrorSendToAdmin;
  log_.adminEmail = u"Admin One <one@example.com>, two@example.com";
  ASSERT_EQ(SendErrorMailToAdmin(log_, kFailed, sink_), kSOk);
  const std::vector<QueuedMail> mails = mails_->Taken();
  ASSERT_EQ(mails.size(), 1u);
  // The recipients are bare addresses, while the To header read back below keeps the display name.
  EXPECT_EQ(report::MailRecipients(mails[0].to),
            (std::vector<std::string>{"one@example.com", "two@example.com"}));
  EXPECT_EQ(ReadNotification(mails[0].rawMessage).to,
            "Admin One <one@example.com>, two@example.com");
}

TEST_F(ErrorMailsTest, TheMailsComeFromTheManagerAddress) {
  struct Case {
    const char* name;
    std::u16string domain;
    std::string from;
  };
  const Case cases[] = {
      {"dns_domain", u"corp.drelm.test", "zoredudurorozero@corp.drelm.test"},
      {"no_dns_domain", u"", "zoredudurorozero@local"},
  };
  log_.errorProcedure = kErrorReturnAndCopyAdmin;
  for (const Case& c : cases) {
    // A fresh queue for each case, so that the count of two covers this case's mails alone; it
    // must be installed again because the submitter still points to the previous one.
    mails_ = std::make_shared<report::RecordingMailQueue>();
    report::SetEngineMailSubmitter(mails_);
    log_.mailDomain = c.domain;
    ASSERT_EQ(ReturnMailToSender(log_, kFailed, sink_), kSOk) << c.name;
    ASSERT_EQ(SendErrorMailToAdmin(log_, kFailed, sink_), kSOk) << c.name;
    const std::vector<QueuedMail> mails = mails_->Taken();
    ASSERT_EQ(mails.size(), 2u) << c.name;
    for (const QueuedMail& mail : mails) {
      // The sender stands in two places, the queue entry and the From header, and both must agree.
      EXPECT_EQ(mail.from, c.from) << c.name;
      EXPECT_EQ(ReadNotification(mail.rawMessage).from, c.from) << c.name;
    }
  }
}

}  // namespace
}  // namespace drelm::engine::notify::testing
