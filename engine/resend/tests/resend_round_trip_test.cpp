// Resends in one process: each type's copy, taken from the transport, comes back as a new
// message and gets exactly the original envelope - but only off the reinjection listener and
// with this installation's tag. The post-categorize step drops a message only once its copy
// was taken.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/config/config_values.h"
#include "engine/config/settings_state.h"
#include "engine/resend/recipient_lists.h"
#include "engine/resend/resend_check.h"
#include "engine/resend/resend_send.h"
#include "engine/resend/resend_tag.h"
#include "pipeline_fixture.h"
#include "platform/registry/registry.h"

namespace drelm::engine::resend {
namespace {

using namespace platform::mailmsg;
namespace reg = platform::registry;

// The headers name only ann and bo, so the third recipient can come back only from the tracked
// recipients. The body opens with a TR line to show that the search ends with the header block.
constexpr char kOriginal[] =
    "From: Sender <sender@elsewhere.test>\r\nTo: ann@example.org\r\nCc: bo@example.org\r\n"
    "X-Mailer: M\r\nSubject: round trip\r\n\r\nQ-recipient:00000000body@not.a.recipient\r\n";
// Compared as a list, so a restored envelope must match in order and number too.
const std::vector<std::string> kEnvelope = {"ann@example.org", "bo@example.org",
                                            "hidden@example.org"};

// Sent - what the transport was given.
struct Sent {
  ResendEnvelope envelope;
  std::string content;
};

// Replaces the SMTP transport with a hook that records each copy, so a test can alter the copy and
// feed it to CheckResendHeaders itself. The hook and the tests share sent_, tries_ and refuse_.
class ResendRoundTrip : public pipeline::testing::PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    ResendHooks hooks;
    // A refused resend is tried ten times; without a pause those tries cost no waiting.
    hooks.pause = std::chrono::milliseconds(0);
    hooks.transport = [this](const ListenerAddress&, const ResendEnvelope& envelope,
                             std::string_view content, insert::InsertSink&) {
      // Counted ahead of the refusal, so failed tries show in tries_ as well.
      ++tries_;
      if (refuse_) return kEFail;
      // The view owns no text, so the content is copied to outlive the call.
      sent_.push_back({envelope, std::string(content)});
      return kSOk;
    };
    SetResendHooks(hooks);
  }
  void TearDown() override {
    // The installed hook captures this fixture, so it must be gone before the fixture is
    // destroyed.
    SetResendHooks({});
    PipelineTest::TearDown();
  }

  // Original - the message as received, with its envelope.
  static MemoryMailMsg Original() {
    MemoryMailMsg message(kOriginal);
    static_cast<void>(message.PutStringA(kPropSenderAddressSmtp, "sender@elsewhere.test"));
    for (const std::string& address : kEnvelope) message.RecipientList().AddSmtp(address);
    return message;
  }

  // Back - the copy as the mail host hands it to the engine again.
  static MemoryMailMsg Back(const Sent& sent, bool reinjected) {
    // The new Received line pushes the tag header off the first line, so the check has to search
    // for it. The recipients are those of the resend's envelope, not the original ones.
    MemoryMailMsg message("Received: from localhost by host\r\n" + sent.content);
    for (const std::string& address : sent.envelope.recipients) message.RecipientList().AddSmtp(address);
    if (reinjected) static_cast<void>(message.PutDWORD(kPropReceivedOnReinjection, 1));
    return message;
  }

  // Settings - the engine's settings for a resend of type.
  static config::EngineSettings Settings(int type) {
    // Type 1 is tracking with the SMTP service, type 2 is no tracking, and type 3 is tracking
    // without the SMTP service.
    config::EngineSettings settings;
    settings.trackImRecipients = type == 2 ? insert::kNo : insert::kYes;
    settings.useSmtpService = type == 1 ? insert::kYes : insert::kNo;
    return settings;
  }

  // Resend - one copy of the original of type.
  Sent Resend(int type) {
    MemoryMailMsg original = Original();
    const config::EngineSettings settings = Settings(type);
    const bool sent = type == 1 ? ResendMessage(original, settings, sink_)
                                : ResendImMessage(original, settings, sink_);
    EXPECT_TRUE(sent);
    EXPECT_EQ(original.Content(), kOriginal) << "the message as received is never rewritten";
    // A failed EXPECT does not stop the test, so an empty Sent guards against calling back() on an
    // empty list.
    return sent_.empty() ? Sent{} : sent_.back();
  }

  std::vector<Sent> sent_;
  int tries_ = 0;
  bool refuse_ = false;
};

