// worker_control.cpp - WorkerControl and the safe points.
#include "engine/util/worker_control.h"

#include <thread>

namespace drelm::engine::util {
namespace {

thread_local WorkerControl* currentControl = nullptr;

}  // namespace

void WorkerControl::Pause() {
  std::lock_guard lock(mutex_);
  if (state_ == State::kRunning) state_ = State::kPaused;
}

void WorkerControl::Resume() {
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::kPaused) state_ = State::kRunning;
  }
  changed_.notify_all();
}

void WorkerControl::Abandon() {
  {
    std::lock_guard lock(mutex_);
    state_ = State::kAbandoned;
  }
  changed_.notify_all();
}

bool WorkerControl::Paused() const {
  std::lock_guard lock(mutex_);
  return state_ == State::kPaused;
}

bool WorkerControl::Abandoned() const {
  std::lock_guard lock(mutex_);
  return state_ == State::kAbandoned;
}

void WorkerControl::Checkpoint() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return state_ != State::kPaused; });
  if (state_ == State::kAbandoned) throw WorkerAbandoned();
}

void WorkerControl::Sleep(std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  std::unique_lock lock(mutex_);
  // A pause stops the clock of nothing: the sleep ends at its time, then waits out the pause.
  changed_.wait_until(lock, until, [this] { return state_ == State::kAbandoned; });
  changed_.wait(lock, [this] { return state_ != State::kPaused; });
  if (state_ == State::kAbandoned) throw WorkerAbandoned();
}

WorkerControlScope::WorkerControlScope(WorkerControl& control) noexcept
    : previous_(currentControl) {
  currentControl = &control;
}

WorkerControlScope::~WorkerControlScope() { currentControl = previous_; }

void CheckWorkerSuspension() {
  if (currentControl != nullptr) currentControl->Checkpoint();
}

void WorkerSleep(std::chrono::milliseconds duration) {
  if (currentControl != nullptr) {
    currentControl->Sleep(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

}  // namespace drelm::engine::util
