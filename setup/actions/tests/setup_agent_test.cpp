// The setup agent: started by argv in the installation folder, its exit code and its time-out.
#include "setup/actions/setup_agent.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/registry/registry.h"
#include "platform/registry/tests/temp_store.h"
#include "setup/progress/product_key.h"

namespace drelm::setup::actions {
namespace {

using platform::registry::HKEY_LOCAL_MACHINE;

// The agent runs as a process of its own, so the tests steer it through inherited environment
// variables and learn what it did from the record file.
class SetupAgentTest : public platform::registry::testing::TempStoreTest {
 protected:
  void SetUp() override {
    // The base comes first because dir_ is used right after it.
    TempStoreTest::SetUp();
    record_ = (dir_ / "record").string();
    setenv("AGENT_RECORD", record_.c_str(), 1);
    // The stored path ends with a slash, while the folder the agent records is expected without
    // one.
    const std::string install = dir_.string() + "/";
    ASSERT_EQ(common::RegWriteStringA(HKEY_LOCAL_MACHINE, kProductKey, kInstallationPathValue, install.c_str()), 1);
  }
  void TearDown() override {
    unsetenv("AGENT_RECORD");
    // Only one test sets this, but it is cleared after each so that a "hang" or "fail" cannot
    // reach a later test in the same process. Unsetting an absent variable is harmless.
    unsetenv("AGENT_BEHAVIOUR");
    TempStoreTest::TearDown();
  }
  // Returns empty text when no agent has written a record.
  std::string Record() {
    std::ifstream in(record_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // This value names the agent to run; without it the agent is looked for in the installation
  // folder.
  void UseFixtureAgent() {
    ASSERT_EQ(common::RegWriteStringA(HKEY_LOCAL_MACHINE, kProductKey, kSetupAgentValue,
                                      DRELM_TEST_DIR "/fixtures/setup-agent"),
              1);
  }
  std::string record_;
};

TEST_F(SetupAgentTest, RunsInTheInstallationFolderWithItsOption) {
  UseFixtureAgent();
  std::string error;
  // Commands 0 to 4 stand for -install, -uninstall, -enable, -disable and -get. The record gains a
  // line per run, so the comparison below checks their order too.
  for (int cmd = 0; cmd < 5; ++cmd) EXPECT_EQ(RunSetupAgent(cmd, &error), 0) << error;
  const std::string folder = dir_.string();
  EXPECT_EQ(Record(), "-install " + folder + "\n-uninstall " + folder + "\n-enable " + folder + "\n-disable " + folder +
                          "\n-get " + folder + "\n");
}

TEST_F(SetupAgentTest, FailuresCarryTheirSentence) {
  struct Row {
    const char* name;
    const char* behaviour;
    bool fixtureAgent;
    int32_t cmd;
    // The hanging agent gets 300 ms to keep the test short; for the other rows 30000 is only a
    // ceiling.
    int waitMs;
    int32_t result;
    const char* text;
  } rows[] = {
      {"a non-zero exit code is a failure", "fail", true, 1, 30000, static_cast<int32_t>(0x80004005u),
       "The setup agent failed with exit code 3."},
      {"an agent that does not end is killed", "hang", true, 2, 300, static_cast<int32_t>(0x8000000Au),
       "Timeout waiting for the setup agent to finish."},
      {"no agent in the installation folder", "", false, 0, 30000, static_cast<int32_t>(0x80070002u),
       "Failed to run the setup agent (80070002)."},
      {"an unknown command starts nothing", "", true, 5, 30000, static_cast<int32_t>(0x80070057u),
       "Unknown setup agent command (5)."},
  };
  // The rows share one store, so the agent value is deleted each time. The row without an agent
  // depends on that, as the temporary folder holds none.
  for (const Row& r : rows) {
    (void)common::RegDeleteValueByName(HKEY_LOCAL_MACHINE, kProductKey, kSetupAgentValue);
    if (r.fixtureAgent) UseFixtureAgent();
    setenv("AGENT_BEHAVIOUR", r.behaviour, 1);
    std::string error;
    // The wait is passed explicitly here, while the test above relies on the default.
    EXPECT_EQ(RunSetupAgent(r.cmd, &error, r.waitMs), r.result) << r.name;
    EXPECT_EQ(error, r.text) << r.name;
  }
}

}  // namespace
}  // namespace drelm::setup::actions
