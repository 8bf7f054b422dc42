// Service control with the supervisor and real daemons: order, deadlines, pid identity.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "common/service/service_control.h"
#include "common/service/service_messages.h"
#include "common/testing/scoped_env.h"
#include "common/testing/test_process.h"
#include "platform/registry/registry.h"
#include "platform/service/service_registry_records.h"
#include "platform/service/service_supervisor.h"

namespace drelm::common {
namespace {

namespace fs = std::filesystem;
namespace ps = platform::service;

class ServiceControlTest : public ::testing::Test {
 protected:
  std::optional<drelm::common::testing::ScopedEnv> root_env_;  // DRELM_ROOT, put back after
  void SetUp() override {
    SetServiceMessagesQuiet(true);
    root_ = testing::MakeTempDir();
    root_env_.emplace("DRELM_ROOT", std::string(root_.c_str()));
    log_ = root_ + "/events.log";
    platform::registry::RegUseStoreFile(platform::registry::RegStore::kMachine, root_ + "/machine.db");
    manager_ = std::make_unique<ps::SupervisorServiceManager>(std::make_unique<ps::RegistryServiceRecordStore>());
  }

  void TearDown() override {
    for (const std::string& name : installed_) (void)manager_->Remove(name);
    SetServiceMessageCallback(nullptr);
    platform::registry::RegUseStoreFile(platform::registry::RegStore::kMachine, {});
    root_env_.reset();
    fs::remove_all(root_);
  }

  // Install - a daemon that logs its start and, unless stubborn, its stop on SIGTERM.
  void Install(const std::string& name, std::vector<std::string> deps = {}, bool stubborn = false) {
    std::string script = stubborn ? "trap '' TERM; echo start $0 >> " + log_ + "; while :; do sleep 0.05; done"
                                  : "trap 'echo stop $0 >> " + log_ + "; exit 0' TERM; echo start $0 >> " + log_ +
                                        "; while :; do sleep 0.05 & wait $!; done";
    ps::ServiceConfig config{name, name + " service", "", {"/bin/bash", "-c", script, name}, std::move(deps)};
    ASSERT_EQ(manager_->Install(config), 0u);
    installed_.push_back(name);
  }

  ps::ServiceState State(const std::string& name) {
    ps::ServiceStatus status;
    EXPECT_EQ(manager_->Query(name, &status), 0u);
    return status.state;
  }

  // WaitStarted - the daemons have set up their traps (bounded wait).
  void WaitStarted(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      bool seen = false;
      for (int i = 0; i < 500 && !seen; ++i) {
        seen = testing::ReadFileBytes(log_).find(std::string("start ") + name + "\n") != std::string::npos;
        if (!seen) usleep(10000);
      }
      ASSERT_TRUE(seen) << name;
    }
  }

  std::vector<std::string> StopLines() {
    std::vector<std::string> lines;
    std::string text = testing::ReadFileBytes(log_);
    for (size_t pos = 0; (pos = text.find("stop ", pos)) != std::string::npos; pos += 5)
      lines.push_back(text.substr(pos + 5, text.find('\n', pos) - pos - 5));
    return lines;
  }

