// program_run.h - running an outside program by argv and waiting for it, with a deadline.
//
// The setup helpers start other programs (the setup agent, the engine registration, the
// cluster tools, sendmail) always by argv, never through a shell, so no text of ours or of a
// caller is ever read as a command. A run reports what happened in one record: the program did
// not start (with the errno of the failed exec), it ended (with its exit status), or it
// outlived the wait and was killed. Standard input is /dev/null or the given text; standard
// output is captured when asked for, else discarded; standard error is inherited.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace drelm::setup::cluster {

// ProgramRun - how a run ended.
struct ProgramRun {
  enum class Outcome { kNotStarted, kExited, kTimedOut };
  Outcome outcome = Outcome::kNotStarted;
  int startError = 0;  // errno of the failed start (kNotStarted)
  int exitCode = -1;   // exit status, or 128 + signal (kExited)
  std::string output;  // standard output, when captured
};

// ProgramOptions - where and how to run.
struct ProgramOptions {
  std::string workingFolder;           // empty: ours
  std::optional<std::string> input;    // fed to standard input, else /dev/null
  bool captureOutput = false;
  int timeoutMs = 30000;
};

// RunProgram - start argv[0] (an absolute path, or a name looked up in PATH) with argv and
// wait for it within the options' deadline; a program still running then is killed.
[[nodiscard]] ProgramRun RunProgram(const std::vector<std::string>& argv, const ProgramOptions& options);

}  // namespace drelm::setup::cluster
