// sink_workers.cpp - the sink's workers and their watchdog.
#include "mailhost/milter/sink_workers.h"

#include <algorithm>

namespace drelm::mailhost {

namespace {

// The idle watchdog's shortest and longest wait: work given less time than the shortest wakes
// it as it is queued; looking earlier than needed is only a wasted look.
constexpr std::chrono::steady_clock::duration kIdleLookFloor = std::chrono::seconds(1);
constexpr std::chrono::steady_clock::duration kIdleLookCeiling = std::chrono::hours(1);

// Finish - the work's end, once: false when it had ended already. The waiting host is woken
// once the lock is let go, so that it does not wake only to wait for the lock. The caller holds
// the work, which so outlives the wake-up.
bool Finish(SinkWorkers::Work& work, bool givenUp) {
  {
    std::lock_guard guard(work.lock);
    if (work.finished) return false;
    work.finished = true;
    work.givenUp = givenUp;
  }
  work.done.notify_all();
  return true;
}

}  // namespace

SinkWorkers::SinkWorkers(size_t workers) {
  workers_.reserve(workers);
  threads_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) {
    workers_.push_back(std::make_unique<Worker>());
    threads_.emplace_back([this, self = workers_.back().get()] { Serve(*self); });
  }
  watchdog_ = std::thread([this] { Watch(); });
}

SinkWorkers::~SinkWorkers() {
  {
    std::lock_guard guard(mutex_);
    ending_ = true;
    for (Worker* worker : free_) worker->wake.notify_one();
  }
  watched_.notify_all();
  for (auto& thread : threads_) thread.join();
  watchdog_.join();
}

SinkWorkers& SinkWorkers::Shared() {
  // Never destroyed: a worker may still be in a sink that leaves late when the process ends.
  static SinkWorkers* shared = new SinkWorkers(std::max(4u, std::thread::hardware_concurrency()));
  return *shared;
}

bool SinkWorkers::Run(const std::shared_ptr<Work>& work, std::chrono::milliseconds progressEvery,
                      const std::function<void()>& progress) {
  bool early = false;
  Worker* worker = nullptr;
  {
    std::lock_guard guard(mutex_);
    if (free_.empty()) {
      queue_.push_back(work);
    } else {
      worker = free_.back();
      free_.pop_back();
      worker->given = work;
    }
    work->watched = deadlines_.emplace(work->deadline, work);
    work->listed = true;
    shortest_ = std::min(shortest_, work->deadline - std::chrono::steady_clock::now());
    early = work->deadline < wakeAt_;
  }
  if (worker != nullptr) worker->wake.notify_one();
  if (early) watched_.notify_one();
  std::unique_lock guard(work->lock);
  while (!work->done.wait_for(guard, progressEvery, [&] { return work->finished; })) {
    if (!progress) continue;
    guard.unlock();
    progress();
    guard.lock();
  }
  // Its deadline goes from the watchdog's list with the worker's next look at the queue (or
  // went with the watchdog's give-up): the host's thread takes the workers' lock once a message.
  return !work->givenUp;
}

void SinkWorkers::Serve(Worker& self) {
  std::shared_ptr<Work> ended;  // the last work run, whose deadline is still listed
  for (;;) {
    std::shared_ptr<Work> work;
    {
      std::unique_lock guard(mutex_);
      if (ended != nullptr && ended->listed) {
        deadlines_.erase(ended->watched);
        ended->listed = false;
      }
      ended.reset();
      if (next_ < queue_.size()) {
        work = std::move(queue_[next_++]);
        if (next_ == queue_.size()) {
          queue_.clear();
          next_ = 0;
        }
      } else {
        if (ending_) return;  // nothing left
        free_.push_back(&self);
        self.wake.wait(guard, [&] { return self.given != nullptr || ending_; });
        if (self.given == nullptr) {
          std::erase(free_, &self);
          return;
        }
        work = std::move(self.given);
      }
    }
    {
      std::lock_guard guard(work->lock);
      if (work->finished) continue;  // given up while queued
    }
    {
      SinkStopScope scope(&work->stop);
      work->run();
    }
    work->run = nullptr;  // what it holds (the sink, the message) goes now
    Finish(*work, false);
    if (work->after) {
      work->after();
      work->after = nullptr;
    }
    ended = std::move(work);
  }
}

void SinkWorkers::Watch() {
  std::unique_lock guard(mutex_);
  while (!ending_) {
    while (!deadlines_.empty() && deadlines_.begin()->first <= std::chrono::steady_clock::now()) {
      const std::shared_ptr<Work> work = deadlines_.begin()->second;
      deadlines_.erase(deadlines_.begin());
      work->listed = false;
      if (!Finish(*work, true)) continue;
      // The sink's stop runs without the workers' lock: it may take locks of its own.
      guard.unlock();
      work->stop.Stop();
      guard.lock();
    }
    if (!deadlines_.empty()) {
      wakeAt_ = deadlines_.begin()->first;
    } else if (shortest_ != std::chrono::steady_clock::duration::max()) {
      const auto wait = std::clamp(shortest_, kIdleLookFloor, kIdleLookCeiling);
      wakeAt_ = std::chrono::steady_clock::now() + wait;
    }
    if (wakeAt_ == std::chrono::steady_clock::time_point::max()) {
      watched_.wait(guard);
    } else {
      watched_.wait_until(guard, wakeAt_);
    }
  }
}

}  // namespace drelm::mailhost