TEST_F(ResendRoundTrip, EachTypeComesBackWithTheOriginalEnvelopeAndNothingElse) {
  for (int type : {1, 2, 3}) {
    SCOPED_TRACE(type);
    const Sent sent = Resend(type);
    // With no real recipient in the copy's envelope, the addresses found after the check can only
    // have been restored by it.
    for (const std::string& address : sent.envelope.recipients)
      EXPECT_EQ(std::find(kEnvelope.begin(), kEnvelope.end(), address), kEnvelope.end())
          << "a real recipient in the resend's envelope: " << address;
    MemoryMailMsg back = Back(sent, true);
    bool found = false;
    ASSERT_EQ(CheckResendHeaders(back, &found, Settings(type), sink_), kSOk);
    EXPECT_TRUE(found);
    EXPECT_EQ(back.RecipientList().Addresses(), kEnvelope);
    const std::string content(back.Content());
    EXPECT_EQ(content.find("X-Drelm-Resend-Tag"), std::string::npos);
    // Only the header block is searched for TR lines, because the body holds one on purpose.
    const std::string headers = content.substr(0, content.find("\r\n\r\n"));
    EXPECT_EQ(headers.find("Q-recipient"), std::string::npos) << content;
    EXPECT_EQ(headers.find("Qrom:"), std::string::npos) << content;
    // The body is what it was.
    EXPECT_NE(content.find("\r\n\r\nQ-recipient:00000000body@not.a.recipient\r\n"), std::string::npos);
    EXPECT_NE(content.find("From: Sender <sender@elsewhere.test>"), std::string::npos);
  }
}

TEST_F(ResendRoundTrip, ResendDataIsIgnoredWithoutTheListenerOrAValidTag) {
  struct Case {
    const char* name;
    bool reinjected;
    bool dropTag;
    bool newKey;
  };
  // Each row breaks one condition and leaves the others intact: the first keeps a valid tag and
  // lacks just the listener's mark.
  const Case cases[] = {
      {"inbound mail (forged)", false, false, false},
      {"no tag", true, true, false},
      {"tag of another key", true, false, true},
  };
  for (int type : {1, 3}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(type) + " " + c.name);
      Sent sent = Resend(type);
      // The tag header is the first line of the copy, so erasing through the first CR LF (the + 2)
      // removes exactly that header.
      if (c.dropTag) sent.content.erase(0, sent.content.find("\r\n") + 2);
      if (c.newKey) {
        // The copy is already tagged by now. With the file gone, the next use of the key makes a
        // new random one, under which the old tag no longer matches.
        ASSERT_TRUE(std::filesystem::remove(ResendKeyFile()));
      }
      MemoryMailMsg back = Back(sent, c.reinjected);
      const std::string before(back.Content());
      const std::vector<std::string> recipients = back.RecipientList().Addresses();
      // Starts as true so that the check has to clear it itself.
      bool found = true;
      EXPECT_EQ(CheckResendHeaders(back, &found, Settings(type), sink_), kSFalse);
      EXPECT_FALSE(found);
      EXPECT_EQ(back.Content(), before);
      EXPECT_EQ(back.RecipientList().Addresses(), recipients);
      EXPECT_TRUE(sink_.Has("Ignoring resend recipients"));
    }
  }
}

// The key is readable by the engine's account alone, apart from the store that group drelm
// reads; a key file or folder that others may read is not trusted, so no resend is made.
TEST_F(ResendRoundTrip, TheKeyIsTheEngineAccountsAlone) {
  (void)Resend(1);
  const std::filesystem::path key = ResendKeyFile();
  // Two levels up from resend.key, past the folder "private", is the folder of the machine store.
  EXPECT_EQ(key.parent_path().parent_path(), reg::RegStorePath(reg::RegStore::kMachine).parent_path());
  struct ::stat st{};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat(key.parent_path().c_str(), &st), 0);
  // The mask 07777 also covers the set-group-id bit, which a new folder can inherit from its
  // parent and PrivateFolder clears with chmod.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  const struct {
    const char* name;
    std::filesystem::path path;
    unsigned mode;
  } opened[] = {{"key readable by the group", key, 0640}, {"folder open to the group", key.parent_path(), 0750}};
  for (const auto& c : opened) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::stat(c.path.c_str(), &st), 0);
    // The mode is put back after each row; otherwise the folder row would already fail because of
    // the key file.
    const unsigned before = st.st_mode & 07777;
    ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
    MemoryMailMsg original = Original();
    sent_.clear();
    // A refused key file is not replaced either: link() fails on the existing name, and the second
    // read refuses the file again.
    EXPECT_FALSE(ResendMessage(original, Settings(1), sink_));
    EXPECT_TRUE(sent_.empty());
    ASSERT_EQ(::chmod(c.path.c_str(), before), 0);
  }
}

