// stop_signals.cpp - masks for the stop signals.
#include "common/service/stop_signals.h"

#include <pthread.h>

namespace drelm::common {

sigset_t StopSignals() noexcept {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

void BlockStopSignals() noexcept {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignalsBlocked::StopSignalsBlocked() noexcept {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

StopSignalsBlocked::~StopSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

int WaitForStopSignal() noexcept {
  const sigset_t set = StopSignals();
  int signal = 0;
  // sigwait fails only for a bad set; a stop is the safe reading of that.
  return sigwait(&set, &signal) == 0 ? signal : SIGTERM;
}

}  // namespace drelm::common