  std::string root_, log_;
  std::unique_ptr<ps::SupervisorServiceManager> manager_;
  std::vector<std::string> installed_;
};

TEST_F(ServiceControlTest, DependantsStartLastAndStopFirst) {
  Install("base");
  Install("middle", {"base"});
  Install("top", {"middle"});
  std::vector<std::string> steps;
  auto progress = [&](const std::string& name, int step) { steps.push_back(name + std::to_string(step)); };
  ASSERT_EQ(StartServiceAndDependants(*manager_, "base", {}, progress, 10000), 0u);
  EXPECT_EQ(steps, (std::vector<std::string>{"base2", "base3", "middle2", "middle3", "top2", "top3"}));
  for (const char* name : {"base", "middle", "top"}) EXPECT_EQ(State(name), ps::ServiceState::kRunning) << name;
  EXPECT_EQ(GetServiceDependantCount(*manager_, "base"), 2);
  WaitStarted({"base", "middle", "top"});

  steps.clear();
  ASSERT_EQ(StopServiceAndDependants(*manager_, "base", {}, progress, 10000), 0u);
  EXPECT_EQ(steps, (std::vector<std::string>{"top0", "top1", "middle0", "middle1", "base0", "base1"}));
  EXPECT_EQ(StopLines(), (std::vector<std::string>{"top", "middle", "base"}));  // what the daemons saw
  for (const char* name : {"base", "middle", "top"}) EXPECT_EQ(State(name), ps::ServiceState::kStopped) << name;
}

TEST_F(ServiceControlTest, RestartBringsBackTheDependants) {
  Install("base");
  Install("leaf", {"base"});
  ASSERT_EQ(StartServiceAndDependants(*manager_, "base", {}, {}, 10000), 0u);
  ps::ServiceStatus before, after;
  ASSERT_EQ(manager_->Query("leaf", &before), 0u);
  EXPECT_EQ(RestartServiceByName(*manager_, "base", [](const std::string&, int) {}, {}, 10000), 0u);
  ASSERT_EQ(manager_->Query("leaf", &after), 0u);
  EXPECT_EQ(after.state, ps::ServiceState::kRunning);
  EXPECT_NE(after.pid, before.pid);
}

TEST_F(ServiceControlTest, ServiceIgnoringStopTimesOutWith1460) {
  Install("stubborn", {}, true);
  ASSERT_EQ(manager_->Start("stubborn"), 0u);
  WaitStarted({"stubborn"});
  std::vector<std::string> messages;
  auto sink = [&](const std::string& text) { messages.push_back(text); };
  EXPECT_EQ(StopServiceAndDependants(*manager_, "stubborn", sink, [](const std::string&, int) {}, 800), 1460u);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front(), "Timeout stopping stubborn.");
  EXPECT_EQ(State("stubborn"), ps::ServiceState::kStopPending);
  // Removing it is bounded too and leaves no process behind.
  ps::ServiceStatus status;
  ASSERT_EQ(manager_->Query("stubborn", &status), 0u);
  EXPECT_EQ(RemoveService(*manager_, "stubborn", "Stubborn", 300), 1);
  installed_.clear();
  EXPECT_FALSE(ps::ProcessStartTime(status.pid).has_value());
}

TEST_F(ServiceControlTest, StaleRecordNeverSignalsAForeignProcess) {
  Install("stale");
  pid_t foreign = fork();
  if (foreign == 0) {
    execl("/bin/sleep", "sleep", "30", nullptr);
    _exit(127);
  }
  ASSERT_GT(foreign, 0);
  auto start = ps::ProcessStartTime(foreign);
  for (int i = 0; !start && i < 100; ++i) start = ps::ProcessStartTime(foreign);
  ASSERT_TRUE(start);
  // The record claims the foreign pid, as if the service died and its pid was reused.
  ps::RegistryServiceRecordStore store;
  auto record = store.Load("stale");
  ASSERT_TRUE(record);
  record->process = {foreign, *start + 1};
  ASSERT_EQ(store.Save(*record), 0u);

  EXPECT_EQ(State("stale"), ps::ServiceState::kStopped);
  EXPECT_EQ(manager_->Stop("stale"), 1062u);
  EXPECT_EQ(StopServiceAndDependants(*manager_, "stale", {}, {}, 1000), 0u);
  EXPECT_EQ(manager_->Remove("stale"), 0u);
  installed_.clear();
  EXPECT_EQ(ps::ProcessStartTime(foreign), start);  // untouched
  kill(foreign, SIGKILL);
  testing::WaitForExit(foreign, 5000);
}

TEST_F(ServiceControlTest, FailedStartLeavesDependantsAlone) {
  ps::ServiceConfig broken{"broken", "Broken", "", {"/nonexistent/program"}, {}};
  ASSERT_EQ(manager_->Install(broken), 0u);
  installed_.push_back("broken");
  Install("after", {"broken"});
  std::vector<std::string> messages;
  auto sink = [&](const std::string& text) { messages.push_back(text); };
  EXPECT_EQ(StartServiceAndDependants(*manager_, "broken", sink, [](const std::string&, int) {}, 5000), 2u);
  EXPECT_EQ(messages.front(), "Failed to send start control for broken.");
  EXPECT_EQ(State("after"), ps::ServiceState::kStopped);
}

TEST_F(ServiceControlTest, RemoveServiceStopsThenDeletes) {
  Install("alpha");
  std::vector<std::string> lines;
  SetServiceMessageCallback([&](int, const std::string& text) { lines.push_back(text); });
  EXPECT_EQ(StartServiceAndWait(*manager_, "alpha", "Alpha"), 1);
  EXPECT_EQ(RemoveService(*manager_, "alpha", "Alpha"), 1);
  installed_.clear();
  std::erase(lines, ".");
  EXPECT_EQ(lines, (std::vector<std::string>{"Service start pending.", "Service started successfully.",
                                             "Stopping Alpha.", "Alpha stopped.", "Alpha removed."}));
  ps::ServiceStatus status;
  EXPECT_EQ(manager_->Query("alpha", &status), 1060u);
}

}  // namespace
}  // namespace drelm::common