TEST_F(ResendRoundTrip, ForgedLinesInInboundMailChangeNothing) {
  const std::string forged =
      "From: x@y.z\r\nQ-recipient:00000000thief@evil.test\r\nX-Drelm-Resend-Tag: 00\r\n"
      "Subject: s\r\n\r\nbody\r\n";
  // Without the mark the lines are ignored whatever the tag says; with it, the two-digit tag
  // cannot equal one of 64 digits.
  for (bool reinjected : {false, true}) {
    MemoryMailMsg message(forged);
    message.RecipientList().AddSmtp("ann@example.org");
    if (reinjected) static_cast<void>(message.PutDWORD(kPropReceivedOnReinjection, 1));
    bool found = true;
    EXPECT_EQ(CheckResendHeaders(message, &found, Settings(1), sink_), kSFalse);
    EXPECT_FALSE(found);
    // The forged lines stay in the message as ordinary headers instead of being stripped.
    EXPECT_EQ(message.Content(), forged);
    EXPECT_EQ(message.RecipientList().Addresses(), std::vector<std::string>{"ann@example.org"});
  }
}

TEST_F(ResendRoundTrip, PostCategorizeDropsTheMessageOnlyAfterItsCopyWasTaken) {
  struct Case {
    const char* name;
    bool marker;
    bool stage2;
    bool refuse;
    uint32_t status;  // 0: none set
    uint32_t result;
    std::vector<std::string> recipients;
  };
  // A message the step consumes keeps its marker recipient, while one that passes on with the
  // marker but no stage has lost it, so that row expects the plain envelope.
  const std::vector<std::string> withMarker = [] {
    std::vector<std::string> list = kEnvelope;
    list.emplace_back(kTnefMarkerRecipient);
    return list;
  }();
  const Case cases[] = {
      {"sent", true, true, false, kStatusAbortDelivery, 1, withMarker},
      {"not sent", true, true, true, kStatusBadMail, 1, withMarker},
      {"marker without stage", true, false, false, 0, 0, kEnvelope},
      {"stage without marker", false, true, false, 0, 0, kEnvelope},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one fixture, so captured copies, the try count and the refusal are set afresh
    // for each.
    sent_.clear();
    tries_ = 0;
    refuse_ = c.refuse;
    MemoryMailMsg message = Original();
    if (c.marker) message.RecipientList().AddSmtp(kTnefMarkerRecipient);
    // The stage is stored as the property's own id plus the stage number, here 2.
    if (c.stage2) static_cast<void>(message.PutDWORD(kPropMessageStage, kPropMessageStage + 2));
    EXPECT_EQ(ProcessPostCategorize(message, hooks_), c.result);
    // Stays 0 when the property was never set, which is what a 0 in the table stands for.
    uint32_t status = 0;
    static_cast<void>(message.GetDWORD(kPropMessageStatus, &status));
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(message.RecipientList().Addresses(), c.recipients);
    // A refusing transport is tried 10 times before the message is given up as bad mail; an
    // accepted copy takes 1 try, and a row lacking marker or stage takes none.
    EXPECT_EQ(tries_, c.refuse ? 10 : (c.marker && c.stage2 ? 1 : 0));
  }
  // The copy's envelope has no marker recipient.
  refuse_ = false;
  MemoryMailMsg message = Original();
  message.RecipientList().AddSmtp(kTnefMarkerRecipient);
  static_cast<void>(message.PutDWORD(kPropMessageStage, kPropMessageStage + 2));
  ASSERT_EQ(ProcessPostCategorize(message, hooks_), 1u);
  MemoryMailMsg back = Back(sent_.back(), true);
  bool found = false;
  ASSERT_EQ(CheckResendHeaders(back, &found, Settings(3), sink_), kSOk);
  // A tracked marker would show up here as a fourth address.
  EXPECT_EQ(back.RecipientList().Addresses(), kEnvelope);
}

TEST_F(ResendRoundTrip, ListenerAddressComesFromTheStore) {
  // Nothing is stored yet, so this is the default port.
  EXPECT_EQ(ReadReinjectionListener(sink_).port, 10025);
  SetText(u"Settings", kReinjectionListenerValue, u"127.0.0.2:2525");
  const ListenerAddress address = ReadReinjectionListener(sink_);
  EXPECT_EQ(address.host, "127.0.0.2");
  EXPECT_EQ(address.port, 2525);
  SetText(u"Settings", kReinjectionListenerValue, u"no port");
  // A value without a port falls back to the default instead of keeping the 2525 read before.
  EXPECT_EQ(ReadReinjectionListener(sink_).port, 10025);
}

}  // namespace
}  // namespace drelm::engine::resend
