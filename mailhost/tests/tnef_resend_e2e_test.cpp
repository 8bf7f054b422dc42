// The TNEF resend road through a private Postfix and drelm-milter with the engine sink ("Mail
// SMTP type" 0, the mail lock on): a TNEF message sent to two recipients is rewritten after
// categorisation, sent again through the reinjection listener and dropped; its copy comes back
// through the same milter, gets its envelope back and is delivered - once per recipient, to
// exactly the original envelope, with the disclaimer in its RTF body (the tnef tool and unrtf
// read it) and without the engine's resend data. With the listener down the message is still
// delivered, rewritten in place.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/registry/registry.h"
#include "engine/config/config_values.h"
#include "engine/tnefmsg/tests/winmail.h"
#include "mailhost/agent_standin_setup.h"
#include "mailhost/testing/mail_host_fixture.h"
#include "platform/registry/registry.h"
#include "platform/text/utf.h"
#include "standin_fixture.h"

namespace drelm::mailhost::testing {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

constexpr char kPhrase[] = "If you are not the intended recipient";
const std::set<std::string> kEnvelope = {"ann@y.test", "bo@y.test"};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using Delivery = CapturedDelivery;

class TnefResendE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char dir[] = "/tmp/drelm-tnef-resend-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    root_ = dir;
    ::setenv("DRELM_ROOT", root_.c_str(), 1);
    reg::RegUseStoreFile(reg::RegStore::kMachine, root_ / "var/lib/drelm/machine.db");
    const char* const domains[] = {"drelm.test"};
    ASSERT_EQ(AgentStandinWriteDefaultConfiguration(domains, 1), 0);
    for (const auto& [name, value] :
         std::map<std::u16string, uint32_t>{{u"Mail SMTP type", 0}, {u"Allow mutex", 2}})
      ASSERT_EQ(common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, engine::config::kLiveKey,
                                      name.c_str(), value),
                1);
    host_ = std::make_unique<MailHostFixture>("engine");
    ASSERT_TRUE(host_->Ok()) << "the private Postfix with drelm-milter did not start";
  }

  static void TearDownTestSuite() {
    if (host_) host_->keep = ::testing::Test::HasFailure();
    host_.reset();
    reg::RegUseStoreFile(reg::RegStore::kMachine, {});
    ::unsetenv("DRELM_ROOT");
    std::error_code ignored;
    if (!::testing::Test::HasFailure()) fs::remove_all(root_, ignored);
  }

  // UseListener - where the milter's engine sends its resends (read at each resend).
  static void UseListener(int port) {
    const std::u16string settings =
        engine::config::LiveKeyPath(engine::config::ConfigKey::kSettings);
    const std::u16string text = platform::text::W("127.0.0.1:" + std::to_string(port));
    ASSERT_EQ(common::RegWriteString(reg::HKEY_LOCAL_MACHINE, settings.c_str(),
                                     u"Reinjection listener", text.c_str()),
              1);
  }

  // Send - a TNEF message from the corpus, wrapped in MIME, to kEnvelope on the public port.
  static void Send(const std::string& token) {
    const fs::path file = root_ / (token + ".eml");
    std::ofstream(file, std::ios::binary)
        << "X-Join-Token: " << token << "\r\n"
        << engine::tnefmsg::testing::Winmail(
               engine::tnef::testing::ReadFileBytes(engine::tnef::testing::CorpusDir() + "/rtf.tnef"));
    std::string to;
    for (const std::string& address : kEnvelope) to += (to.empty() ? "" : ",") + address;
    ASSERT_EQ(CommandOutput("/usr/bin/python3 " +
                            Quoted(std::string(DRELM_SOURCE_DIR) + "/mailhost/milter/tests/send_mail.py") +
                            " " + std::to_string(host_->SmtpPort()) + " sender@drelm.test " + to +
                            " " + Quoted(file.string())),
              "250");
  }

  // Deliveries - every captured message holding token, waiting up to two minutes for the
  // first and then a little for any other.
  static std::vector<Delivery> Deliveries(const std::string& token) {
    return DeliveriesWith(host_->Dir() / "captured", token, std::chrono::minutes(2),
                          std::chrono::seconds(2));
  }

  // CheckDelivered - token's message arrived once per original recipient, nowhere else, with
  // the disclaimer in its TNEF RTF body and no resend data in its headers.
  static void CheckDelivered(const std::string& token) {
    const std::vector<Delivery> deliveries = Deliveries(token);
    ASSERT_FALSE(deliveries.empty()) << "not delivered; see " << host_->Dir() / "maillog";
    std::multiset<std::string> recipients;
    for (const Delivery& delivery : deliveries)
      recipients.insert(delivery.recipients.begin(), delivery.recipients.end());
    EXPECT_EQ(recipients, std::multiset<std::string>(kEnvelope.begin(), kEnvelope.end()));
    for (const Delivery& delivery : deliveries) {
      SCOPED_TRACE(delivery.file.string());
      const std::string& content = delivery.content;
      const std::string headers = content.substr(0, content.find("\r\n\r\n"));
      for (const char* leftover : {"X-Drelm-Resend-Tag", "Q-recipient", "Qrom:", "Qo:", "Qc:"})
        EXPECT_EQ(headers.find(leftover), std::string::npos) << leftover << " in\n" << headers;
      const fs::path tnef = root_ / (token + ".tnef");
      ASSERT_EQ(CommandOutput(
                    "/usr/bin/python3 -c 'import email, email.policy, sys\n"
                    "m = email.message_from_binary_file(open(sys.argv[1], \"rb\"), policy=email.policy.default)\n"
                    "p = [x for x in m.walk() if x.get_content_type() == \"application/ms-tnef\"]\n"
                    "open(sys.argv[2], \"wb\").write(p[0].get_payload(decode=True))\n"
                    "print(len(p))' " + Quoted(delivery.file.string()) + " " + Quoted(tnef.string()) +
                    " 2>&1"),
                "1");
      const fs::path bodies = root_ / (token + "-bodies");
      fs::remove_all(bodies);
      fs::create_directories(bodies);
      CommandOutput("tnef --overwrite -C " + Quoted(bodies.string()) + " -f " +
                    Quoted(tnef.string()) + " --save-body=body --body-pref=r");
      const std::string text =
          CommandOutput("unrtf --nopict --text " + Quoted((bodies / "body.rtf").string()) + " 2>&1");
      EXPECT_NE(text.find(kPhrase), std::string::npos) << text;
      // Once: the copy that came back was not rewritten a second time.
      EXPECT_EQ(text.find(kPhrase), text.rfind(kPhrase)) << text;
    }
  }

  static inline std::unique_ptr<MailHostFixture> host_;
  static inline fs::path root_;
};

TEST_F(TnefResendE2E, ARewrittenTnefMessageIsResentAndArrivesOncePerRecipient) {
  UseListener(host_->ReinjectPort());
  Send("tnef-resend-road");
  CheckDelivered("tnef-resend-road");
  // The road went through the listener: the copy was taken there and delivered from there.
  const std::string log = ReadAll(host_->Dir() / "maillog");
  EXPECT_NE(log.find("milter-discard"), std::string::npos) << "the message as received was not dropped";
}

TEST_F(TnefResendE2E, WithTheListenerDownTheMessageIsDeliveredRewrittenInPlace) {
  UseListener(FreePort());
  Send("tnef-resend-down");
  CheckDelivered("tnef-resend-down");
  UseListener(host_->ReinjectPort());
}

}  // namespace
}  // namespace drelm::mailhost::testing
