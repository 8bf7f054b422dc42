// RestartIIS over the own supervisor when the mail host's record is stale: its recorded pid now
// belongs to another process (here a child of the test, with another start time). The restart
// must treat the service as stopped, start it afresh, and never signal that other process.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/registry/registry.h"
#include "common/service/service_control.h"
#include "setup/progress/tests/rooted_store.h"
#include "platform/service/process.h"
#include "platform/service/service_registry_records.h"
#include "platform/service/service_supervisor.h"
#include "setup/progress/mail_host_restart.h"
#include "setup/progress/product_key.h"
#include "setup/progress/tests/recording_view.h"

namespace drelm::setup::progress {
namespace {

namespace ps = platform::service;

class Yes : public UserPrompt {
 public:
  bool AskYesNo(TesselWindow*, const std::string&) override { return true; }
  void Show(TesselWindow*, const std::string&) override {}
};

class StaleServiceRecordTest : public setup::testing::RootedStoreTest {};

TEST_F(StaleServiceRecordTest, RestartNeverSignalsAProcessThatReusedTheRecordedPid) {
  const pid_t foreign = fork();
  ASSERT_GE(foreign, 0);
  if (foreign == 0) {
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  ps::SupervisorServiceManager manager(std::make_unique<ps::RegistryServiceRecordStore>());
  ASSERT_EQ(manager.Install({"drelm-milter", "Mail host", "", {"/bin/sleep", "30"}, {}, ps::StartType::kDemand}), 0u);
  ps::RegistryServiceRecordStore records;
  auto record = records.Load("drelm-milter");
  ASSERT_TRUE(record.has_value());
  const auto startTime = ps::ProcessStartTime(foreign);
  ASSERT_TRUE(startTime.has_value());
  record->process = {foreign, *startTime + 12345};  // the pid, but not that process
  ASSERT_EQ(records.Save(*record), 0u);
  ASSERT_EQ(common::RegWriteDword(platform::registry::HKEY_LOCAL_MACHINE, kProductKey, kStatusValue, 2), 1);

  testing::RecordViews views(5);
  Yes yes;
  EXPECT_EQ(RestartMailHost(manager, yes, nullptr, 5), 0);
  int foreignStatus = 0;
  EXPECT_EQ(waitpid(foreign, &foreignStatus, WNOHANG), 0) << "the foreign process was signalled";
  ps::ServiceStatus status;
  ASSERT_EQ(manager.Query("drelm-milter", &status), 0u);
  EXPECT_EQ(status.state, ps::ServiceState::kRunning);
  EXPECT_NE(status.pid, foreign);

  (void)common::StopServiceByName(manager, "drelm-milter");
  kill(foreign, SIGKILL);
  waitpid(foreign, nullptr, 0);
}

}  // namespace
}  // namespace drelm::setup::progress
