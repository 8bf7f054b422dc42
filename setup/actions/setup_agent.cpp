// setup_agent.cpp - start the agent, wait for it, judge its end.
#include "setup/actions/setup_agent.h"

#include <cerrno>

#include "common/log/daily_log.h"
#include "common/registry/registry.h"
#include "platform/text/format.h"
#include "platform/text/hresult.h"
#include "platform/text/last_error.h"
#include "setup/actions/install_folders.h"
#include "setup/cluster/program_run.h"
#include "setup/progress/product_key.h"

namespace drelm::setup::actions {
const char* SetupAgentOption(int32_t cmd) noexcept {
  static const char* const options[] = {"-install", "-uninstall", "-enable", "-disable", "-get"};
  // The range test guards the table: -1 or 5 gives null instead of reading outside it.
  return cmd >= 0 && cmd < 5 ? options[cmd] : nullptr;
}

std::string SetupAgentPath() {
  std::string agent = ProductText(kSetupAgentValue);
  // A configured path is used as it stands, without checking that the file exists; a wrong one
  // shows up when RunSetupAgent tries to start it.
  if (!agent.empty()) return agent;
  const std::string folder = ProductText(kInstallationPathValue);
  if (folder.empty()) return {};
  return folder + (folder.back() == '/' ? "" : "/") + kSetupAgentName;
}

int32_t RunSetupAgent(int32_t cmd, std::string* error, int waitMs) {
  const char* option = SetupAgentOption(cmd);
  if (option == nullptr) {
    *error = platform::text::FormatString("Unknown setup agent command (%d).", cmd);
    // Returned before any path is read or program started, and without a log line; the caller has
    // only *error and the code.
    return platform::text::kEInvalidArg;
  }
  const std::string agent = SetupAgentPath();
  cluster::ProgramOptions options;
  options.workingFolder = ProductText(kInstallationPathValue);
  options.timeoutMs = waitMs;
  const cluster::ProgramRun run =
      agent.empty() ? cluster::ProgramRun{} : cluster::RunProgram({agent, option}, options);
  int32_t result = 0;
  switch (run.outcome) {
    case cluster::ProgramRun::Outcome::kNotStarted:
      // Without an agent path nothing was run and there is no start error to convert, so ENOENT
      // takes its place. The errno goes through a Win32 code to an HRESULT, the form the callers
      // test.
      result = platform::text::HResultFromWin32(
          static_cast<int32_t>(platform::text::Win32FromErrno(agent.empty() ? ENOENT : run.startError)));
      *error = platform::text::FormatString("Failed to run the setup agent (%X).", static_cast<uint32_t>(result));
      break;
    case cluster::ProgramRun::Outcome::kTimedOut:
      result = kSetupAgentTimeout;
      *error = "Timeout waiting for the setup agent to finish.";
      break;
    case cluster::ProgramRun::Outcome::kExited:
      // Exit code 0 leaves the result at 0 and *error untouched, so callers must go by the result
      // and not by whether *error is empty.
      if (run.exitCode != 0) {
        result = platform::text::kEFail;
        *error = platform::text::FormatString("The setup agent failed with exit code %d.", run.exitCode);
      }
      break;
  }
  // Each branch that sets a failing result also fills *error, so the log line has its sentence.
  if (result != 0) common::LogPrintf(1, "Setup agent %s: %s", option, error->c_str());
  return result;
}

}  // namespace drelm::setup::actions
