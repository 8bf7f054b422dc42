// thread_priority.h - the four priorities the message monitor moves a worker through, on Linux
// threads.
//
// The monitor's steps keep their numbers (0 normal, -1 below normal, -2 lowest, -15 idle). The
// first three are nice values relative to the nice the worker had when the monitor first
// looked at it (+0, +5, +10, at most 19); idle is the SCHED_IDLE policy. Each step acts on one
// thread (its thread id), never on the process; an unprivileged process may take all of them.
#pragma once

#include <cstdint>

namespace drelm::engine::core {

enum class WorkerPriority : int32_t { kNormal = 0, kBelowNormal = -1, kLowest = -2, kIdle = -15 };

inline constexpr int kBelowNormalNiceStep = 5;
inline constexpr int kLowestNiceStep = 10;

// ThreadNice - the nice value of thread tid (0 when it cannot be read).
[[nodiscard]] int ThreadNice(uint32_t tid) noexcept;

// ReadWorkerPriority - tid's step, measured against baseNice.
[[nodiscard]] WorkerPriority ReadWorkerPriority(uint32_t tid, int baseNice) noexcept;

// SetWorkerPriority - moves tid to a step; false when the system refused.
bool SetWorkerPriority(uint32_t tid, int baseNice, WorkerPriority priority) noexcept;

// NextLowerPriority - the monitor's next step: -1 from 0 or above, -2 from -1, -15 below that.
[[nodiscard]] constexpr WorkerPriority NextLowerPriority(WorkerPriority p) noexcept {
  const int32_t value = static_cast<int32_t>(p);
  if (value >= 0) return WorkerPriority::kBelowNormal;
  if (value == -1) return WorkerPriority::kLowest;
  return WorkerPriority::kIdle;
}

}  // namespace drelm::engine::core
