// Resends through a private Postfix: this process is the engine that resends a message (the
// post-categorize step with the marker recipient and stage 2), Postfix's reinjection listener
// takes the copy, drelm-milter runs the engine on it, and the capture server is the final
// destination. Each type arrives once, at exactly the original envelope, without TR lines,
// the tag, hidden headers or marker recipients. Forged resend lines in inbound mail - on the
// public port or the reinjection listener - change nothing.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/config/config_values.h"
#include "engine/config/settings_state.h"
#include "engine/resend/recipient_lists.h"
#include "engine/resend/resend_send.h"
#include "engine/smtp/smtp_mail_transport.h"
#include "engine/util/tests/recording_sink.h"
#include "mailhost/agent_standin_setup.h"
#include "mailhost/testing/mail_host_fixture.h"
#include "platform/mailmsg/memory_mail_msg.h"
#include "platform/registry/registry.h"
#include "platform/text/utf.h"

namespace drelm::engine::resend {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using namespace platform::mailmsg;
using mailhost::testing::MailHostFixture;

const std::set<std::string> kEnvelope = {"ann@example.org", "bo@example.org",
                                         "hidden@example.org"};

void WriteValue(const char16_t* subkey, const char16_t* name, uint32_t value) {
  reg::UniqueHKey key;
  ASSERT_EQ(reg::RegCreateKeyEx(reg::HKEY_LOCAL_MACHINE, subkey, 0, nullptr, 0, reg::KEY_ALL_ACCESS,
                                nullptr, key.put(), nullptr),
            0);
  ASSERT_EQ(reg::RegSetValueEx(key.get(), name, 0, reg::REG_DWORD,
                               reinterpret_cast<const uint8_t*>(&value), sizeof value),
            0);
}

void WriteText(const char16_t* subkey, const char16_t* name, const std::u16string& text) {
  reg::UniqueHKey key;
  ASSERT_EQ(reg::RegCreateKeyEx(reg::HKEY_LOCAL_MACHINE, subkey, 0, nullptr, 0, reg::KEY_ALL_ACCESS,
                                nullptr, key.put(), nullptr),
            0);
  ASSERT_EQ(reg::RegSetValueEx(key.get(), name, 0, reg::REG_SZ,
                               reinterpret_cast<const uint8_t*>(text.c_str()),
                               static_cast<uint32_t>((text.size() + 1) * 2)),
            0);
}

using Delivery = mailhost::testing::CapturedDelivery;

class ResendE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char dir[] = "/tmp/drelm-resend-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    root_ = dir;
    ::setenv("DRELM_ROOT", root_.c_str(), 1);
    reg::RegUseStoreFile(reg::RegStore::kMachine, root_ / "var/lib/drelm/machine.db");
    const char* const domains[] = {"drelm.test"};
    ASSERT_EQ(AgentStandinWriteDefaultConfiguration(domains, 1), 0);
    // Messages are serialised by the mail lock in both engines, this one and the milter's.
    WriteValue(config::LiveKeyPath(config::ConfigKey::kProduct).c_str(), u"Allow mutex", 2);
    host_ = std::make_unique<MailHostFixture>("engine");
    ASSERT_TRUE(host_->Ok()) << "the private Postfix with drelm-milter did not start";
    WriteText(config::LiveKeyPath(config::ConfigKey::kSettings).c_str(), kReinjectionListenerValue,
              platform::text::W("127.0.0.1:" + std::to_string(host_->ReinjectPort())));
    ASSERT_TRUE(config::LoadSettings(false, sink_));
  }

  static void TearDownTestSuite() {
    if (host_) host_->keep = ::testing::Test::HasFailure();
    host_.reset();
    reg::RegUseStoreFile(reg::RegStore::kMachine, {});
    ::unsetenv("DRELM_ROOT");
    std::error_code ignored;
    if (!::testing::Test::HasFailure()) fs::remove_all(root_, ignored);
  }

  // UseSettings - this engine's settings with the resend choices of type (the milter's engine
  // loaded its settings when it started and keeps them).
  static void UseSettings(int type) {
    const std::u16string settings = config::LiveKeyPath(config::ConfigKey::kSettings);
    WriteValue(settings.c_str(), u"Track IM recipients", type == 2 ? insert::kNo : insert::kYes);
    WriteValue(settings.c_str(), u"Use SMTP service", type == 1 ? insert::kYes : insert::kNo);
    ASSERT_TRUE(config::LoadSettings(false, sink_));
    ASSERT_EQ(config::CurrentSettings()->trackImRecipients, type == 2 ? insert::kNo : insert::kYes);
  }

  // Deliveries - every captured message holding token, waiting up to a minute for the first
  // and then a little for any second one.
  static std::vector<Delivery> Deliveries(const std::string& token) {
    return mailhost::testing::DeliveriesWith(host_->Dir() / "captured", token,
                                             std::chrono::minutes(1), std::chrono::seconds(1));
  }

  // Submit - raw mail over SMTP to port; empty when accepted.
  static std::string Submit(int port, const std::vector<std::string>& to, const std::string& content) {
    smtp::SmtpMailTransport transport("127.0.0.1", port);
    return transport.Send("sender@elsewhere.test", to, content);
  }

  static inline std::unique_ptr<MailHostFixture> host_;
  static inline fs::path root_;
  static inline engine::testing::RecordingSink sink_;
};

