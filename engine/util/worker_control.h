// worker_control.h - the cooperative pause and abandon of a watched worker thread.
//
// A thread cannot be suspended from outside on Linux, and a thread stopped at an arbitrary
// instruction would keep whatever locks it held. So the message monitor (or a mail host that
// gave a message up, through the message's own control) asks instead: it pauses, resumes or
// abandons the worker through its WorkerControl, and the worker obeys at its next safe point.
// The engine's long-running steps - the pipeline's steps, the walk over body parts and each
// part's insertion, every retry and every sleep - call CheckWorkerSuspension (or sleep through
// WorkerSleep); on any thread that runs under no control both are a plain no-op and a plain
// sleep.
//
// At a safe point a paused worker waits until it is resumed; an abandoned worker leaves its
// work by throwing WorkerAbandoned, which the worker's thread body catches. An abandoned worker
// never writes into its caller's memory: it works on private copies, and only the caller copies
// results back, after the monitor said the worker finished in time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>

namespace drelm::engine::util {

// WorkerAbandoned - thrown at a safe point of a worker that the monitor gave up.
struct WorkerAbandoned : std::exception {
  [[nodiscard]] const char* what() const noexcept override { return "worker abandoned"; }
};

// WorkerControl - the monitor's requests to one worker (shared by both threads).
class WorkerControl {
 public:
  void Pause();
  void Resume();
  // Abandon - for good: the worker leaves at its next safe point, also from a pause.
  void Abandon();
  [[nodiscard]] bool Paused() const;
  [[nodiscard]] bool Abandoned() const;

  // Checkpoint - on the worker: waits while paused; throws WorkerAbandoned when abandoned.
  void Checkpoint();
  // Sleep - on the worker: sleeps for duration, obeying a pause or abandon meanwhile.
  void Sleep(std::chrono::milliseconds duration);

 private:
  enum class State { kRunning, kPaused, kAbandoned };
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::kRunning;
};

// WorkerControlScope - makes control the calling thread's control for a scope (the worker's
// thread body).
class WorkerControlScope {
 public:
  explicit WorkerControlScope(WorkerControl& control) noexcept;
  ~WorkerControlScope();
  WorkerControlScope(const WorkerControlScope&) = delete;
  WorkerControlScope& operator=(const WorkerControlScope&) = delete;

 private:
  WorkerControl* previous_;
};

// CheckWorkerSuspension - the safe point: obeys the calling worker's control; nothing on other
// threads.
void CheckWorkerSuspension();

// WorkerSleep - a sleep at a safe point (a plain sleep on other threads).
void WorkerSleep(std::chrono::milliseconds duration);

}  // namespace drelm::engine::util
