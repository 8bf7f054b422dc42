// The supervisor's records and the errors of its calls.
#include "platform/service/service_supervisor.h"

#include "platform/registry/registry.h"
#include "platform/service/service_registry_records.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

namespace drelm::platform::service {
namespace {

namespace fs = std::filesystem;

class SupervisorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/drelm-svc-XXXXXX";
    root_ = mkdtemp(pattern);
    setenv("DRELM_ROOT", root_.c_str(), 1);
    registry::RegUseStoreFile(registry::RegStore::kMachine, root_ + "/machine.db");
    manager_ = std::make_unique<SupervisorServiceManager>(std::make_unique<RegistryServiceRecordStore>());
  }
  void TearDown() override {
    (void)manager_->Remove("sleeper");
    registry::RegUseStoreFile(registry::RegStore::kMachine, {});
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
  ASSERT_EQ(manager_->Stop("sleeper"), 0u);
  manager_->WaitForChange("sleeper", 5000);
  ASSERT_EQ(manager_->Query("sleeper", &status), 0u);
  EXPECT_EQ(status.state, ServiceState::kStopped);
}

TEST_F(SupervisorTest, RecordsKeepEveryFieldInTheMachineStore) {
  RegistryServiceRecordStore store;
  ServiceRecord r;
  r.config = {"harnwick", "Drelm Disclaimer \u00e9", "line one\nline two", {"/usr/lib/drelm/harnwick", "-x=y"},
              {"postfix", "slapd"}, StartType::kAuto};
  r.process = {4242, 0x1'2345'6789ull};
  r.stop_requested = true;
  r.exit_code = 3;
  ASSERT_EQ(store.Save(r), 0u);
  auto back = store.Load("HARNWICK");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->config.display_name, r.config.display_name);
  EXPECT_EQ(back->config.description, r.config.description);
  EXPECT_EQ(back->config.command, r.config.command);
  EXPECT_EQ(back->config.dependencies, r.config.dependencies);
  EXPECT_EQ(back->config.start_type, StartType::kAuto);
  EXPECT_EQ(back->process.pid, 4242);
  EXPECT_EQ(back->process.start_time, 0x1'2345'6789ull);
  EXPECT_TRUE(back->stop_requested);
  EXPECT_EQ(back->exit_code, 3u);
  // A key of the same folder that is no service of ours (an event source) is not listed.
  registry::HKEY other{};
  ASSERT_EQ(registry::RegCreateKeyEx(registry::HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\EventLog",
                                     0, nullptr, 0, registry::KEY_ALL_ACCESS, nullptr, &other, nullptr),
            0);
  registry::RegCloseKey(other);
  EXPECT_EQ(store.Names(), std::vector<std::string>{"harnwick"});
  EXPECT_EQ(store.Erase("harnwick"), 0u);
  EXPECT_FALSE(store.Load("harnwick"));
}

TEST_F(SupervisorTest, MissingProgramFailsTheStart) {
  ServiceConfig missing{"sleeper", "", "", {"/nonexistent/daemon"}, {}};
  ASSERT_EQ(manager_->Install(missing), 0u);
  // Every time: the failing exec races the report of its process id.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(manager_->Start("sleeper"), 2u) << "start " << i;
  ServiceStatus status;
  ASSERT_EQ(manager_->Query("sleeper", &status), 0u);
  EXPECT_EQ(status.state, ServiceState::kStopped);
}

// FlakyStore - the machine store, failing as many of the next reads and writes as asked, as a
// store busy under load does.
class FlakyStore : public ServiceRecordStore {
 public:
  std::optional<ServiceRecord> Load(std::string_view name) override {
    if (failLoads > 0 && failLoads-- > 0) return std::nullopt;
    return store_.Load(name);
  }
  uint32_t Save(const ServiceRecord& record) override {
    if (failSaves > 0 && failSaves-- > 0) return 1460;
    return store_.Save(record);
  }
  uint32_t Erase(std::string_view name) override { return store_.Erase(name); }
  std::vector<std::string> Names() override { return store_.Names(); }
  std::atomic<int> failLoads{0};
  std::atomic<int> failSaves{0};

 private:
  RegistryServiceRecordStore store_;
};