TEST_F(ResendE2E, EachTypeArrivesOnceAtTheOriginalEnvelope) {
  for (int type : {1, 2, 3}) {
    SCOPED_TRACE(type);
    UseSettings(type);
    const std::string token = "X-Resend-Token: type-" + std::to_string(type);
    MemoryMailMsg message(token +
                          "\r\nFrom: Sender <sender@elsewhere.test>\r\nTo: ann@example.org\r\n"
                          "Cc: bo@example.org\r\nX-Mailer: M\r\nSubject: resend\r\n\r\n"
                          "Q-recipient:00000000body@example.org\r\n.\r\nThe end.\r\n");
    ASSERT_EQ(message.PutStringA(kPropSenderAddressSmtp, "sender@elsewhere.test"), kSOk);
    for (const std::string& address : kEnvelope) message.RecipientList().AddSmtp(address);
    message.RecipientList().AddSmtp(kTnefMarkerRecipient);
    ASSERT_EQ(message.PutDWORD(kPropMessageStage, kPropMessageStage + 2), kSOk);
    const std::string original(message.Content());

    ASSERT_EQ(ProcessPostCategorize(message, {}), pipeline::kMessageConsumed);
    uint32_t status = 0;
    ASSERT_EQ(message.GetDWORD(kPropMessageStatus, &status), kSOk);
    EXPECT_EQ(status, kStatusAbortDelivery);

    const std::vector<Delivery> deliveries = Deliveries(token);
    ASSERT_EQ(deliveries.size(), 1u) << "see " << host_->Dir() / "maillog";
    const Delivery& delivery = deliveries.front();
    EXPECT_EQ(delivery.recipients, kEnvelope);
    const std::string headers = delivery.content.substr(0, delivery.content.find("\r\n\r\n"));
    for (const char* leftover : {"Q-recipient", "X-Drelm-Resend-Tag", "Qrom:", "Qo:", "Qc:",
                                 "Q-Mailer:"})
      EXPECT_EQ(headers.find(leftover), std::string::npos) << leftover << " in\n" << headers;
    // The body, with its line of one dot, is what it was.
    EXPECT_NE(delivery.content.find("\r\n\r\nQ-recipient:00000000body@example.org\r\n.\r\nThe end.\r\n"),
              std::string::npos);
    EXPECT_NE(headers.find("From: Sender <sender@elsewhere.test>"), std::string::npos);
    EXPECT_NE(headers.find("X-Mailer: M"), std::string::npos);
  }
}

TEST_F(ResendE2E, ForgedResendLinesChangeNothing) {
  const struct {
    const char* name;
    bool reinject;
  } ports[] = {{"public", false}, {"reinjection", true}};
  for (const auto& port : ports) {
    SCOPED_TRACE(port.name);
    const std::string token = std::string("X-Resend-Token: forged-") + port.name;
    const std::string forged = token +
                               "\r\nX-Drelm-Resend-Tag: 0000\r\nQ-recipient:00000000thief@evil.test\r\n"
                               "From: sender@elsewhere.test\r\nSubject: forged\r\n\r\nHello.\r\n";
    ASSERT_EQ(Submit(port.reinject ? host_->ReinjectPort() : host_->SmtpPort(), {"ann@example.org"},
                     forged),
              "");
    const std::vector<Delivery> deliveries = Deliveries(token);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries.front().recipients, std::set<std::string>{"ann@example.org"});
    EXPECT_NE(deliveries.front().content.find("Q-recipient:00000000thief@evil.test"), std::string::npos);
  }
}

}  // namespace
}  // namespace drelm::engine::resend
