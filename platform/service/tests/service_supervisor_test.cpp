// The supervisor's records and the errors of its calls.
#include "platform/service/service_supervisor.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace drelm::platform::service {
namespace {

namespace fs = std::filesystem;

TEST(ServiceRecordTest, TextFormKeepsEveryFieldAndCannotBeForged) {
  ServiceRecord r;
  r.config = {"harnwick", "Drelm Disclaimer\npid=1", "line one\\nnot a break", {"/usr/lib/drelm/harnwick", "-x=y"},
              {"postfix", "slapd"}, StartType::kAuto};
  r.process = {4242, 987654321};
  r.stop_requested = true;
  r.exit_code = 3;
  auto back = DecodeServiceRecord(EncodeServiceRecord(r));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->config.display_name, r.config.display_name);
  EXPECT_EQ(back->config.description, r.config.description);
  EXPECT_EQ(back->config.command, r.config.command);
  EXPECT_EQ(back->config.dependencies, r.config.dependencies);
  EXPECT_EQ(back->config.start_type, StartType::kAuto);
  EXPECT_EQ(back->process.pid, 4242);
  EXPECT_EQ(back->process.start_time, 987654321u);
  EXPECT_TRUE(back->stop_requested);
  EXPECT_EQ(back->exit_code, 3u);
  EXPECT_FALSE(DecodeServiceRecord("name=x\npid=12abc\n"));
  EXPECT_FALSE(DecodeServiceRecord("pid=1\n"));
}

class SupervisorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/drelm-svc-XXXXXX";
    root_ = mkdtemp(pattern);
    setenv("DRELM_ROOT", root_.c_str(), 1);
    manager_ = std::make_unique<SupervisorServiceManager>(std::make_unique<FileServiceRecordStore>(root_ + "/s"));
  }
  void TearDown() override {
    (void)manager_->Remove("sleeper");
    unsetenv("DRELM_ROOT");
    fs::remove_all(root_);
  }
  std::string root_;
  std::unique_ptr<SupervisorServiceManager> manager_;
};

TEST_F(SupervisorTest, CallsReportTheWin32Errors) {
  ServiceStatus status;
  EXPECT_EQ(manager_->Query("sleeper", &status), 1060u);
  EXPECT_EQ(manager_->Start("sleeper"), 1060u);
  const ServiceConfig bad[] = {
      {"../escape", "", "", {"/bin/sleep", "30"}, {}},
      {"sleeper", "", "", {"sleep", "30"}, {}},  // not an absolute path
      {"sleeper", "", "", {}, {}},
  };
  for (const ServiceConfig& c : bad) EXPECT_EQ(manager_->Install(c), 87u) << c.name;
  ServiceConfig good{"sleeper", "Sleeper", "", {"/bin/sleep", "30"}, {}};
  ASSERT_EQ(manager_->Install(good), 0u);
  EXPECT_EQ(manager_->Install(good), 1073u);
  EXPECT_EQ(manager_->Stop("Sleeper"), 1062u);  // names compare without regard to case
  ASSERT_EQ(manager_->Start("sleeper"), 0u);
  EXPECT_EQ(manager_->Start("sleeper"), 1056u);
  ASSERT_EQ(manager_->Query("sleeper", &status), 0u);
  EXPECT_EQ(status.state, ServiceState::kRunning);
  EXPECT_NE(getsid(status.pid), getsid(0));  // detached into a session of its own
  struct stat st{};
  ASSERT_EQ(stat((root_ + "/s/sleeper.service").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(manager_->Stop("sleeper"), 0u);
  manager_->WaitForChange("sleeper", 5000);
  ASSERT_EQ(manager_->Query("sleeper", &status), 0u);
  EXPECT_EQ(status.state, ServiceState::kStopped);
}

TEST_F(SupervisorTest, MissingProgramFailsTheStart) {
  ServiceConfig missing{"sleeper", "", "", {"/nonexistent/daemon"}, {}};
  ASSERT_EQ(manager_->Install(missing), 0u);
  EXPECT_EQ(manager_->Start("sleeper"), 2u);
  ServiceStatus status;
  ASSERT_EQ(manager_->Query("sleeper", &status), 0u);
  EXPECT_EQ(status.state, ServiceState::kStopped);
}

}  // namespace
}  // namespace drelm::platform::service
