// Tests of the in-memory message object: properties, content, recipient-list swap, faults.
#include "platform/mailmsg/memory_mail_msg.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>

namespace drelm::platform::mailmsg {
namespace {

std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(MemoryMailMsg, PropertiesKeepTypesAndReportMissingOrShortBuffers) {
  MemoryMailMsg msg;
  uint32_t value = 0;
  EXPECT_EQ(msg.GetDWORD(kPropMessageStage, &value), kMailMsgPropNotFound);
  ASSERT_EQ(msg.PutDWORD(kPropMessageStage, 0x92C501A8u), kSOk);
  ASSERT_EQ(msg.GetDWORD(kPropMessageStage, &value), kSOk);
  EXPECT_EQ(value, 0x92C501A8u);

  ASSERT_EQ(msg.PutStringA(kPropSenderAddressSmtp, "alice@example.com"), kSOk);
  std::array<char, 64> text{};
  ASSERT_EQ(msg.GetStringA(kPropSenderAddressSmtp, text), kSOk);
  EXPECT_STREQ(text.data(), "alice@example.com");
  std::array<char, 17> tooShort{};  // the terminator does not fit
  EXPECT_EQ(msg.GetStringA(kPropSenderAddressSmtp, tooShort), kInsufficientBuffer);
  EXPECT_STREQ(tooShort.data(), "");

  uint32_t length = 0;
  EXPECT_EQ(msg.GetProperty(kPropSenderAddressSmtp, {}, &length), kInsufficientBuffer);
  EXPECT_EQ(length, 17u);
  // A string is not a DWORD.
  EXPECT_NE(msg.GetDWORD(kPropSenderAddressSmtp, &value), kSOk);
}

TEST(MemoryMailMsg, ContentReadsWritesGrowsAndCuts) {
  MemoryMailMsg msg("Subject: x\r\n\r\nbody");
  std::array<uint8_t, 8> buffer{};
  uint32_t read = 99;
  ASSERT_EQ(msg.ReadContent(14, buffer, &read), kSOk);
  EXPECT_EQ(read, 4u);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + read), "body");
  ASSERT_EQ(msg.ReadContent(18, buffer, &read), kSOk);
  EXPECT_EQ(read, 0u);

  uint32_t written = 0;
  ASSERT_EQ(msg.WriteContent(14, Bytes("new body"), &written), kSOk);
  EXPECT_EQ(written, 8u);
  EXPECT_EQ(msg.Content(), "Subject: x\r\n\r\nnew body");
  ASSERT_EQ(msg.SetContentSize(17), kSOk);
  EXPECT_EQ(msg.Content(), "Subject: x\r\n\r\nnew");
  uint32_t size = 0;
  ASSERT_EQ(msg.GetContentSize(&size), kSOk);
  EXPECT_EQ(size, 17u);
  // A write past the end grows the content; only the gap before it reads as zeros.
  ASSERT_EQ(msg.WriteContent(20, Bytes("end"), &written), kSOk);
  EXPECT_EQ(msg.Content(), std::string("Subject: x\r\n\r\nnew\0\0\0end", 23));
  ASSERT_EQ(msg.WriteContent(21, Bytes("ENDING"), &written), kSOk);
  EXPECT_EQ(msg.Content(), std::string("Subject: x\r\n\r\nnew\0\0\0eENDING", 27));
}

// The three ways a host hands the content in: copied, shared and lent. Bytes handed out by
// ContentView and the host's own bytes stay as they were through every later write, and the
// writes land as they would on a copy.
enum class Given { kCopied, kShared, kLent };

class MemoryMailMsgContent : public testing::TestWithParam<Given> {
 protected:
  // Make - an object over host's bytes, given as the row says.
  void Make(std::optional<MemoryMailMsg>& made, const std::shared_ptr<const std::string>& host) {
    switch (GetParam()) {
      case Given::kCopied: made.emplace(std::string_view(*host)); break;
      case Given::kShared: made.emplace(host); break;
      case Given::kLent: made.emplace(MemoryMailMsg::LentBytes{*host}); break;
    }
  }
};

