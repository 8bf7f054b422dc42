// helper_spawn.h - starting the crash helper from inside a signal handler and waiting for it.
//
// The helper does the heavy work a handler cannot (running gdb for a core file, exporting the
// registry). It is started by argv with _Fork and execve, never through a shell; its argv and
// paths are the caller's fixed buffers. The child waits until the parent has named it as its
// ptracer (PR_SET_PTRACER, needed where Yama restricts ptrace to ancestors and harmless
// elsewhere), so gdb started by the helper may attach to the parent.
#pragma once

#include <sys/types.h>

namespace drelm::platform::crash {

// kHelperNotStarted / kHelperTimedOut - RunCrashHelper results besides an exit status.
inline constexpr int kHelperNotStarted = -1;
inline constexpr int kHelperTimedOut = -2;

// RunCrashHelper - runs path with argv (standard error on stderr_fd, the other streams on
// /dev/null, all signals unblocked) and waits up to timeout_seconds; its wait status, or one
// of the results above (a helper that overstays is killed). Safe in a signal handler.
int RunCrashHelper(const char* path, char* const argv[], int stderr_fd, int timeout_seconds) noexcept;

}  // namespace drelm::platform::crash
