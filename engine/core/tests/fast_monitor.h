// fast_monitor.h - monitor timings for tests: a watched message is given up within milliseconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <utility>

#include "engine/core/message_monitor.h"

namespace drelm::engine::core::testing {

// UseFastMonitor - the monitor waits timeoutMs and then gives a worker up at once; undo with
// ResetMonitorTimings.
inline void UseFastMonitor(int32_t timeoutMs) {
  MonitorTimings timings;
  timings.timeoutMs = [timeoutMs] { return timeoutMs; };
  timings.idleExtra = std::chrono::milliseconds(20);
  timings.unwatched = std::chrono::milliseconds(1);
  timings.pauseUnit = std::chrono::milliseconds(1);
  timings.pauseUnits = [] { return 1; };
  SetMonitorTimings(std::move(timings));
}

}  // namespace drelm::engine::core::testing
