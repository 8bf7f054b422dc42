// ui_dispatcher.h - the one thread a page-driven program runs its logic on, with modal loops.
//
// The console's and the editor's logic was written for one UI thread: a message box blocks its
// caller until it is answered, a dialog runs its own loop, timers and posted messages run
// between notifications. UiDispatcher gives a web host the same: every call into the logic is a
// task on one thread; HTTP threads only post tasks and wait for them.
//
// Modal loops: RunModal (on the UI thread) keeps handling tasks while a box, dialog or sheet is
// open, but only the tasks posted for that modal (its answers, its page events) and tasks for
// any level (read-only work). Tasks for the top level wait until every modal has ended, as input
// to a window behind a modal dialog does; Call refuses them at once (kBusy) so no request thread
// is held while a dialog is open.
//
// Timers run as top-level tasks: a timer that is due while a modal is open runs after it ends,
// once, however many periods passed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace drelm::platform::web {

using Task = std::function<void()>;

// Where a task may run: at the top level only, inside one modal, or anywhere.
inline constexpr uint64_t kTopLevel = 0;
inline constexpr uint64_t kAnyLevel = ~uint64_t{0};

enum class CallResult { kDone, kModal, kBusy, kStopped, kTimedOut };

class UiDispatcher {
 public:
  UiDispatcher();
  ~UiDispatcher();
  UiDispatcher(const UiDispatcher&) = delete;
  UiDispatcher& operator=(const UiDispatcher&) = delete;

  // Start - the UI thread runs tasks until Stop. Stop - ends after the running task; tasks
  // still queued are dropped; open modals end (their RunModal returns).
  void Start();
  void Stop();
  [[nodiscard]] bool OnUiThread() const noexcept;

  // Post - a task for the level (kTopLevel, a modal id, kAnyLevel); false once stopped.
  bool Post(Task task, uint64_t level = kTopLevel);

  // Call - a top-level task run and waited for: kDone when it ran; kModal when it opened a
  // modal (it goes on; the caller learns the rest from the event stream); kBusy at once while
  // a modal is open; kTimedOut after limit.
  CallResult Call(Task task, std::chrono::milliseconds limit);
  // CallAt - a task for a level other than the top, waited for as Call waits.
  CallResult CallAt(uint64_t level, Task task, std::chrono::milliseconds limit);

  // ---- on the UI thread ----
  // BeginModal - a new modal, innermost from now on; its id.
  uint64_t BeginModal();
  // RunModal - tasks for the modal (and for any level) until EndModal(id) or Stop; poll runs
  // every poll_every and ends the modal when it answers true.
  void RunModal(uint64_t id, const std::function<bool()>& poll,
                std::chrono::milliseconds poll_every = std::chrono::milliseconds(200));
  // EndModal - the modal ends (its RunModal returns); callable from any task.
  void EndModal(uint64_t id);
  [[nodiscard]] size_t ModalDepth() const;
  // InnermostModal - the id of the innermost modal, kTopLevel when none.
  [[nodiscard]] uint64_t InnermostModal() const;

  // SetAfterTask - runs on the UI thread after every task (the host sends what changed).
  void SetAfterTask(Task hook);

  // StartTimer / StopTimer - fn every interval on the UI thread (top level), by id.
  void StartTimer(int id, std::chrono::milliseconds interval, Task fn);
  void StopTimer(int id);

 private:
  struct Entry {
    uint64_t level;
    Task task;
  };
  struct Timer {
    std::chrono::milliseconds interval;
    std::chrono::steady_clock::time_point due;
    Task fn;
    bool queued = false;
  };

  void Loop();
  // TakeRunnable - the first queued task that may run now (lock held); false when none.
  bool TakeRunnable(Task* task);
  void RunTask(Task& task);
  void QueueDueTimers();  // lock held

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Entry> queue_;
  std::vector<uint64_t> modals_;  // the innermost last
  std::map<uint64_t, bool> ended_;
  std::map<int, Timer> timers_;
  uint64_t next_modal_ = 1;
  bool stopping_ = false;
  Task after_task_;
  std::thread thread_;
  std::thread::id ui_thread_;
};

}  // namespace drelm::platform::web
