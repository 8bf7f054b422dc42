// fast_monitor.h - monitor timings for tests: a watched message is given up within milliseconds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "common/service/stop_signals.h"
#include "engine/core/message_monitor.h"

namespace drelm::engine::core::testing {

// EndedThreads - counts the threads started through the monitor's timings (workers, and the
// monitor threads of events handed off) whose body has returned, so a test can wait until a
// given-up worker is gone for good rather than guess how long it runs on.
class EndedThreads {
 public:
  void Add() {
    {
      std::lock_guard lock(mutex_);
      ++ended_;
    }
    changed_.notify_all();
  }
  // Wait - true once count threads have ended; false when limit passed first.
  bool Wait(int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return ended_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int ended_ = 0;
};

// UseFastMonitor - the monitor waits timeoutMs and then gives a worker up at once; undo with
// ResetMonitorTimings. With ended, every thread the monitor starts is counted there once its
// body returned.
inline void UseFastMonitor(int32_t timeoutMs, std::shared_ptr<EndedThreads> ended = nullptr) {
  MonitorTimings timings;
  timings.timeoutMs = [timeoutMs] { return timeoutMs; };
  timings.idleExtra = std::chrono::milliseconds(20);
  timings.unwatched = std::chrono::milliseconds(1);
  timings.pauseUnit = std::chrono::milliseconds(1);
  timings.pauseUnits = [] { return 1; };
  if (ended) {
    // Started as the monitor starts its threads, with the end counted after the body.
    timings.startThread = [ended](std::function<void()> body) {
      try {
        common::StartThread([ended, body = std::move(body)] {
          body();
          ended->Add();
        }).detach();
        return true;
      } catch (const std::system_error&) {
        return false;
      }
    };
  }
  SetMonitorTimings(std::move(timings));
}

}  // namespace drelm::engine::core::testing
