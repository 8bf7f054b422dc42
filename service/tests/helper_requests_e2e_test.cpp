// The requests the setup and server helpers answer, through the real service and its helper
// library: engine control over a mail-host instance whose main.cf the real postconf edits,
// cluster details from the "none" provider and from a saved Pacemaker information base (read
// by crm_mon and cibadmin), and the administrator mail through a private Postfix to its
// capture server, read back by Python's email package.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/registry/registry.h"
#include "common/testing/python_oracle.h"
#include "harnwick_suite.h"
#include "mailhost/testing/mail_host_fixture.h"

namespace drelm::service::testing {
namespace {

namespace fs = std::filesystem;
using platform::registry::HKEY_CLASSES_ROOT;
using platform::registry::HKEY_LOCAL_MACHINE;

constexpr char16_t kProduct[] = u"Software\\Hollinar\\Drelm Disclaimer";
constexpr char16_t kSettings[] = u"Software\\Hollinar\\Drelm Disclaimer\\Settings";
constexpr int32_t kNoClusterNamespace = static_cast<int32_t>(0x8004100Eu);
constexpr int32_t kEInvalidArg = static_cast<int32_t>(0x80070057u);

// Every helper the service calls runs in its process, so what they need from the environment
// (the information base, the private Postfix's configuration) is set before it starts.
class HelperRequestsTest : public HarnwickSuite {
 protected:
  static void SetUpTestSuite() {
    MakeHarnwickRoot();
    setenv("CIB_file", DRELM_SOURCE_DIR "/setup/cluster/tests/fixtures/cib_three_nodes.xml", 1);
    postfix_ = new mailhost::testing::MailHostFixture("");
    ASSERT_TRUE(postfix_->Ok()) << "the private Postfix did not start";
    setenv("MAIL_CONFIG", (postfix_->Dir() / "etc").c_str(), 1);
    HarnwickSuite::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    HarnwickSuite::TearDownTestSuite();
    if (postfix_ != nullptr) postfix_->keep = ::testing::Test::HasFailure();
    delete postfix_;
    postfix_ = nullptr;
    unsetenv("MAIL_CONFIG");
    unsetenv("CIB_file");
  }

