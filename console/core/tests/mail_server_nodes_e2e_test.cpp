// The mail server node's commands against the real service on a computer without an engine
// installed: every command leaves the engine away from the state it asked for, and each is
// reported with the status the service itself answered, whatever the command (not only a
// start). The state seen is kept in the working copy.
#include <gtest/gtest.h>

#include <cstdio>

#include "console/core/mail_server_nodes.h"
#include "console/core/snapin_identity.h"
#include "transfer_fixture.h"

namespace drelm::console::testing {
namespace {

using platform::text::Utf16ToUtf8;

class MailServerCommandTest : public ConsoleTransferTest {};

// StatusText - a status as the failure boxes print it.
std::string StatusText(int32_t status) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", static_cast<uint32_t>(status));
  return text;
}

TEST_F(MailServerCommandTest, AMissedStateIsReportedWithTheServicesStatus) {
  struct Case {
    const char* name;
    int command;
    const char* request;  // the service's own answer to it, the oracle of the status shown
    const char* failure;
  } cases[] = {
      {"start", kCommandStart, "ESTART", "Failed to start the service (%s)."},
      {"pause", kCommandPause, "EPAUSE", "Failed to pause the service (%s)."},
      {"restart", kCommandRestart, "ERESTART", "Failed to restart the service (%s)."},
      {"stop", kCommandStop, "ESTOP", "Failed to stop the service (%s)."},
  };
  SetDword(kWorkingSettingsKey, kVersionValue, 1);
  CMailServers node(module_);
  node.SetScopeItem(7);
  for (const Case& c : cases) {
    host_.boxes.clear();
    const int32_t status = service::testing::Request(c.request).status;
    ASSERT_EQ(node.OnToolbarCommand(nullptr, host_, c.command), kSOk) << c.name;
    ASSERT_LT(status, 0) << c.name << ": the service did not refuse it";
    char expected[128];
    std::snprintf(expected, sizeof expected, c.failure, StatusText(status).c_str());
    EXPECT_EQ(host_.BoxTexts(), std::vector<std::string>{expected}) << c.name;
    EXPECT_EQ(Dword(kWorkingKey, kEngineStatusValue), static_cast<uint32_t>(node.StoredEngineState())) << c.name;
    EXPECT_EQ(Utf16ToUtf8(node.Server()->GetDisplayName(1)), "ENGINE MISSING") << c.name;
  }
  EXPECT_EQ(host_.progress_types, (std::vector<int>{0, 2, 3, 1}));
}

}  // namespace
}  // namespace drelm::console::testing
