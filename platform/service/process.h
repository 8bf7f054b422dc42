// process.h - starting programs by argv and telling processes apart.
//
// Programs are always started by argv (execvp), never through a shell. A process is known by
// its pid and its start time (field 22 of /proc/PID/stat); a signal goes through a pidfd that is
// opened first and checked against that start time, so a recycled pid never receives it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace drelm::platform::service {

// A started, detached process.
struct ProcessIdentity {
  pid_t pid = 0;
  uint64_t start_time = 0;
};

// RunAndCapture - run argv, its standard output into *output; its exit status, or -1 when it
// could not start or did not end within timeout_ms (it is then killed).
int RunAndCapture(const std::vector<std::string>& argv, std::string* output, int timeout_ms = 30000);

// SpawnDetached - start argv in a session of its own, reparented away from us, standard
// streams on /dev/null (stdout/stderr on log_file when given); 0 with its identity, or the
// Win32 code of the failed exec (2 not found, 5 denied).
[[nodiscard]] uint32_t SpawnDetached(const std::vector<std::string>& argv, const std::string& log_file,
                                     ProcessIdentity* out);

// ProcessStartTime - the start time of a live, non-zombie pid.
[[nodiscard]] std::optional<uint64_t> ProcessStartTime(pid_t pid);

// IsSameProcess - the process is alive and is the one identified.
[[nodiscard]] bool IsSameProcess(const ProcessIdentity& id);

// SignalProcess - send sig to the identified process only; false when it is gone or another.
bool SignalProcess(const ProcessIdentity& id, int sig);

// WaitProcessExit - wait up to timeout_ms for the identified process to end; true when gone.
bool WaitProcessExit(const ProcessIdentity& id, int timeout_ms);

}  // namespace drelm::platform::service