// A watcher rides out a store that fails for a moment: the service it watches is still started
// again after a crash, and a stop still ends the watching.
TEST_F(SupervisorTest, AStoreThatFailsForAMomentDoesNotEndTheWatching) {
  ASSERT_EQ(manager_->Install({"sleeper", "Sleeper", "", {"/bin/sleep", "600"}, {}}), 0u);
  ASSERT_EQ(manager_->Start("sleeper"), 0u);
  ServiceStatus status;
  ASSERT_EQ(manager_->Query("sleeper", &status), 0u);
  const pid_t first = status.pid;
  auto flaky = std::make_unique<FlakyStore>();
  FlakyStore& store = *flaky;
  SupervisorServiceManager watcher(std::move(flaky));
  std::thread watching([&] { EXPECT_EQ(watcher.Supervise("sleeper"), 0u); });
  const auto watched = [&] {
    auto record = RegistryServiceRecordStore().Load("sleeper");
    return record && record->watcher.pid == getpid();
  };
  for (int i = 0; i < 200 && !watched(); ++i) manager_->WaitForChange("sleeper", 50);
  ASSERT_TRUE(watched());

  store.failLoads = 5;
  store.failSaves = 2;
  ASSERT_EQ(kill(first, SIGKILL), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    ASSERT_EQ(manager_->Query("sleeper", &status), 0u);
    if (status.state == ServiceState::kRunning && status.pid != first) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "the service was not started again";
      break;
    }
    manager_->WaitForChange("sleeper", 200);
  }
  EXPECT_EQ(store.failLoads.load() + store.failSaves.load(), 0) << "the store's failures did not all come";
  ASSERT_EQ(manager_->Stop("sleeper"), 0u);
  watching.join();
}

// A watched service whose process dies unasked is started again after a pause, and its status
// says that it crashed meanwhile; a stop is no crash and ends the watching; a process that dies
// with no watcher left is reported as crashed, not stopped.
TEST_F(SupervisorTest, AWatchedServiceThatDiesIsStartedAgainAndAStopIsNoCrash) {
  registry::RegUseStoreFile(registry::RegStore::kMachine, {});  // the watcher's store, under DRELM_ROOT
  const std::string watcher = DefaultWatcherProgram();
  ASSERT_FALSE(watcher.empty());
  SupervisorServiceManager manager(std::make_unique<RegistryServiceRecordStore>(), watcher);
  ASSERT_EQ(manager.Install({"sleeper", "Sleeper", "", {"/bin/sleep", "600"}, {}}), 0u);
  ASSERT_EQ(manager.Start("sleeper"), 0u);
  ServiceStatus status;
  ASSERT_EQ(manager.Query("sleeper", &status), 0u);
  ASSERT_EQ(status.state, ServiceState::kRunning);
  const pid_t first = status.pid;

  // Until the watcher took the record, a kill would find no one to restart the process.
  const auto watched = [&] {
    RegistryServiceRecordStore store;
    auto record = store.Load("sleeper");
    return record && IsSameProcess(record->watcher);
  };
  for (int i = 0; i < 200 && !watched(); ++i) manager.WaitForChange("sleeper", 50);
  ASSERT_TRUE(watched());

  ASSERT_EQ(kill(first, SIGKILL), 0);
  bool sawCrash = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    ASSERT_EQ(manager.Query("sleeper", &status), 0u);
    if (status.state == ServiceState::kStartPending) {
      EXPECT_TRUE(status.crashed);
      sawCrash = true;
    }
    if (status.state == ServiceState::kRunning && status.pid != first) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the killed service was not started again";
    manager.WaitForChange("sleeper", 200);
  }
  EXPECT_TRUE(sawCrash) << "between the crash and the restart the status said nothing of it";
  EXPECT_FALSE(status.crashed);

  ASSERT_EQ(manager.Stop("sleeper"), 0u);
  manager.WaitForChange("sleeper", 5000);
  for (int i = 0; i < 100 && watched(); ++i) manager.WaitForChange("sleeper", 50);
  EXPECT_FALSE(watched()) << "the watcher outlived the stop";
  ASSERT_EQ(manager.Query("sleeper", &status), 0u);
  EXPECT_EQ(status.state, ServiceState::kStopped);
  EXPECT_FALSE(status.crashed);

  // Without a watcher (the supervisor of a build without drelm-service), a death is a crash.
  SupervisorServiceManager unwatched(std::make_unique<RegistryServiceRecordStore>());
  ASSERT_EQ(unwatched.Start("sleeper"), 0u);
  ASSERT_EQ(unwatched.Query("sleeper", &status), 0u);
  ASSERT_EQ(kill(status.pid, SIGKILL), 0);
  unwatched.WaitForChange("sleeper", 5000);
  ASSERT_EQ(unwatched.Query("sleeper", &status), 0u);
  EXPECT_EQ(status.state, ServiceState::kStopped);
  EXPECT_TRUE(status.crashed);
}

}  // namespace
}  // namespace drelm::platform::service
