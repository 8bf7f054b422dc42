// Tests of the mail details record: making it, filling it from the headers, the size texts.
#include "engine/message/mail_details.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/util/tests/recording_sink.h"

namespace drelm::engine::message {
namespace {

// Attachment - a base64-looking part of exactly size body bytes named name.
std::string Attachment(const std::string& name, size_t size) {
  return "--XYZ\r\nContent-Type: application/octet-stream\r\n"
         "Content-Disposition: attachment;\r\n filename=\"" + name + "\"\r\n\r\n" +
         std::string(size, 'A') + "\r\n";
}

const std::string kMessage =
    "From: \"Doe, Jane\" <jane@example.com>\r\n"
    "To: a@example.com, \"B\" <b@example.com>\r\n"
    "cc: c@example.com\r\n"
    "Bcc: d@example.com\r\n"
    "Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe?= \"quoted\"\r\n"
    "Importance: low\r\n"
    "Sensitivity: company-confidential\r\n"
    "Content-Type: multipart/mixed; boundary=\"XYZ\"\r\n"
    "\r\n"
    "--XYZ\r\nContent-Type: text/plain\r\n\r\nHello\r\n" +
    Attachment("report.pdf", 700) + Attachment("=?utf-8?q?na=C3=AFve.txt?=", 600) +
    Attachment("qe4bf5401logo.png", 5000) + "--XYZ--\r\n";

TEST(MailDetails, InitMakesARecordOnceAndKeepsAnExistingOne) {
  std::unique_ptr<MailDetails> details;
  ASSERT_TRUE(InitMailDetails(details, kMessage));
  ASSERT_TRUE(details);
  EXPECT_EQ(details->content.data(), kMessage.data());
  EXPECT_EQ(details->domainIndex, -1);
  EXPECT_EQ(details->groupIndex, -1);
  details->domainIndex = 4;
  MailDetails* kept = details.get();
  ASSERT_TRUE(InitMailDetails(details, "other"));
  EXPECT_EQ(details.get(), kept);
  EXPECT_EQ(details->domainIndex, 4);
  FreeMailDetails(details);
  EXPECT_FALSE(details);
}

TEST(MailDetails, HeadersAttachmentsImportanceAndSensitivity) {
  std::unique_ptr<MailDetails> details;
  ASSERT_TRUE(InitMailDetails(details, kMessage));
  testing::RecordingSink sink;
  ParseMailHeaders(*details, sink);
  EXPECT_TRUE(sink.lines.empty());
  EXPECT_EQ(details->from, u"jane@example.com");
  EXPECT_EQ(details->to, u"a@example.com,b@example.com");
  EXPECT_EQ(details->cc, u"c@example.com");
  EXPECT_EQ(details->bcc, u"d@example.com");
  EXPECT_EQ(details->recipients, u"a@example.com,b@example.com,c@example.com");
  EXPECT_EQ(details->subject, u"Grüße \"quoted\"");
  EXPECT_EQ(details->importance, 1u);
  EXPECT_EQ(details->sensitivity, 3u);
  // The engine's own image is no attachment; 700 + 600 bytes give 1 KB.
  EXPECT_EQ(details->attachmentNames, u"<report.pdf><naïve.txt>");
  EXPECT_EQ(details->attachmentCount, u"2");
  EXPECT_EQ(details->attachmentSize, u"1 KB");
}

TEST(MailDetails, MatchedTnefAndPlainMessagesCountNoAttachments) {
  std::unique_ptr<MailDetails> details;
  ASSERT_TRUE(InitMailDetails(details, kMessage));
  details->tnefMatched = true;
  ParseMailHeaders(*details, insert::NoOpSink());
  EXPECT_TRUE(details->attachmentCount.empty());

  const std::string plain = "To: a@example.com\r\n\r\nbody";
  std::unique_ptr<MailDetails> other;
  ASSERT_TRUE(InitMailDetails(other, plain));
  ParseMailHeaders(*other, insert::NoOpSink());
  EXPECT_EQ(other->recipients, u"a@example.com");
  EXPECT_TRUE(other->from.empty());
  EXPECT_TRUE(other->attachmentNames.empty());
}

TEST(MailDetails, EmptyContentIsRefusedWithALogLine) {
  MailDetails details;
  testing::RecordingSink sink;
  ParseMailHeaders(details, sink);
  EXPECT_TRUE(sink.Has("1 Message content is invalid for mail details"));
}

TEST(MailDetails, SizeTextsAndHeaderNumbers) {
  const struct {
    uint64_t size;
    const char16_t* text;
  } sizes[] = {{0, u"0 B"},           {1024, u"1024 B"},        {1025, u"1 KB"},
               {1048576, u"1024 KB"}, {1048577, u"1 MB"},       {5ull << 32, u"20480 MB"}};
  for (const auto& s : sizes) {
    MailDetails details;
    FormatSizeText(details, u"<a>", 1, s.size);
    EXPECT_EQ(details.attachmentSize, s.text) << s.size;
    EXPECT_EQ(details.attachmentCount, u"1");
  }
  const struct {
    const char* value;
    uint32_t importance, sensitivity;
  } values[] = {{"HIGH", 2, 0},   {"low", 1, 0},     {"Normal", 0, 0},
                {"personal", 0, 1}, {"Private", 0, 2}, {"Company-Confidential", 0, 3}};
  for (const auto& v : values) {
    EXPECT_EQ(ImportanceOf(v.value), v.importance) << v.value;
    EXPECT_EQ(SensitivityOf(v.value), v.sensitivity) << v.value;
  }
}

}  // namespace
}  // namespace drelm::engine::message
