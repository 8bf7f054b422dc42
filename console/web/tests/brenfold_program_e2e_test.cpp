// brenfold as a program: its help, the one-console rule on a machine's configuration, and a
// command without a page against the real service.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "common/registry/registry.h"
#include "console/core/console_keys.h"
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

// A command says once what it did; the pipe clients' progress stays off the terminal.
TEST_F(BrenfoldProgramTest, AnUpdateSaysWhatWasDoneOnce) {
  // A full installation keeps its working copy when the console starts.
  ASSERT_EQ(common::RegWriteDword(platform::registry::HKEY_LOCAL_MACHINE, kProductKey, kInstallationTypeValue, 1), 1);
  int status = -1;
  std::string revert = RunShell(std::string(BRENFOLD_PROGRAM) + " --revert", &status);
  ASSERT_EQ(status, 0) << revert;
  ASSERT_EQ(common::RegWriteDword(platform::registry::HKEY_LOCAL_MACHINE, kWorkingKey, kUpdateSettingsValue,
                                  kChangesPending), 1);
  const std::string out = RunShell(std::string(BRENFOLD_PROGRAM) + " --update", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "The configuration data was sent to the local computer.\n");
  const std::string file = std::filesystem::temp_directory_path() / ("brenfold-export-" + std::to_string(getpid()) + ".bin");
  const std::string exported = RunShell(std::string(BRENFOLD_PROGRAM) + " --export " + file, &status);
  std::filesystem::remove(file);
  EXPECT_EQ(status, 0) << exported;
  EXPECT_EQ(exported, "The configuration data was exported to '" + file + "'.\n");
}

// A fault in the console leaves its report, as in the service and the editor.
TEST_F(BrenfoldProgramTest, AFaultLeavesItsReport) {
  auto reports = [] {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(service::testing::LogFolder(), error))
      names.insert(entry.path().filename().string());
    return names;
  };
  const std::set<std::string> before = reports();
  FILE* console = popen((std::string(BRENFOLD_PROGRAM) + " 2>&1 & echo $!; wait $!; echo status $?").c_str(), "r");
  ASSERT_NE(console, nullptr);
  char line[512] = {};
  ASSERT_NE(fgets(line, sizeof line, console), nullptr);
  const pid_t pid = static_cast<pid_t>(std::stol(line));
  std::string output;
  while (fgets(line, sizeof line, console) != nullptr) {
    output += line;
    if (output.find("http://127.0.0.1:") != std::string::npos) break;
  }
  kill(pid, SIGSEGV);
  while (fgets(line, sizeof line, console) != nullptr) output += line;
  pclose(console);
  EXPECT_NE(output.find("status 139"), std::string::npos) << output;  // it still ends by the signal
  bool thread_dump = false;
  for (const std::string& name : reports()) thread_dump |= before.count(name) == 0 && name.rfind("t", 0) == 0;
  EXPECT_TRUE(thread_dump) << output;
}

}  // namespace
}  // namespace drelm::console::testing
