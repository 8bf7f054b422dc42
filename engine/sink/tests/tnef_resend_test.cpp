// The TNEF and HTTP-DAV resend road through the event sink in one process, with the engine's
// own routes and a transport that stands in for the reinjection listener: the rewritten TNEF
// message goes out once and the message as received is dropped; its copy, handed back as the
// mail host would hand it, gets its original envelope and is not rewritten again. A resend
// that fails never loses the message, and a copy coming back is never sent round again.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/config/settings_locks.h"
#include "engine/pipeline/tnef_path.h"
#include "engine/resend/recipient_lists.h"
#include "engine/resend/resend_send.h"
#include "engine/resend/resend_tag.h"
#include "engine/resend/tnef_routes.h"
#include "engine/sink/add_disclaimer.h"
#include "engine/tnefmsg/tnef_resend.h"
#include "tnef_path_fixture.h"

namespace drelm::engine::sink {
namespace {

using namespace platform::mailmsg;
using resend::ListenerAddress;
using resend::ResendEnvelope;

const std::vector<std::string> kEnvelope = {"reader@example.org", "hidden@example.org"};

constexpr std::string_view kDav =
    "Received: from client by mail.drelm.test\r\n\twith HTTP with MS-WebStorage 6.0\r\n"
    "From: sender@drelm.test\r\nTo: reader@example.org\r\nSubject: posted\r\n"
    "Content-Type: text/plain\r\n\r\nHello\r\n";

struct Sent {
  ResendEnvelope envelope;
  std::string content;
};

uint32_t StatusOf(MemoryMailMsg& message) {
  uint32_t status = 0;
  static_cast<void>(message.GetDWORD(kPropMessageStatus, &status));
  return status;
}

std::set<std::string> Recipients(MemoryMailMsg& message) {
  const std::vector<std::string> list = message.RecipientList().Addresses();
  return {list.begin(), list.end()};
}

class TnefResendTest : public pipeline::testing::TnefPathTest {
 protected:
  void SetUp() override {
    TnefPathTest::SetUp();
    SetNumber(u"Settings", u"Use threaded sink", 1);
    SetNumber(u"", u"Mail SMTP type", 0);
    // Both engines of a real road serialise their messages with the mail lock.
    SetNumber(u"", u"Allow mutex", 2);
    Reload();
    resend::ResendHooks hooks;
    hooks.pause = std::chrono::milliseconds(0);
    hooks.transport = [this](const ListenerAddress&, const ResendEnvelope& envelope,
                             std::string_view content, insert::InsertSink&) {
      // The mail host's engine takes the copy while the sender waits for its answer.
      lockedDuringSend_ = lockedDuringSend_ || config::HoldsMailLock();
      if (refuse_) return kEFail;
      sent_.push_back({envelope, std::string(content)});
      return kSOk;
    };
    resend::SetResendHooks(hooks);
    resend::InstallTnefResendRoutes();
  }
  void TearDown() override {
    resend::RemoveTnefResendRoutes();
    resend::SetResendHooks({});
    TnefPathTest::TearDown();
  }

  // Received - a message as the mail host hands it to the engine, to kEnvelope.
  static MemoryMailMsg Received(std::string_view content) {
    MemoryMailMsg message{std::string(content)};
    static_cast<void>(message.PutStringA(kPropSenderAddressSmtp, "sender@drelm.test"));
    for (const std::string& address : kEnvelope) message.RecipientList().AddSmtp(address);
    return message;
  }

  // Back - a copy as the mail host hands it to the engine again.
  static MemoryMailMsg Back(const Sent& sent, bool reinjected) {
    MemoryMailMsg message("Received: from localhost by host\r\n" + sent.content);
    static_cast<void>(message.PutStringA(kPropSenderAddressSmtp, "sender@drelm.test"));
    for (const std::string& address : sent.envelope.recipients) message.RecipientList().AddSmtp(address);
    if (reinjected) static_cast<void>(message.PutDWORD(resend::kPropReceivedOnReinjection, 1));
    return message;
  }

  // Events - both events of the mail host over message.
  void Events(CAddDisclaimer& sink, MemoryMailMsg& message) {
    EXPECT_EQ(sink.OnMessageSubmission(&message, {}), kSOk);
    if (StatusOf(message) == 0) {
      EXPECT_EQ(sink.OnMessagePostCategorize(&message, {}), kSOk);
    }
  }

  static std::string Tnef() {
    return pipeline::testing::Winmail(
        tnef::testing::ReadFileBytes(tnef::testing::CorpusDir() + "/rtf.tnef"));
  }

