// sink_workers.h - the fixed set of threads that run the sink for the milter host's messages,
// and the one watchdog that gives up a message that overran its time.
//
// A message's work goes to the worker that became free last, whose caches and allocator still
// hold the last message's (a worker that waited longest is the coldest); when none is free it
// is queued for the next one. No thread is made for a message. The host's thread waits for the
// work's end (hearing progress meanwhile). At the work's deadline the watchdog gives it up: the
// waiting host is answered at once (the MTA tries the message again later) and the sink is told
// to stop through the work's SinkStop, so that it leaves at its next safe point and its worker
// takes the next message. Work still
// queued at its deadline is given up without running. The watchdog is woken only for work due
// before it would look anyway: with every message given the same time, a message's hand-off
// wakes one worker and nothing else.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "mailhost/milter/mail_host_sink.h"

namespace drelm::mailhost {

class SinkWorkers {
 public:
  struct Work;
  using Deadlines = std::multimap<std::chrono::steady_clock::time_point, std::shared_ptr<Work>>;

  // Work - one message's work: run is called on a worker with the work's SinkStop current.
  struct Work {
    std::function<void()> run;
    // Called on the same worker once the host has been told of run's end (or of the give-up).
    std::function<void()> after;
    std::chrono::steady_clock::time_point deadline;
    SinkStop stop;
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;  // ran to its end, or given up
    bool givenUp = false;
    // Its place among the watchdog's deadlines while it is there (the workers' mutex).
    Deadlines::iterator watched;
    bool listed = false;
  };

  explicit SinkWorkers(size_t workers);
  // The threads end once the queue is empty; work still running is waited for.
  ~SinkWorkers();
  SinkWorkers(const SinkWorkers&) = delete;
  SinkWorkers& operator=(const SinkWorkers&) = delete;

  // Shared - the process's workers, as many as the machine has processors (at least 4); made
  // on first use and kept until the process ends.
  static SinkWorkers& Shared();

  // Run - queues work and waits for its end, calling progress every progressEvery meanwhile;
  // true when the work ran to its end, false when it was given up at its deadline.
  bool Run(const std::shared_ptr<Work>& work, std::chrono::milliseconds progressEvery,
           const std::function<void()>& progress);

  [[nodiscard]] size_t Size() const noexcept { return threads_.size(); }

 private:
  // Worker - one thread's place among the free ones, where it is handed its next work.
  struct Worker {
    std::condition_variable wake;
    std::shared_ptr<Work> given;
  };

  void Serve(Worker& self);
  void Watch();

  std::mutex mutex_;
  std::condition_variable watched_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<Worker*> free_;                 // the last to become free last
  std::vector<std::shared_ptr<Work>> queue_;  // oldest first
  size_t next_ = 0;                           // the next in queue_ to take
  Deadlines deadlines_;  // of the work queued or running
  // When the watchdog looks next: work due no earlier needs no wake-up. With no work it waits
  // for the shortest time any work was given, after which any work queued since is still due.
  std::chrono::steady_clock::time_point wakeAt_ = std::chrono::steady_clock::time_point::max();
  std::chrono::steady_clock::duration shortest_ = std::chrono::steady_clock::duration::max();
  bool ending_ = false;
  std::vector<std::thread> threads_;
  std::thread watchdog_;
};

}  // namespace drelm::mailhost
