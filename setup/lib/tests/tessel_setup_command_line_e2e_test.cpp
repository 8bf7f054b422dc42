// tessel-setup's command line: the help names every action with its argument, and a command
// line it cannot run - unknown action, option or KEY, a missing argument - is refused with the
// usage before anything is touched.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status = -1;
  std::string output;  // standard output and error
};

// TesselSetup - tessel-setup with args (a shell text) under DRELM_ROOT=root.
ToolRun TesselSetup(const fs::path& root, const std::string& args) {
  const std::string command = "DRELM_ROOT='" + root.string() + "' DRELM_SERVICE_MANAGER=supervisor '" +
                              DRELM_BINARY_DIR "/setup/tessel-setup' " + args + " 2>&1";
  ToolRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.output.append(buffer.data(), n);
  const int rc = ::pclose(pipe);
  run.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return run;
}

class TesselSetupCommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/drelm-tessel-cli-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    root_ = dir;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // Untouched - nothing was made under the root (no store, no log folder).
  bool Untouched() const { return fs::is_empty(root_); }

  fs::path root_;
};

TEST_F(TesselSetupCommandLine, HelpNamesEveryActionWithItsArgument) {
  for (const char* option : {"--help", "-h", "help"}) {
    SCOPED_TRACE(option);
    const ToolRun help = TesselSetup(root_, option);
    EXPECT_EQ(help.status, 0);
    for (const char* line : {"SetServiceState           Op=N", "RestartIIS                Reason=N",
                             "ExecuteSetupAgentCommand  Command=N", "RegisterDLL               [CustomActionData=PATH]",
                             "GetServiceState", "CheckSettings", "RemoveEngine", "CreateFolders"}) {
      EXPECT_NE(help.output.find(line), std::string::npos) << line << "\n" << help.output;
    }
  }
  EXPECT_TRUE(Untouched());
}

TEST_F(TesselSetupCommandLine, CommandLinesItCannotRunAreRefusedBeforeAnythingRuns) {
  struct Case {
    const char* args;
    const char* says;
  } const cases[] = {
      {"", "no action given"},
      {"--frobnicate", "unknown option '--frobnicate'"},
      {"StartEngine", "unknown action 'StartEngine'"},
      {"SetServiceState", "SetServiceState needs Op=N"},
      {"SetServiceState Op=restart", "SetServiceState needs Op=N"},
      {"SetServiceState Operation=3", "SetServiceState takes Op=N, not Operation"},
      {"GetServiceState Op=1", "GetServiceState takes no argument, not Op"},
      {"RestartIIS 5", "'5' is not KEY=value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun run = TesselSetup(root_, c.args);
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("usage: tessel-setup ACTION [KEY=value...]"), std::string::npos) << run.output;
  }
  EXPECT_TRUE(Untouched());
}

}  // namespace
