// signal_table.h - shared ownership of signal dispositions and per-thread alternate stacks.
//
// A disposition is process-wide while the callers that want it are per thread (every thread
// that installs its handlers asks for SIGSEGV): each signal keeps a count of holders. The first
// AcquireSignal saves the previous action and installs the handler; the last ReleaseSignal puts
// the saved action back, so one thread removing its handlers never strips another's.
//
// A thread overflowing its stack can only be reported on a stack of its own: EnsureAltStack
// gives the calling thread a guarded alternate stack, released by ReleaseAltStack or when the
// thread ends.
#pragma once

#include <signal.h>

namespace drelm::platform::crash {

using SignalHandler = void (*)(int, siginfo_t*, void*);

// AcquireSignal - one more holder of handler for sig; false when sigaction fails.
bool AcquireSignal(int sig, SignalHandler handler) noexcept;

// ReleaseSignal - one holder less; the last restores the action saved by the first.
void ReleaseSignal(int sig) noexcept;

// SignalHolders - the number of holders of sig (tests).
[[nodiscard]] int SignalHolders(int sig) noexcept;

// ResetSignalToDefault - SIG_DFL for sig and sig unblocked, ready for a re-raise that ends the
// process the way the signal would have. Safe in a signal handler.
void ResetSignalToDefault(int sig) noexcept;

// EnsureAltStack - the calling thread's alternate signal stack (kept when it has one); false
// when none could be set.
bool EnsureAltStack() noexcept;

// ReleaseAltStack - disables and frees the stack that EnsureAltStack gave this thread.
void ReleaseAltStack() noexcept;

// kAltStackSize - bytes of each alternate stack (a guard page below it is extra).
inline constexpr size_t kAltStackSize = 128 * 1024;

}  // namespace drelm::platform::crash
