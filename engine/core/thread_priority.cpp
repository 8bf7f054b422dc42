// thread_priority.cpp - nice steps and SCHED_IDLE on one thread.
#include "engine/core/thread_priority.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>

namespace drelm::engine::core {

int ThreadNice(uint32_t tid) noexcept {
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  return nice == -1 && errno != 0 ? 0 : nice;
}

WorkerPriority ReadWorkerPriority(uint32_t tid, int baseNice) noexcept {
  if (::sched_getscheduler(static_cast<pid_t>(tid)) == SCHED_IDLE) return WorkerPriority::kIdle;
  const int nice = ThreadNice(tid);
  if (nice >= std::min(19, baseNice + kLowestNiceStep) && nice > baseNice)
    return WorkerPriority::kLowest;
  if (nice >= std::min(19, baseNice + kBelowNormalNiceStep) && nice > baseNice)
    return WorkerPriority::kBelowNormal;
  return WorkerPriority::kNormal;
}

bool SetWorkerPriority(uint32_t tid, int baseNice, WorkerPriority priority) noexcept {
  if (priority == WorkerPriority::kIdle) {
    const sched_param param{};
    return ::sched_setscheduler(static_cast<pid_t>(tid), SCHED_IDLE, &param) == 0;
  }
  int step = 0;
  if (priority == WorkerPriority::kBelowNormal) step = kBelowNormalNiceStep;
  if (priority == WorkerPriority::kLowest) step = kLowestNiceStep;
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), std::min(19, baseNice + step)) == 0;
}

}  // namespace drelm::engine::core
