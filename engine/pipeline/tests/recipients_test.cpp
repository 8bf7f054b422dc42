// A recipient added to a message object's list: the existing recipients keep every property.
#include <gtest/gtest.h>

#include "engine/pipeline/recipients.h"
#include "engine/util/tests/recording_sink.h"
#include "platform/mailmsg/memory_mail_msg.h"

namespace drelm::engine::pipeline {
namespace {

using namespace platform::mailmsg;

TEST(Recipients, AnAddedRecipientKeepsTheOthersWhole) {
  engine::testing::RecordingSink sink;
  MemoryMailMsg message("Subject: x\r\n\r\nbody\r\n");
  message.RecipientList().AddSmtp("one@example.org");
  ASSERT_EQ(message.RecipientList().PutDWORD(0, kPropRecipientFlags, 0x44), kSOk);
  ASSERT_EQ(message.RecipientList().PutStringA(0, kPropRecipientAddressLegacy, "legacy-one"), kSOk);
  // A recipient without an SMTP address.
  message.RecipientList().recipients.emplace_back();
  ASSERT_EQ(message.RecipientList().PutStringA(1, kPropRecipientAddressX500, "/o=x/cn=two"), kSOk);

  ASSERT_EQ(AddRecipientToMessage(message, true, "copy@example.org", 0x10, sink), kSOk);
  EXPECT_EQ(message.RecipientList().Addresses(),
            (std::vector<std::string>{"one@example.org", "", "copy@example.org"}));
  uint32_t flags = 0;
  ASSERT_EQ(message.RecipientList().GetDWORD(0, kPropRecipientFlags, &flags), kSOk);
  EXPECT_EQ(flags, 0x44u);
  char text[32];
  ASSERT_EQ(message.RecipientList().GetStringA(0, kPropRecipientAddressLegacy, text), kSOk);
  EXPECT_STREQ(text, "legacy-one");
  ASSERT_EQ(message.RecipientList().GetStringA(1, kPropRecipientAddressX500, text), kSOk);
  EXPECT_STREQ(text, "/o=x/cn=two");
  ASSERT_EQ(message.RecipientList().GetDWORD(2, kPropRecipientFlags, &flags), kSOk);
  EXPECT_EQ(flags, 0x10u);

  const report::Envelope envelope = ReadEnvelope(message, "Subject: x\r\n\r\n");
  EXPECT_EQ(envelope.subject, "x");
  ASSERT_EQ(envelope.recipients.size(), 3u);
  EXPECT_EQ(envelope.recipients[0].legacy, "legacy-one");
  EXPECT_EQ(envelope.recipients[1].other, "/o=x/cn=two");

  ASSERT_EQ(AddRecipientToMessage(message, false, "only@example.org", 0, sink), kSOk);
  EXPECT_EQ(message.RecipientList().Addresses(), (std::vector<std::string>{"only@example.org"}));
}

}  // namespace
}  // namespace drelm::engine::pipeline