TEST_P(MemoryMailMsgContent, HandedOutBytesStayPutThroughWrites) {
  const auto host = std::make_shared<const std::string>("Subject: x\r\n\r\nbody");
  std::optional<MemoryMailMsg> made;
  Make(made, host);
  MemoryMailMsg& msg = *made;
  const std::optional<std::string_view> first = msg.ContentView();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, *host);
  EXPECT_EQ(first->data() == host->data(), GetParam() != Given::kCopied);

  uint32_t written = 0;
  ASSERT_EQ(msg.WriteContent(14, Bytes("new"), &written), kSOk);
  EXPECT_EQ(msg.Content(), "Subject: x\r\n\r\nnewy");
  const std::optional<std::string_view> second = msg.ContentView();
  ASSERT_EQ(msg.SetContentSize(20), kSOk);
  ASSERT_EQ(msg.WriteContent(0, Bytes("T"), &written), kSOk);
  EXPECT_EQ(msg.Content(), std::string("Tubject: x\r\n\r\nnewy\0\0", 20));
  EXPECT_EQ(*first, "Subject: x\r\n\r\nbody");
  EXPECT_EQ(*second, "Subject: x\r\n\r\nnewy");
  EXPECT_EQ(*host, "Subject: x\r\n\r\nbody");

  // Bytes taken whole are the content where they lay, and stay so through a later write.
  std::string whole(64, 'w');
  const char* wholeBytes = whole.data();
  std::string_view taken;
  ASSERT_EQ(msg.TakeContent(whole, &taken), kSOk);
  EXPECT_TRUE(whole.empty());
  EXPECT_EQ(taken.data(), wholeBytes);
  EXPECT_EQ(msg.Content(), std::string(64, 'w'));
  ASSERT_EQ(msg.WriteContent(0, Bytes("T"), &written), kSOk);
  EXPECT_EQ(msg.Content(), "T" + std::string(63, 'w'));
  EXPECT_EQ(taken, std::string(64, 'w'));
  EXPECT_EQ(*first, "Subject: x\r\n\r\nbody");

  // Bytes adopted are read where they lie, their keeper held while the object may read them.
  auto keeper = std::make_shared<const std::string>("Subject: y\r\n\r\nadopted");
  const std::weak_ptr<const std::string> watch = keeper;
  ASSERT_EQ(msg.AdoptContent(keeper, *keeper), kSOk);
  keeper.reset();
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ(msg.Content().data(), watch.lock()->data());
  EXPECT_EQ(taken, std::string(64, 'w'));
  ASSERT_EQ(msg.WriteContent(9, Bytes("Z"), &written), kSOk);
  EXPECT_EQ(msg.Content(), "Subject: Z\r\n\r\nadopted");
  EXPECT_EQ(*watch.lock(), "Subject: y\r\n\r\nadopted");
  made.reset();
  EXPECT_TRUE(watch.expired());

  // A copy (a worker's) never reads bytes lent to the original.
  const MemoryMailMsg fresh(MemoryMailMsg::LentBytes{*host});
  MemoryMailMsg copy(fresh);
  EXPECT_EQ(copy.Content(), *host);
  EXPECT_NE(copy.Content().data(), host->data());
  // A pending read fault hides the view, so the fault reaches the reader.
  copy.FailReads(1);
  EXPECT_FALSE(copy.ContentView());
}

// A content made from the bytes it replaces: those bytes, then a line more, in two pieces.
class AppendingSource final : public ContentSource {
 public:
  explicit AppendingSource(std::string_view from) : from_(from) {}
  bool WriteTo(const PieceWrite& write) const override {
    return write(from_) && write("-- \r\nadded\r\n");
  }

 private:
  std::string_view from_;
};

// A host that writes the content out itself takes a changed content as a source, made only as
// it is read: the object keeps the bytes the source reads (the host's own, when lent), and a
// copy (a worker's) never depends on bytes lent to the original.
TEST_P(MemoryMailMsgContent, DeferredContentIsMadeAsItIsReadFromTheBytesItReplaces) {
  auto host = std::make_shared<const std::string>("Subject: x\r\n\r\nbody\r\n");
  const std::string made = *host + "-- \r\nadded\r\n";
  const std::weak_ptr<const std::string> watch = host;
  std::optional<MemoryMailMsg> object;
  Make(object, host);
  MemoryMailMsg& msg = *object;
  const std::optional<std::string_view> original = msg.ContentView();
  ASSERT_TRUE(original);
  const auto source = std::make_shared<AppendingSource>(*original);

  // Only where the host asked, only in place of the content as it is, and a write fault
  // changes nothing.
  EXPECT_EQ(msg.DeferContent(source, *original), kENotImpl);
  msg.AcceptDeferredContent();
  const std::string elsewhere(*original);
  EXPECT_EQ(msg.DeferContent(source, elsewhere), kENotImpl);
  msg.FailWrites(1);
  EXPECT_EQ(msg.DeferContent(source, *original), kEFail);
  EXPECT_FALSE(msg.ContentDeferred());
  EXPECT_EQ(msg.Content(), *host);

  ASSERT_EQ(msg.DeferContent(source, *original), kSOk);
  EXPECT_TRUE(msg.ContentDeferred());
  if (GetParam() != Given::kLent) host.reset();
  if (GetParam() == Given::kShared) {
    EXPECT_FALSE(watch.expired());
  }

  std::string written;
  int pieces = 0;
  ASSERT_TRUE(msg.WriteContentTo([&](std::string_view piece) {
    written.append(piece);
    ++pieces;
    return true;
  }));
  EXPECT_EQ(written, made);
  EXPECT_EQ(pieces, 2);
  EXPECT_FALSE(msg.WriteContentTo([](std::string_view) { return false; }));

  MemoryMailMsg copy(msg);
  EXPECT_EQ(copy.ContentDeferred(), GetParam() != Given::kLent);
  ASSERT_EQ(copy.SettleContent(), kSOk);
  EXPECT_EQ(copy.Content(), made);

  // Any other read makes it; bytes handed out before stay as they were.
  uint32_t size = 0;
  ASSERT_EQ(msg.GetContentSize(&size), kSOk);
  EXPECT_EQ(size, made.size());
  EXPECT_FALSE(msg.ContentDeferred());
  EXPECT_EQ(msg.ContentView(), std::optional<std::string_view>(made));
  EXPECT_EQ(*original, "Subject: x\r\n\r\nbody\r\n");
  object.reset();
  EXPECT_EQ(copy.Content(), made);
}

