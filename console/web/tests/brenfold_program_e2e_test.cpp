// brenfold as a program: its help, the one-console rule on a machine's configuration, and a
// command without a page against the real service.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "harnwick_suite.h"

namespace drelm::console::testing {
namespace {

using service::testing::RunShell;

class BrenfoldProgramTest : public service::testing::HarnwickSuite {};

TEST_F(BrenfoldProgramTest, OneConsoleAtATimeManagesTheConfiguration) {
  int status = -1;
  std::string help = RunShell(std::string(BRENFOLD_PROGRAM) + " --help", &status);
  EXPECT_EQ(status, 0);
  for (const char* word : {"--update", "--revert", "--status", "--export FILE", "--import FILE", "--listen"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
  EXPECT_EQ((RunShell(std::string(BRENFOLD_PROGRAM) + " --bogus", &status), status), 2);

  // An interactive console holds the machine's configuration...
  FILE* first = popen((std::string(BRENFOLD_PROGRAM) + " 2>/dev/null & echo $!; wait").c_str(), "r");
  ASSERT_NE(first, nullptr);
  char line[256] = {};
  ASSERT_NE(fgets(line, sizeof line, first), nullptr);
  const pid_t pid = static_cast<pid_t>(std::stol(line));
  ASSERT_NE(fgets(line, sizeof line, first), nullptr);  // its address: it is serving
  EXPECT_EQ(std::string(line).rfind("http://127.0.0.1:", 0), 0u) << line;

  // ...so a second one, with or without a page, is refused with a clear reason.
  std::string second = RunShell(std::string(BRENFOLD_PROGRAM) + " --status", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(second.find("another console (process " + std::to_string(pid) + ")"), std::string::npos) << second;

  kill(pid, SIGTERM);
  pclose(first);
  std::string state = RunShell(std::string(BRENFOLD_PROGRAM) + " --status 2>/dev/null", &status);
  EXPECT_EQ(status, 0) << state;
  EXPECT_FALSE(state.empty());
}

}  // namespace
}  // namespace drelm::console::testing