  static inline mailhost::testing::MailHostFixture* postfix_ = nullptr;
};

// Milters - the milter lists of the Postfix configuration in folder, as postconf reads them.
std::string Milters(const fs::path& folder) {
  return RunShell("postconf -c '" + folder.string() + "' -h smtpd_milters non_smtpd_milters");
}

TEST_F(HelperRequestsTest, EngineControlMovesTheBindingsOfAMailHostInstance) {
  // An installed engine whose class is registered, and one mail-host instance whose Postfix
  // configuration is a bare main.cf (records as the setup library's binding store keeps them).
  const fs::path root = std::getenv("DRELM_ROOT");
  fs::create_directories(root / "engine");
  std::ofstream(root / "engine/libcorvane.so") << "engine";
  fs::create_directories(root / "postfix1");
  std::ofstream(root / "postfix1/main.cf") << "\n";
  std::ofstream(root / "postfix1/master.cf") << "\n";
  ASSERT_EQ(common::RegWriteStringA(HKEY_LOCAL_MACHINE, kProduct, u"Installation path", (root / "engine/").c_str()), 1);
  ASSERT_EQ(common::RegWriteStringA(HKEY_CLASSES_ROOT, u"CLSID\\{64BD475F-EB20-404B-992A-B472F3EC9FE2}\\InprocServer32",
                                    u"", (root / "engine/libcorvane.so").c_str()),
            1);
  constexpr char16_t kInstance[] = u"SOFTWARE\\Drelm Mail Host\\Instances\\1";
  ASSERT_EQ(common::RegWriteStringA(HKEY_LOCAL_MACHINE, kInstance, u"Postfix configuration",
                                    (root / "postfix1").c_str()),
            1);
  ASSERT_EQ(common::RegWriteStringA(HKEY_LOCAL_MACHINE, kInstance, u"Milter socket", "unix:/run/drelm-m1.sock"), 1);

  const std::string bound = "unix:/run/drelm-m1.sock\nunix:/run/drelm-m1.sock\n";
  struct Step {
    const char* request;
    int32_t status;
    const char* text;
    const char* milters;  // postconf's lists after the step; null: not looked at
  } steps[] = {
      {"EVSCOUNT", 1, "", nullptr},
      {"ESTATUS", 0, "The disclaimer engine is currently stopped", nullptr},
      {"ESTART", 0, "", bound.c_str()},
      {"ESTATUS", 3, "The disclaimer engine is running but has not been loaded yet", nullptr},
      {"epause", 0, "", nullptr},
      {"EStatus", 1, "The disclaimer engine is paused", nullptr},
      {"ESTOP", 0, "", "\n\n"},
      {"ESTATUS", 0, "The disclaimer engine is currently stopped", nullptr},
      {"ERESTART", 0, "Successfully restarted the service.", bound.c_str()},
      {"ESTATUS", 3, "The disclaimer engine is running but has not been loaded yet", nullptr},
      {"ESTOP", 0, "", "\n\n"},
  };
  for (const Step& step : steps) {
    common::PipeReply reply = Request(step.request);
    EXPECT_EQ(reply.status, step.status) << step.request << ": " << reply.text;
    EXPECT_EQ(reply.text, step.text) << step.request;
    if (step.milters) {
      EXPECT_EQ(Milters(root / "postfix1"), step.milters) << step.request;
    }
  }
  // The engine finds its state in the product key's "Status" after each operation.
  EXPECT_EQ(common::RegReadDword(HKEY_LOCAL_MACHINE, kProduct, u"Status", 77), 0u);
}

TEST_F(HelperRequestsTest, ClusterDetailsComeFromTheConfiguredProvider) {
  ASSERT_EQ(common::RegWriteDword(HKEY_LOCAL_MACHINE, kSettings, u"Version", 41), 1);
  struct Case {
    const char* provider;
    std::string request;
    int32_t status;
    const char* text;
  } cases[] = {
      // A server in no cluster: the node letters fail, the version still answers.
      {"none", "CC", kNoClusterNamespace, "Failed to connect to the cluster 0x8004100E."},
      {"none", "CSmx1", kNoClusterNamespace, "Failed to connect to the cluster node 0x8004100E."},
      {"none", "cv", 0, "41"},
      // The three nodes of the saved information base, as the console walks them.
      {"pacemaker", "CC", 0, "mailcluster"},
      {"pacemaker", "CNmx1", 0, "mx1"},
      {"pacemaker", "CDmx1", 0, "First mail server"},
      {"pacemaker", "CSmx1", 0, "Up"},
      {"pacemaker", "CImx2.mail.example", 0, "mx2"},
      {"pacemaker", "CSmx2", 0, "Paused"},
      {"pacemaker", "CSMX3", 0, "Down"},
      {"pacemaker", "CDmx3", 1, "No details found"},
      {"pacemaker", "CSmx9", 1, "No details found"},
      {"pacemaker", "CVmx1", 0, "41"},
      // The name field holds 259 characters and the terminator: a longer name was cut somewhere,
      // and its cut-off form must not be taken for a node's ("mx1.x..." names the node mx1).
      {"pacemaker", "CSmx1." + std::string(255, 'x'), 0, "Up"},
      {"pacemaker", "CSmx1." + std::string(256, 'x'), kEInvalidArg,
       "Incorrect cluster computer name (mx1.xxxxxxxxxxxxxxxxxxxxxxxxxxxx)"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(common::RegWriteStringA(HKEY_LOCAL_MACHINE, kProduct, u"Cluster provider", c.provider), 1);
    common::PipeReply reply = Request(c.request);
    EXPECT_EQ(reply.status, c.status) << c.provider << " " << c.request << ": " << reply.text;
    EXPECT_EQ(reply.text, c.text) << c.provider << " " << c.request;
  }
  (void)common::RegDeleteValueByName(HKEY_LOCAL_MACHINE, kProduct, u"Cluster provider");
}

// CapturedMail - the first .eml the capture server kept, waiting up to 30 s for it.
std::string CapturedMail(const fs::path& folder) {
  for (int i = 0; i < 300; ++i) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      if (entry.path().extension() != ".eml") continue;
      std::stringstream text;
      text << std::ifstream(entry.path(), std::ios::binary).rdbuf();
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
print(m['To'])
print(m['Subject'])
print(len(m.defects))
print(m.get_content().rstrip('\n'))
)";

TEST_F(HelperRequestsTest, AdministratorMailReachesTheMailSystem) {
  // An address sendmail would take as two recipients is refused by the helper, and nothing goes.
  ASSERT_EQ(common::RegWriteStringA(HKEY_LOCAL_MACHINE, kSettings, u"Admin e-mail", "a@b.test c@d.test"), 1);
  common::PipeReply refused = Request("Mnot sent");
  EXPECT_EQ(refused.status, kEInvalidArg);
  EXPECT_EQ(refused.text, "Failed to send an e-mail to a@b.test c@d.test");

  ASSERT_EQ(common::RegWriteStringA(HKEY_LOCAL_MACHINE, kSettings, u"Admin e-mail", "admin@example.test"), 1);
  common::PipeReply sent = Request("mThe engine was stopped.\n.\nSecond line");
  EXPECT_EQ(sent.status, 0) << sent.text;
  EXPECT_EQ(sent.text, "Successfully sent an e-mail to admin@example.test");

  const std::string mail = CapturedMail(postfix_->Dir() / "captured");
  ASSERT_FALSE(mail.empty()) << "nothing arrived; see " << postfix_->Dir() / "maillog";
  const auto read = common::testing::RunPython(kReadMail, mail);
  ASSERT_EQ(read.status, 0) << read.output;
  EXPECT_EQ(read.output,
            "admin@example.test\nDrelm Disclaimer mail manager message\n0\nThe engine was stopped.\n.\nSecond line\n");
}

}  // namespace
}  // namespace drelm::service::testing
