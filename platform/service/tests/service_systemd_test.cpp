// The systemd back end against a fake systemctl that records its argv and replays output.
#include "platform/service/service_systemd.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace drelm::platform::service {
namespace {

namespace fs = std::filesystem;

class SystemdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/drelm-sd-XXXXXX";
    root_ = mkdtemp(pattern);
    fs::create_directories(root_ + "/bin");
    fs::create_directories(root_ + "/units");
    // The fake appends its arguments to FAKE_LOG, joined by spaces, one line for each call. For
    // show it also prints the file named by FAKE_SHOW. It exits with 0 whatever it is asked, so
    // these tests do not reach the paths where systemctl fails.
    std::ofstream(root_ + "/bin/systemctl") << "#!/bin/sh\n"
                                               "printf '%s\\n' \"$*\" >> \"$FAKE_LOG\"\n"
                                               "[ \"$1\" = show ] && cat \"$FAKE_SHOW\"\n"
                                               "exit 0\n";
    fs::permissions(root_ + "/bin/systemctl", fs::perms::owner_all);
    // Kept before PATH is changed, so that TearDown can put it back and later tests do not look
    // for programs in a deleted folder.
    old_path_ = getenv("PATH");
    setenv("PATH", (root_ + "/bin:" + old_path_).c_str(), 1);
    setenv("FAKE_LOG", (root_ + "/argv.log").c_str(), 1);
    setenv("FAKE_SHOW", (root_ + "/show.txt").c_str(), 1);
    // The starting state is an unknown service; a test that needs a loaded one calls Show again,
    // which replaces the whole file.
    Show("LoadState=not-found\nActiveState=inactive\nMainPID=0\nExecMainStatus=0\n");
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(root_);
  }
  void Show(const std::string& text) { std::ofstream(root_ + "/show.txt") << text; }
  std::string Calls() {
    std::ifstream in(root_ + "/argv.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string root_, old_path_;
};

TEST_F(SystemdTest, InstallWritesTheUnitAndReloads) {
  SystemdServiceManager manager(root_ + "/units");
  ServiceConfig config{"harnwick", "Drelm Disclaimer 100%", "", {"/usr/lib/drelm/harnwick", "a \"b\" $HOME"},
                       {"postfix"}, StartType::kAuto};
  ASSERT_EQ(manager.Install(config), 0u);
  // The whole log is compared, so the order counts: systemd has to reload before it can enable the
  // new unit. The enable line is there because the config asks for kAuto.
  EXPECT_EQ(Calls(), "daemon-reload\nenable harnwick.service\n");
  std::ifstream in(root_ + "/units/harnwick.service");
  std::stringstream unit;
  unit << in.rdbuf();
  EXPECT_NE(unit.str().find("Description=Drelm Disclaimer 100%%\n"), std::string::npos);
  // In the file itself the second word reads "a \"b\" $$HOME": the C++ literal adds one more level
  // of backslashes.
  EXPECT_NE(unit.str().find("ExecStart=\"/usr/lib/drelm/harnwick\" \"a \\\"b\\\" $$HOME\"\n"), std::string::npos);
  EXPECT_NE(unit.str().find("Requires=postfix.service\nAfter=postfix.service\n"), std::string::npos);
  EXPECT_NE(unit.str().find("Type=notify\n"), std::string::npos);
  EXPECT_NE(unit.str().find("Restart=on-failure\n"), std::string::npos);
  // The unit file of the first call still exists, which is what the second call trips over.
  EXPECT_EQ(manager.Install(config), 1073u);
}

TEST_F(SystemdTest, ValuesThatCouldAddDirectivesAreRefused) {
  // Each entry spoils one value and leaves the others valid, so an empty text can be put down to
  // that value: a line break in the display name, an argument or one of the three name lists, a
  // program path that is not absolute, or a service name with slashes.
  const ServiceConfig bad[] = {
      {"x", "name\nExecStartPre=/bin/rm", "", {"/bin/true"}, {}},
      {"x", "", "", {"/bin/true", "arg\nUser=root"}, {}},
      {"x", "", "", {"relative"}, {}},
      {"x/../y", "", "", {"/bin/true"}, {}},
      {"x", "", "", {"/bin/true"}, {"dep.service\nUser=root"}},
      {"x", "", "", {"/bin/true"}, {}, StartType::kDemand, {"w\nUser=root"}},
      {"x", "", "", {"/bin/true"}, {}, StartType::kDemand, {}, {"b\nUser=root"}},
  };
  for (const ServiceConfig& c : bad) EXPECT_TRUE(SystemdUnitText(c).empty()) << c.display_name;
}

TEST_F(SystemdTest, StatesAndDependantsComeFromSystemctlShow) {
  SystemdServiceManager manager(root_ + "/units");
  ServiceStatus status;
  // Here show still answers LoadState=not-found with exit status 0, so the error comes from the
  // property, not from a failed call.
  EXPECT_EQ(manager.Query("harnwick", &status), 1060u);
  struct Case {
    const char* active;
    ServiceState state;
  };
  const Case cases[] = {{"active", ServiceState::kRunning},
                        {"activating", ServiceState::kStartPending},
                        {"deactivating", ServiceState::kStopPending},
                        {"failed", ServiceState::kStopped},
                        {"inactive", ServiceState::kStopped}};
  for (const Case& c : cases) {
    Show(std::string("LoadState=loaded\nActiveState=") + c.active + "\nMainPID=812\nExecMainStatus=0\n");
    ASSERT_EQ(manager.Query("harnwick", &status), 0u);
    EXPECT_EQ(status.state, c.state) << c.active;
  }
  // No LoadState is needed here, since ListDependants reads nothing but RequiredBy. The target in
  // the middle must drop out without disturbing the order of the two services.
  Show("RequiredBy=corvane-mailhost.service other.target brenfold.service\n");
  std::vector<std::string> dependants;
  ASSERT_EQ(manager.ListDependants("harnwick", &dependants), 0u);
  EXPECT_EQ(dependants, (std::vector<std::string>{"corvane-mailhost", "brenfold"}));
}

TEST_F(SystemdTest, StartAndStopRunSystemctlByArgv) {
  SystemdServiceManager manager(root_ + "/units");
  Show("LoadState=loaded\nActiveState=inactive\nMainPID=0\nExecMainStatus=0\n");
  ASSERT_EQ(manager.Start("harnwick"), 0u);
  // The fake start changes no state, so the service still shows as inactive and Stop is refused.
  EXPECT_EQ(manager.Stop("harnwick"), 1062u);
  Show("LoadState=loaded\nActiveState=active\nMainPID=812\nExecMainStatus=0\n");
  ASSERT_EQ(manager.Stop("harnwick"), 0u);
  const std::string show = "show --property=LoadState,ActiveState,MainPID,ExecMainStatus harnwick.service\n";
  // Start and Stop each query first. The log therefore holds a show and the start, then the lone
  // show of the refused Stop, then a show and the stop.
  EXPECT_EQ(Calls(), show + "start --no-block harnwick.service\n" + show + show + "stop --no-block harnwick.service\n");
}

}  // namespace
}  // namespace drelm::platform::service
