// ui_dispatcher.cpp - the UI thread, its queue, its modal loops and its timers.
#include "platform/web/ui_dispatcher.h"

#include <algorithm>
#include <future>
#include <memory>

namespace drelm::platform::web {

// One thread runs queued tasks, and a task that opens a modal starts a second loop, RunModal, on
// top of the first, so nested modals mirror the call stack. Both loops pick work through
// TakeRunnable, which compares a task's level with the innermost modal. The queue, modals and
// timers share mutex_, and changed_ wakes a sleeping loop to look again. Tasks, polls and the hook
// run with the mutex released, because they may post, open or end modals themselves.
UiDispatcher::UiDispatcher() = default;

UiDispatcher::~UiDispatcher() { Stop(); }

void UiDispatcher::Start() {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] { Loop(); });
  // Loop takes mutex_ first, so it cannot run a task before this id is stored.
  ui_thread_ = thread_.get_id();
}

void UiDispatcher::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  changed_.notify_all();
  // A thread cannot join itself, so a Stop from within a task leaves the join to a later Stop on
  // another thread.
  if (thread_.joinable() && !OnUiThread()) thread_.join();
}

bool UiDispatcher::OnUiThread() const noexcept { return std::this_thread::get_id() == ui_thread_; }

bool UiDispatcher::Post(Task task, uint64_t level) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue_.push_back({level, std::move(task)});
  }
  changed_.notify_all();
  return true;
}

CallResult UiDispatcher::Call(Task task, std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return CallResult::kStopped;
    if (!modals_.empty()) return CallResult::kBusy;
  }
  return CallAt(kTopLevel, std::move(task), limit);
}

// Call this off the UI thread, which could not run the task while blocked here. A timeout or
// kModal does not withdraw the task, so what it captures by reference must outlive it.
CallResult UiDispatcher::CallAt(uint64_t level, Task task, std::chrono::milliseconds limit) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  // Read before posting: a modal the task opens at once would otherwise count as already there,
  // and kModal would be missed.
  const size_t depth_before = ModalDepth();
  if (!Post(
          [task = std::move(task), done] {
            task();
            done->set_value();
          },
          level)) {
    return CallResult::kStopped;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Neither a stop nor a new modal completes the future, so the wait goes in 10 ms slices with
    // both checked between.
    if (finished.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) return CallResult::kDone;
    std::lock_guard lock(mutex_);
    if (stopping_) return CallResult::kStopped;
    if (modals_.size() > depth_before) return CallResult::kModal;
  }
  return CallResult::kTimedOut;
}

uint64_t UiDispatcher::BeginModal() {
  std::lock_guard lock(mutex_);
  uint64_t id = next_modal_++;
  modals_.push_back(id);
  // The entry exists before RunModal starts, so an EndModal that comes first is remembered.
  ended_[id] = false;
  changed_.notify_all();
  return id;
}

void UiDispatcher::EndModal(uint64_t id) {
  {
    std::lock_guard lock(mutex_);
    auto at = ended_.find(id);
    if (at != ended_.end()) at->second = true;
  }
  changed_.notify_all();
}

size_t UiDispatcher::ModalDepth() const {
  std::lock_guard lock(mutex_);
  return modals_.size();
}

uint64_t UiDispatcher::InnermostModal() const {
  std::lock_guard lock(mutex_);
  return modals_.empty() ? kTopLevel : modals_.back();
}

void UiDispatcher::SetAfterTask(Task hook) {
  std::lock_guard lock(mutex_);
  after_task_ = std::move(hook);
}

void UiDispatcher::StartTimer(int id, std::chrono::milliseconds interval, Task fn) {
  {
    std::lock_guard lock(mutex_);
    timers_[id] = Timer{interval, std::chrono::steady_clock::now() + interval, std::move(fn)};
  }
  changed_.notify_all();
}

void UiDispatcher::StopTimer(int id) {
  std::lock_guard lock(mutex_);
  timers_.erase(id);
}

void UiDispatcher::QueueDueTimers() {
  const auto now = std::chrono::steady_clock::now();
  for (auto& [id, timer] : timers_) {
    if (timer.queued || now < timer.due) continue;
    timer.queued = true;
    const int timer_id = id;
    // Only the id is captured, since StopTimer may erase the timer while this entry waits.
    queue_.push_back({kTopLevel, [this, timer_id] {
                        Task fn;
                        {
                          std::lock_guard lock(mutex_);
                          auto at = timers_.find(timer_id);
                          if (at == timers_.end()) return;
                          at->second.queued = false;
                          // Counted from the run, not the old due time: with a 100 ms interval,
                          // due at 100 but run at 350, the next is due at 450.
                          at->second.due = std::chrono::steady_clock::now() + at->second.interval;
                          fn = at->second.fn;
                        }
                        fn();
                      }});
  }
}

bool UiDispatcher::TakeRunnable(Task* task) {
  const uint64_t innermost = modals_.empty() ? kTopLevel : modals_.back();
  // Oldest first, skipping other levels: with modals 1 and 2 open and levels 0, 1, 2 queued, the
  // task for 2 is taken.
  for (auto at = queue_.begin(); at != queue_.end(); ++at) {
    if (at->level == innermost || at->level == kAnyLevel) {
      *task = std::move(at->task);
      queue_.erase(at);
      return true;
    }
  }
  return false;
}

void UiDispatcher::RunTask(Task& task) {
  task();
  Task hook;
  {
    std::lock_guard lock(mutex_);
    hook = after_task_;
  }
  if (hook) hook();
}

void UiDispatcher::Loop() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        if (stopping_) return;
        QueueDueTimers();
        if (TakeRunnable(&task)) break;
        auto wait = std::chrono::milliseconds(500);
        for (const auto& [id, timer] : timers_) {
          auto left = std::chrono::duration_cast<std::chrono::milliseconds>(timer.due - std::chrono::steady_clock::now());
          // The cast drops fractions, so 1 ms is added to avoid waking early: 120.7 ms left gives
          // 121. The upper bound keeps the shortest wait so far.
          wait = std::clamp(left + std::chrono::milliseconds(1), std::chrono::milliseconds(1), wait);
        }
        changed_.wait_for(lock, wait);
      }
    }
    RunTask(task);
  }
}

void UiDispatcher::RunModal(uint64_t id, const std::function<bool()>& poll, std::chrono::milliseconds poll_every) {
  auto next_poll = std::chrono::steady_clock::now() + poll_every;
  for (;;) {
    Task task;
    bool run_poll = false;
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        // An outer modal ended early still returns only after the inner one, whose loop sits above
        // it on the stack.
        if (stopping_ || ended_[id]) {
          modals_.erase(std::remove(modals_.begin(), modals_.end(), id), modals_.end());
          ended_.erase(id);
          changed_.notify_all();
          return;
        }
        if (TakeRunnable(&task)) break;
        // Runnable tasks go before the poll.
        if (std::chrono::steady_clock::now() >= next_poll) {
          run_poll = true;
          break;
        }
        changed_.wait_until(lock, next_poll);
      }
    }
    if (run_poll) {
      next_poll = std::chrono::steady_clock::now() + poll_every;
      if (poll && poll()) EndModal(id);
      continue;
    }
    RunTask(task);
  }
}

}  // namespace drelm::platform::web
