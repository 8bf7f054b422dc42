// RestartIIS over the own supervisor: the milter daemon and a private Postfix master that
// depends on it run as supervised services; a restart stops the MTA, then the mail host,
// starts them in the opposite order, and mail flows through the milter again afterwards
// (Postfix holds mail back while its milter does not answer).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/registry/registry.h"
#include "common/service/service_control.h"
#include "mailhost/testing/mail_host_fixture.h"
#include "platform/service/service_manager.h"
#include "setup/cluster/admin_mail.h"
#include "setup/cluster/program_run.h"
#include "setup/progress/mail_host_restart.h"
#include "setup/progress/product_key.h"
#include "setup/progress/tests/recording_view.h"

namespace drelm::setup::progress {
namespace {

namespace fs = std::filesystem;
namespace ps = platform::service;

class Yes : public UserPrompt {
 public:
  bool AskYesNo(TesselWindow*, const std::string&) override { return true; }
  void Show(TesselWindow*, const std::string& text) override { shown.push_back(text); }
  std::vector<std::string> shown;
};

size_t CapturedCount(const fs::path& folder) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) n += entry.path().extension() == ".eml";
  return n;
}

bool WaitForCaptured(const fs::path& folder, size_t count) {
  for (int i = 0; i < 600 && CapturedCount(folder) < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return CapturedCount(folder) >= count;
}

TEST(MailHostRestartE2E, RestartsMilterAndMtaInOrderAndMailFlowsAgain) {
  mailhost::testing::MailHostFixture postfix("");
  ASSERT_TRUE(postfix.Ok()) << "the private Postfix did not start";
  const fs::path dir = postfix.Dir();
  const std::string etc = (dir / "etc").string();
  // Hand the MTA over to the supervisor, with the milter in front of it.
  cluster::ProgramOptions quiet;
  ASSERT_EQ(cluster::RunProgram({"postfix", "-c", etc, "stop"}, quiet).exitCode, 0);
  const std::string milter = "unix:" + (dir / "milter.sock").string();
  ASSERT_EQ(cluster::RunProgram({"postconf", "-c", etc, "-e", "smtpd_milters=" + milter,
                                 "non_smtpd_milters=" + milter},
                                quiet)
                .exitCode,
            0);

  const fs::path root = dir / "root";
  fs::create_directories(root);
  setenv("DRELM_ROOT", root.c_str(), 1);
  setenv("DRELM_SERVICE_MANAGER", "supervisor", 1);
  auto manager = ps::CreateServiceManager();
  ASSERT_EQ(manager->Install({"drelm-milter", "Drelm mail host", "",
                              {DRELM_BINARY_DIR "/mailhost/drelm-milter", "--socket", milter, "--sink", "pass"},
                              {}, ps::StartType::kDemand}),
            0u);
  ASSERT_EQ(manager->Install({"drelm-mta", "Postfix", "", {"/usr/lib/postfix/sbin/master", "-c", etc, "-d"},
                              {"drelm-milter"}, ps::StartType::kDemand}),
            0u);
  ASSERT_EQ(common::RegWriteDword(platform::registry::HKEY_LOCAL_MACHINE, kProductKey, kStatusValue, 2), 1);

  testing::RecordViews views(100);
  Yes yes;
  // The first restart finds both stopped and brings them up; the second is the one watched.
  ASSERT_EQ(RestartMailHost(*manager, yes, nullptr, 1), 0) << (yes.shown.empty() ? "" : yes.shown[0]);
  views.shown->texts.clear();
  ASSERT_EQ(RestartMailHost(*manager, yes, nullptr, 1), 0) << (yes.shown.empty() ? "" : yes.shown[0]);
  EXPECT_EQ(views.shown->texts,
            (std::vector<std::string>{"Restarting IIS", "Restarting...", "Stopping: drelm-mta", "Stopping: drelm-milter",
                                      "Starting: drelm-milter", "Starting: drelm-mta"}));

  setenv("MAIL_CONFIG", etc.c_str(), 1);
  EXPECT_EQ(cluster::SendAdminMail("after the restart", "admin@example.test", "restart"), 0);
  unsetenv("MAIL_CONFIG");
  EXPECT_TRUE(WaitForCaptured(dir / "captured", 1)) << "no mail passed; see " << dir / "maillog";

  (void)common::StopServiceAndDependants(*manager, "drelm-milter");
  unsetenv("DRELM_SERVICE_MANAGER");
  unsetenv("DRELM_ROOT");
}

}  // namespace
}  // namespace drelm::setup::progress
