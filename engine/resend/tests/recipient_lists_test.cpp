// Recipient lists in and out of a message: TR lines, stored entries, the header-block-only
// search and the whole-list swap.
#include <gtest/gtest.h>

#include <string>

#include "engine/message/header_lines.h"
#include "engine/resend/recipient_lists.h"
#include "engine/util/tests/recording_sink.h"
#include "platform/mailmsg/memory_mail_msg.h"

namespace drelm::engine::resend {
namespace {

using namespace platform::mailmsg;
using engine::testing::RecordingSink;

TEST(TrLines, FormatAndParseTable) {
  struct Case {
    const char* name;
    TrackedRecipient recipient;
    const char* line;
  };
  const Case cases[] = {
      {"smtp", {"ann@example.org", kPropRecipientAddressSmtp, 0}, "Q-recipient:00000000ann@example.org\r\n"},
      {"flags", {"bo@example.org", kPropRecipientAddressSmtp, 0x1A2B}, "Q-recipient:00001A2Bbo@example.org\r\n"},
      {"exchange", {"/o=Org/cn=Ann", kPropRecipientAddressX500, 0xFFFFFFFF},
       "Q-recipient-EXDN:FFFFFFFF/o=Org/cn=Ann\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TrLine(c.recipient), c.line);
    std::string text = c.line;
    text.resize(text.size() - 2);
    EXPECT_EQ(ParseTrText(text), c.recipient);
  }
  // A blank after the tag is allowed; bad flag digits or no address are not a TR line.
  EXPECT_EQ(ParseTrText("Q-recipient: 00000001c@d.e")->address, "c@d.e");
  EXPECT_FALSE(ParseTrText("Q-recipient:0000000Gc@d.e"));
  EXPECT_FALSE(ParseTrText("Q-recipient:00000000"));
  EXPECT_FALSE(ParseTrText("X-recipient:00000000c@d.e"));
}

TEST(TrLines, StoredEntriesEncodedOrWithBlank) {
  RecordingSink sink;
  const TrackedRecipient ann{"ann@example.org", kPropRecipientAddressSmtp, 2};
  const std::string encoded = StoredEntry(ann, true, sink);
  ASSERT_EQ(encoded.rfind("RSID:", 0), 0u);
  EXPECT_EQ(encoded, "RSID:US1yZWNpcGllbnQ6MDAwMDAwMDJhbm5AZXhhbXBsZS5vcmc=");
  const std::string plain = StoredEntry(ann, false, sink);
  EXPECT_EQ(plain, "Q-recipient:00000002ann example.org");
  EXPECT_EQ(ParseTrText(plain, true), ann);
}

TEST(TrLines, OnlyTheHeaderBlockIsSearchedAndLinesLeaveIt) {
  std::string content =
      "Received: from x\r\nQ-recipient:00000000a@b.c\r\nSubject: s\r\n"
      "Q-recipient-EXDN:00000004/o=X\r\n\r\nQ-recipient:00000000body@b.c\r\n";
  const ExtractedTrLines found = TakeTrLines(content);
  ASSERT_EQ(found.recipients.size(), 2u);
  EXPECT_EQ(found.recipients[0].address, "a@b.c");
  EXPECT_EQ(found.recipients[1].kind, kPropRecipientAddressX500);
  EXPECT_EQ(content, "Received: from x\r\nSubject: s\r\n\r\nQ-recipient:00000000body@b.c\r\n");
}

TEST(TrLines, TakingThemOutKeepsTheBlankLineThatEndsTheHeaders) {
  // The LF before the TR line and the CR of the blank line behind it would meet and read as one
  // line end: the body would become headers. The line before keeps a whole line end instead.
  std::string content = "Received: x\nQ-recipient:00000000a@b.c\r\n\rQ-recipient:00000000body@b.c\r\n";
  ASSERT_EQ(TakeTrLines(content).recipients.size(), 1u);
  EXPECT_EQ(content, "Received: x\n\r\rQ-recipient:00000000body@b.c\r\n");
  EXPECT_EQ(message::FindHeaderEnd(content), 13u);
  EXPECT_TRUE(TakeTrLines(content).recipients.empty());
}

TEST(TrLines, LongAddressesAreKeptWhole) {
  RecordingSink sink;
  const std::string address = std::string(3000, 'l') + "@example.org";
  MemoryMailMsg message("Subject: s\r\n\r\nbody\r\n");
  message.RecipientList().AddSmtp(address);
  std::string lines;
  ASSERT_EQ(WriteRecipientList(message, &lines, true, sink), kSOk);
  std::string content = InsertTrLines(message.Content(), lines);
  ExtractedTrLines found = TakeTrLines(content);
  ASSERT_EQ(found.recipients.size(), 1u);
  EXPECT_EQ(found.recipients[0].address, address);
}

TEST(TrLines, AnAddressIsWrittenAsItStands) {
  // A 0 byte read from a TR line stays part of the address; the line is not cut there.
  const std::string text("Q-recipient:0000000Aa\0b@example.org", 35);
  const std::optional<TrackedRecipient> recipient = ParseTrText(text);
  ASSERT_TRUE(recipient);
  EXPECT_EQ(recipient->address, std::string("a\0b@example.org", 15));
  EXPECT_EQ(TrLine(*recipient), text + "\r\n");
}

TEST(RecipientList, StoredPropertiesAndTheRecipientListRoundTrip) {
  RecordingSink sink;
  MemoryMailMsg message("From: a@b.c\r\nSubject: s\r\n\r\nbody\r\n");
  message.RecipientList().AddSmtp("ann@example.org");
  message.RecipientList().AddSmtp("bo@example.org");
  ASSERT_EQ(WriteRecipientList(message, nullptr, true, sink), kSOk);
  uint32_t length = 0;
  ASSERT_EQ(message.GetDWORD(kPropTrackedEntriesLength, &length), kSOk);
  EXPECT_GT(length, 0u);
  const std::optional<std::string> content = AddRecipientList(message, sink);
  ASSERT_TRUE(content);
  EXPECT_EQ(*content,
            "From: a@b.c\r\nSubject: s\r\nQ-recipient:00000000ann@example.org\r\n"
            "Q-recipient:00000000bo@example.org\r\n\r\nbody\r\n");

  // The list text becomes the recipient list, whole.
  ASSERT_EQ(ReplaceRecipientList(message, "junk Q-recipient: 00000003x@y.z\r\nQ-recipient-EXDN:00000000/o=Q", sink),
            kSOk);
  EXPECT_EQ(message.RecipientList().Addresses(), (std::vector<std::string>{"x@y.z", ""}));
  EXPECT_EQ(ReplaceRecipientList(message, "nothing here", sink), kEFail);
  EXPECT_EQ(message.RecipientList().Addresses().size(), 2u);
}

TEST(RecipientList, MarkerRecipientAndEmptyLists) {
  RecordingSink sink;
  MemoryMailMsg message("Subject: s\r\n\r\n");
  EXPECT_TRUE(CheckRecipients(message, sink));
  message.RecipientList().AddSmtp("ann@example.org");
  EXPECT_FALSE(CheckRecipients(message, sink));
  EXPECT_FALSE(HasTnefMarkerRecipient(message));
  message.RecipientList().AddSmtp("MAIL@6F1C0E2B9D4A4C57A3E8B1F09D2C7E45.local");
  EXPECT_TRUE(HasTnefMarkerRecipient(message));
}

}  // namespace
}  // namespace drelm::engine::resend
