// Administrator mail through the local sendmail of a private Postfix (MAIL_CONFIG names its
// configuration) to the capture server; Python's email package reads what arrived.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/testing/python_oracle.h"
#include "mailhost/testing/mail_host_fixture.h"
#include "setup/cluster/admin_mail.h"

namespace drelm::setup::cluster {
namespace {

namespace fs = std::filesystem;

// CapturedMail - the first .eml the capture server kept, waiting up to 30 s for it.
std::string CapturedMail(const fs::path& folder) {
  for (int i = 0; i < 300; ++i) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      if (entry.path().extension() != ".eml") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      return text.str();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

constexpr char kReadMail[] = R"(
import sys, email
from email import policy
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)
print(m['From'])
print(m['To'])
print(m['Subject'])
print(len(m.defects))
print(m.get_content().rstrip('\n'))
)";

TEST(AdminMail, ArrivesThroughSendmailWithItsHeadersIntact) {
  mailhost::testing::MailHostFixture postfix("");
  ASSERT_TRUE(postfix.Ok()) << "the private Postfix did not start";
  setenv("MAIL_CONFIG", (postfix.Dir() / "etc").c_str(), 1);
  // A subject with a line break and 8-bit text must stay one header; the body keeps its dots.
  const int32_t result = SendAdminMail("Engine stopped.\n.\nSecond line \xc3\xa9", "admin@example.test",
                                       "Drelm \xc3\xa9tat\nBcc: intruder@example.test");
  unsetenv("MAIL_CONFIG");
  ASSERT_EQ(result, 0);
  const std::string mail = CapturedMail(postfix.Dir() / "captured");
  ASSERT_FALSE(mail.empty()) << "nothing arrived; see " << postfix.Dir() / "maillog";
  const auto read = common::testing::RunPython(kReadMail, mail);
  ASSERT_EQ(read.status, 0) << read.output;
  EXPECT_EQ(read.output, AdminMailSender() + "\nadmin@example.test\nDrelm \xc3\xa9tat Bcc: intruder@example.test\n0\n"
                         "Engine stopped.\n.\nSecond line \xc3\xa9\n");
  EXPECT_EQ(AdminMailSender().rfind("zoredudurorozero@", 0), 0u);
}

TEST(AdminMail, RefusesARecipientThatIsNotOneAddress) {
  for (const char* to : {"", "-oQ/tmp admin@example.test", "a@b.test\nRCPT TO:<c@d.test>", "a@b.test c@d.test"})
    EXPECT_LT(SendAdminMail("body", to, "subject"), 0) << to;
}

}  // namespace
}  // namespace drelm::setup::cluster