INSTANTIATE_TEST_SUITE_P(Given, MemoryMailMsgContent,
                         testing::Values(Given::kCopied, Given::kShared, Given::kLent),
                         [](const testing::TestParamInfo<Given>& info) {
                           return std::string(info.param == Given::kCopied   ? "Copied"
                                              : info.param == Given::kShared ? "Shared"
                                                                             : "Lent");
                         });

TEST(MemoryMailMsg, InjectedFaultsFailTheNextCallsAndChangeNothing) {
  MemoryMailMsg msg("abcdef");
  std::array<uint8_t, 6> buffer{};
  uint32_t read = 0, written = 0;
  msg.FailReads(2, kEOutOfMemory);
  EXPECT_EQ(msg.ReadContent(0, buffer, &read), kEOutOfMemory);
  EXPECT_EQ(msg.ReadContent(0, buffer, &read), kEOutOfMemory);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(msg.ReadContent(0, buffer, &read), kSOk);
  EXPECT_EQ(read, 6u);

  msg.FailWrites(1);
  EXPECT_EQ(msg.WriteContent(0, Bytes("XY"), &written), kEFail);
  EXPECT_EQ(msg.Content(), "abcdef");
  EXPECT_EQ(msg.WriteContent(0, Bytes("XY"), &written), kSOk);
  EXPECT_EQ(msg.Content(), "XYcdef");
  // A take counts as a write: a failed one leaves the content and the bytes offered.
  msg.FailWrites(1);
  std::string offered = "taken whole";
  std::string_view taken;
  EXPECT_EQ(msg.TakeContent(offered, &taken), kEFail);
  EXPECT_EQ(offered, "taken whole");
  EXPECT_EQ(msg.Content(), "XYcdef");
  msg.FailWrites(1);
  const auto keeper = std::make_shared<const std::string>("adopted");
  EXPECT_EQ(msg.AdoptContent(keeper, *keeper), kEFail);
  EXPECT_EQ(msg.Content(), "XYcdef");

  msg.FailCommits(1);
  EXPECT_EQ(msg.Commit(), kEFail);
  EXPECT_EQ(msg.Commit(), kSOk);
  EXPECT_EQ(msg.Commits(), 1u);
}

TEST(MemoryMailMsg, NewRecipientListIsSwappedInWhole) {
  MemoryMailMsg msg;
  msg.RecipientList().AddSmtp("a@example.com");
  msg.RecipientList().AddSmtp("b@example.com");
  MailMsgRecipients* recipients = msg.Recipients();
  ASSERT_NE(recipients, nullptr);
  ASSERT_EQ(recipients->PutDWORD(1, kPropRecipientFlags, 0x40), kSOk);

  std::unique_ptr<MailMsgRecipientsAdd> list;
  ASSERT_EQ(recipients->AllocNewList(&list), kSOk);
  // Keep b with its flags, drop a, add c.
  const std::string_view keep[] = {"b@example.com"};
  const uint32_t smtp[] = {kPropRecipientAddressSmtp};
  ASSERT_EQ(list->AddPrimary(keep, smtp, nullptr, recipients, 1), kSOk);
  const std::string_view added[] = {"c@example.com"};
  uint32_t index = 0;
  ASSERT_EQ(list->AddPrimary(added, smtp, &index), kSOk);
  EXPECT_EQ(index, 1u);
  // Until WriteList the message keeps its old list.
  EXPECT_EQ(msg.RecipientList().Addresses(), (std::vector<std::string>{"a@example.com", "b@example.com"}));

  ASSERT_EQ(recipients->WriteList(*list), kSOk);
  EXPECT_EQ(msg.RecipientList().Addresses(), (std::vector<std::string>{"b@example.com", "c@example.com"}));
  uint32_t flags = 0;
  ASSERT_EQ(recipients->GetDWORD(0, kPropRecipientFlags, &flags), kSOk);
  EXPECT_EQ(flags, 0x40u);
  EXPECT_EQ(recipients->GetDWORD(1, kPropRecipientFlags, &flags), kMailMsgPropNotFound);
  std::array<char, 8> text{};
  EXPECT_EQ(recipients->GetStringA(5, kPropRecipientAddressSmtp, text), kEInvalidArg);

  // A list from another message is refused.
  MemoryMailMsg other;
  std::unique_ptr<MailMsgRecipientsAdd> foreign;
  ASSERT_EQ(other.Recipients()->AllocNewList(&foreign), kSOk);
  EXPECT_EQ(recipients->WriteList(*foreign), kEInvalidArg);
}

}  // namespace
}  // namespace drelm::platform::mailmsg