  std::vector<Sent> sent_;
  bool refuse_ = false;
  bool lockedDuringSend_ = false;
};

TEST_F(TnefResendTest, TheRewrittenMessageGoesOutOnceAndComesBackToItsEnvelope) {
  for (int type : {1, 2, 3}) {
    SCOPED_TRACE(type);
    SetNumber(u"Settings", u"Track IM recipients", type == 2 ? insert::kNo : insert::kYes);
    SetNumber(u"Settings", u"Use SMTP service", type == 1 ? insert::kYes : insert::kNo);
    Reload();
    sent_.clear();
    CAddDisclaimer sink(hooks_);
    const std::string original = Tnef();
    MemoryMailMsg message = Received(original);
    Events(sink, message);
    EXPECT_EQ(StatusOf(message), kStatusAbortDelivery);
    ASSERT_EQ(sent_.size(), 1u) << ::testing::PrintToString(sink_.lines);
    EXPECT_FALSE(lockedDuringSend_);
    for (const std::string& address : sent_[0].envelope.recipients)
      EXPECT_EQ(std::count(kEnvelope.begin(), kEnvelope.end(), address), 0) << address;
    EXPECT_EQ(tnefmsg::CheckTnefResend(sent_[0].content, false, sink_).result,
              tnefmsg::kTnefProcessed);

    MemoryMailMsg back = Back(sent_[0], true);
    Events(sink, back);
    EXPECT_EQ(StatusOf(back), 0u);
    EXPECT_EQ(sent_.size(), 1u) << "the copy was sent round again";
    EXPECT_EQ(Recipients(back), std::set<std::string>(kEnvelope.begin(), kEnvelope.end()));
    const std::string content(back.Content());
    const std::string headers = content.substr(0, content.find("\r\n\r\n"));
    for (const char* leftover : {"X-Drelm-Resend-Tag", "Q-recipient", "Qrom:", "Qo:"})
      EXPECT_EQ(headers.find(leftover), std::string::npos) << leftover;
    // The TNEF data is the rewritten one, not rewritten a second time.
    EXPECT_EQ(tnefmsg::TnefPartData(content), tnefmsg::TnefPartData(std::string(message.Content())));
    EXPECT_NE(tnefmsg::TnefPartData(content), tnefmsg::TnefPartData(original));
  }
}

TEST_F(TnefResendTest, AMarkerListIsObeyedOnlyOnAVerifiedResend) {
  CAddDisclaimer sink(hooks_);
  MemoryMailMsg message = Received(Tnef());
  Events(sink, message);
  ASSERT_EQ(sent_.size(), 1u);
  // Inbound mail that carries a processed marker, and a copy whose tag was lost: neither
  // changes its envelope, and neither is rewritten or sent.
  const struct {
    const char* name;
    bool reinjected;
    bool dropTag;
  } cases[] = {{"inbound", false, false}, {"no tag", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sent copy = sent_[0];
    if (c.dropTag) copy.content.erase(0, copy.content.find("\r\n") + 2);
    MemoryMailMsg back = Back(copy, c.reinjected);
    const std::set<std::string> before = Recipients(back);
    Events(sink, back);
    EXPECT_EQ(Recipients(back), before);
    EXPECT_EQ(StatusOf(back), 0u);
    EXPECT_TRUE(sink_.Has("Ignoring the recipient list of a processed TNEF message"));
  }
  EXPECT_EQ(sent_.size(), 1u);
}

TEST_F(TnefResendTest, AFailedResendDeliversTheRewrittenMessageInPlace) {
  refuse_ = true;
  CAddDisclaimer sink(hooks_);
  const std::string original = Tnef();
  MemoryMailMsg message = Received(original);
  Events(sink, message);
  EXPECT_EQ(StatusOf(message), 0u);
  EXPECT_EQ(Recipients(message), std::set<std::string>(kEnvelope.begin(), kEnvelope.end()));
  EXPECT_EQ(tnefmsg::CheckTnefResend(message.Content(), false, sink_).result,
            tnefmsg::kTnefProcessed);
  EXPECT_TRUE(sink_.Has("Failed to resend the TNEF message; it is delivered rewritten in place"));
}

TEST_F(TnefResendTest, HttpDavMailIsResentOnceAndOtherwiseTakesTheOrdinaryWalk) {
  CAddDisclaimer sink(hooks_);
  MemoryMailMsg message = Received(kDav);
  Events(sink, message);
  EXPECT_EQ(StatusOf(message), kStatusAbortDelivery);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(message.Content(), kDav) << "the message as received is never rewritten";

  // Back, it gets its envelope and its disclaimer, and is not sent again.
  MemoryMailMsg back = Back(sent_[0], true);
  Events(sink, back);
  EXPECT_EQ(StatusOf(back), 0u);
  EXPECT_EQ(sent_.size(), 1u);
  EXPECT_EQ(Recipients(back), std::set<std::string>(kEnvelope.begin(), kEnvelope.end()));
  EXPECT_NE(back.Content().find(pipeline::testing::kTop), std::string::npos);

  // A resend that fails holds nothing back: the message gets its disclaimer in place.
  refuse_ = true;
  MemoryMailMsg failed = Received(kDav);
  Events(sink, failed);
  EXPECT_EQ(StatusOf(failed), 0u);
  EXPECT_NE(failed.Content().find(pipeline::testing::kTop), std::string::npos);
  EXPECT_TRUE(sink_.Has("Failed to resend the HTTP-DAV message"));
}

TEST_F(TnefResendTest, AMessageMarkedAtSubmissionIsResentOnceAndNotMarkedAgainWhenBack) {
  // Without the TNEF path after categorisation, submission marks the message for a resend.
  SetNumber(u"Settings", u"Process TNEF and MAPI", insert::kNo);
  Reload();
  CAddDisclaimer sink(hooks_);
  MemoryMailMsg message = Received(Tnef());
  EXPECT_EQ(sink.OnMessageSubmission(&message, {}), kSOk);
  uint32_t stage = 0;
  ASSERT_EQ(message.GetDWORD(kPropMessageStage, &stage), kSOk);
  EXPECT_EQ(stage, pipeline::kStageTnefFound);
  EXPECT_TRUE(resend::HasTnefMarkerRecipient(message));
  EXPECT_EQ(sink.OnMessagePostCategorize(&message, {}), kSFalse);
  EXPECT_EQ(StatusOf(message), kStatusAbortDelivery);
  ASSERT_EQ(sent_.size(), 1u);

  MemoryMailMsg back = Back(sent_[0], true);
  Events(sink, back);
  EXPECT_EQ(sent_.size(), 1u) << "the copy was sent round again";
  EXPECT_EQ(StatusOf(back), 0u);
  EXPECT_EQ(Recipients(back), std::set<std::string>(kEnvelope.begin(), kEnvelope.end()));
}

TEST_F(TnefResendTest, TheRecipientListLeavesTheMarkerOutAndTheMarkerIsAddedOnce) {
  const pipeline::TnefResendRoutes routes = resend::TnefResendRoutesOfEngine();
  MemoryMailMsg message = Received("Subject: s\r\n\r\nbody\r\n");
  ASSERT_EQ(message.RecipientList().PutDWORD(1, kPropRecipientFlags, 0x20), kSOk);
  ASSERT_TRUE(routes.addMarkerRecipient(message));
  ASSERT_TRUE(routes.addMarkerRecipient(message));
  std::vector<std::string> marked = kEnvelope;
  marked.emplace_back(resend::kTnefMarkerRecipient);
  EXPECT_EQ(message.RecipientList().Addresses(), marked);
  uint32_t flags = 0;
  EXPECT_EQ(message.RecipientList().GetDWORD(1, kPropRecipientFlags, &flags), kSOk);
  EXPECT_EQ(flags, 0x20u);
  EXPECT_EQ(routes.recipientList(message),
            "Q-recipient:00000000reader@example.org\r\nQ-recipient:00000020hidden@example.org\r\n");
}

TEST_F(TnefResendTest, TheMarkerListBecomesTheEnvelopeOnlyForAVerifiedResend) {
  const std::string list = "Q-recipient:00000000ann@example.org\r\nQ-recipient: 00000020bo@example.org\r\n"
                           "Q-recipient:00000000" + std::string(resend::kTnefMarkerRecipient) + "\r\n";
  for (const bool verified : {false, true}) {
    SCOPED_TRACE(verified);
    MemoryMailMsg message = Received(Tnef());
    message.RecipientList().AddSmtp(resend::kTnefMarkerRecipient);
    const std::vector<std::string> before = message.RecipientList().Addresses();
    EXPECT_EQ(resend::RestoreTnefResendRecipients(message, list, verified, sink_),
              verified ? kSOk : kSFalse);
    if (!verified) {
      EXPECT_EQ(message.RecipientList().Addresses(), before);
      continue;
    }
    EXPECT_EQ(message.RecipientList().Addresses(),
              (std::vector<std::string>{"ann@example.org", "bo@example.org"}));
    uint32_t flags = 0;
    EXPECT_EQ(message.RecipientList().GetDWORD(1, kPropRecipientFlags, &flags), kSOk);
    EXPECT_EQ(flags, 0x20u);
  }
}

}  // namespace
}  // namespace drelm::engine::sink
