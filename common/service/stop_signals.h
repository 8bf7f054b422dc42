// stop_signals.h - the signals that ask a program to stop, kept off every thread but one.
//
// SIGTERM, SIGINT and SIGHUP ask a program to stop (or, for some, to reload): each program
// takes them in one place - a thread that waits for them (sigwait, a signalfd, libmilter's
// signal thread) - and then stops through its stop path, so that the disclaimer engine's stop
// runs and its crash-loop count goes back to 0. A thread whose signal mask lets them through
// would take such a signal itself, and its default action ends the whole process on the spot.
// Signal masks are inherited: a thread starts with the mask of the thread that made it. So a
// program blocks them in its main thread before anything starts a thread
// (BlockStopSignals), and library code that starts threads - the engine runs inside hosts
// that are not ours - starts them through StartThread, which gives the new thread a mask that
// blocks them whatever the caller's mask is.
#pragma once

#include <signal.h>

#include <thread>
#include <utility>

namespace drelm::common {

// StopSignals - SIGTERM, SIGINT and SIGHUP.
[[nodiscard]] sigset_t StopSignals() noexcept;

// BlockStopSignals - blocks the stop signals in the calling thread (and so in every thread it
// starts from now on).
void BlockStopSignals() noexcept;

// StopSignalsBlocked - blocks the stop signals in the calling thread for its lifetime and then
// puts the thread's mask back as it was.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked() noexcept;
  ~StopSignalsBlocked();
  StopSignalsBlocked(const StopSignalsBlocked&) = delete;
  StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// StartThread - a new thread running body with the stop signals blocked; throws what
// std::thread throws.
template <typename Body>
[[nodiscard]] std::thread StartThread(Body&& body) {
  StopSignalsBlocked blocked;
  return std::thread(std::forward<Body>(body));
}

// WaitForStopSignal - blocks until a stop signal arrives (the stop signals must be blocked in
// every thread); returns its number.
int WaitForStopSignal() noexcept;

}  // namespace drelm::common
