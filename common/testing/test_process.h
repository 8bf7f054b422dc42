// test_process.h - child processes for the framework's tests: programs run by argv with their
// standard streams on files, and bounded waits for their end.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace drelm::common::testing {

// RunProgram - run argv (PATH searched) with stdin from in_file (empty = /dev/null) and
// stdout to out_file (empty = /dev/null); its exit status, or -1 when it did not end within
// timeout_ms (it is then killed).
int RunProgram(const std::vector<std::string>& argv, const std::string& in_file, const std::string& out_file,
               int timeout_ms = 20000);

// WaitForExit - reap pid within timeout_ms (killing it after that); its exit status, or -1.
int WaitForExit(pid_t pid, int timeout_ms);

// WaitForPath - true once path exists (polled up to timeout_ms).
bool WaitForPath(const std::string& path, int timeout_ms);

// ReadFileBytes / WriteFileBytes - whole-file helpers.
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// MakeTempDir - a fresh folder under /tmp.
std::string MakeTempDir();

// EnterPrivateLoopback - moves the calling process (and every process it starts afterwards) into
// a network namespace of its own with only its loopback interface up: a test may then serve the
// fixed ports a product talks to (SMTP on 127.0.0.1:25) without meeting the machine's own
// servers, and without them meeting it. Needs root (CAP_SYS_ADMIN); an empty string on success,
// else why it failed.
std::string EnterPrivateLoopback();

}  // namespace drelm::common::testing
