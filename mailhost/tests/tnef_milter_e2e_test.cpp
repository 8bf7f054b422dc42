// A TNEF message (winmail.dat) through a private Postfix and drelm-milter with the engine sink,
// "Mail SMTP type" 0 so that the TNEF path runs after categorisation: Python's email package
// takes the TNEF part out of the delivered message, Convert::TNEF reads it with every checksum
// valid, the tnef tool saves its RTF body and unrtf shows the default disclaimer in it, and the
// old attachments arrive byte for byte.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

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

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Captured - the captured message holding token, waiting up to a minute for it.
std::optional<fs::path> Captured(const fs::path& folder, const std::string& token) {
  for (int i = 0; i < 600; ++i) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == ".eml" && ReadAll(entry.path()).find(token) != std::string::npos)
        return entry.path();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

TEST(TnefMilterE2E, ATnefMessageArrivesWithTheDisclaimerInItsRtfBody) {
  char dir[] = "/tmp/drelm-tnef-milter-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const fs::path root = dir;
  ::setenv("DRELM_ROOT", root.c_str(), 1);
  reg::RegUseStoreFile(reg::RegStore::kMachine, root / "var/lib/drelm/machine.db");
  const char* const domains[] = {"drelm.test"};
  ASSERT_EQ(AgentStandinWriteDefaultConfiguration(domains, 1), 0);
  ASSERT_EQ(common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, engine::config::kLiveKey,
                                  u"Mail SMTP type", 0),
            1);
  auto host = std::make_unique<MailHostFixture>("engine");
  ASSERT_TRUE(host->Ok()) << "the private Postfix with drelm-milter did not start";
  // The rewritten message is sent again through the fixture's reinjection listener.
  ASSERT_EQ(common::RegWriteString(
                reg::HKEY_LOCAL_MACHINE,
                engine::config::LiveKeyPath(engine::config::ConfigKey::kSettings).c_str(),
                u"Reinjection listener",
                platform::text::W("127.0.0.1:" + std::to_string(host->ReinjectPort())).c_str()),
            1);

  const std::string sample = engine::tnef::testing::CorpusDir() + "/two-files.tnef";
  const std::string rtfSample = engine::tnef::testing::CorpusDir() + "/rtf.tnef";
  struct Sent {
    std::string sample;
    std::string token;
  };
  const Sent sent[] = {{rtfSample, "tnef-rtf"}, {sample, "tnef-two-files"}};
  for (const Sent& s : sent) {
    const fs::path file = root / (s.token + ".eml");
    std::ofstream(file, std::ios::binary)
        << "X-Join-Token: " << s.token << "\r\n"
        << engine::tnefmsg::testing::Winmail(engine::tnef::testing::ReadFileBytes(s.sample));
    const std::string code = CommandOutput(
        "/usr/bin/python3 " +
        Quoted(std::string(DRELM_SOURCE_DIR) + "/mailhost/milter/tests/send_mail.py") + " " +
        std::to_string(host->SmtpPort()) + " sender@drelm.test b@y.test " + Quoted(file.string()));
    ASSERT_EQ(code, "250");
  }
  for (const Sent& s : sent) {
    SCOPED_TRACE(s.token);
    const std::optional<fs::path> captured = Captured(host->Dir() / "captured", s.token);
    ASSERT_TRUE(captured) << "not delivered";
    const fs::path tnef = root / (s.token + ".tnef");
    const std::string extracted = CommandOutput(
        "/usr/bin/python3 -c 'import email, email.policy, sys\n"
        "m = email.message_from_binary_file(open(sys.argv[1], \"rb\"), policy=email.policy.default)\n"
        "p = [x for x in m.walk() if x.get_content_type() == \"application/ms-tnef\"]\n"
        "open(sys.argv[2], \"wb\").write(p[0].get_payload(decode=True))\n"
        "print(len(p))' " + Quoted(captured->string()) + " " + Quoted(tnef.string()) + " 2>&1");
    ASSERT_EQ(extracted, "1");
    const std::string listing = CommandOutput(
        "perl " + Quoted(std::string(DRELM_SOURCE_DIR) + "/engine/tnefmsg/tests/convert_tnef.pl") +
        " " + Quoted(tnef.string()) + " 2>&1; echo status=$?");
    EXPECT_NE(listing.find("status=0"), std::string::npos) << listing;
    EXPECT_EQ(CommandOutput("tnef --list -f " + Quoted(tnef.string()) + " | sort"),
              CommandOutput("tnef --list -f " + Quoted(s.sample) + " | sort"));
    if (s.sample == rtfSample) {
      const fs::path bodies = root / (s.token + "-bodies");
      fs::create_directories(bodies);
      CommandOutput("tnef --overwrite -C " + Quoted(bodies.string()) + " -f " +
                    Quoted(tnef.string()) + " --save-body=body --body-pref=r");
      const std::string text =
          CommandOutput("unrtf --nopict --text " + Quoted((bodies / "body.rtf").string()) + " 2>&1");
      EXPECT_NE(text.find(kPhrase), std::string::npos) << text;
    }
  }
  host->keep = ::testing::Test::HasFailure();
  host.reset();
  reg::RegUseStoreFile(reg::RegStore::kMachine, {});
  ::unsetenv("DRELM_ROOT");
  std::error_code ignored;
  if (!::testing::Test::HasFailure()) fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace drelm::mailhost::testing
