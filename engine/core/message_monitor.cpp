// message_monitor.cpp - RunMonitoredWork and MonitorMessageThread.
#include "engine/core/message_monitor.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "common/crash/crash_dump.h"
#include "common/crash/crash_handler.h"
#include "common/crash/crash_settings.h"
#include "common/messages/function_code.h"
#include "common/service/stop_signals.h"
#include "engine/core/thread_priority.h"
#include "engine/report/engine_events.h"
#include "engine/report/engine_log.h"
#include "engine/report/exception_report.h"
#include "engine/report/log_settings.h"
#include "engine/report/statistics.h"

namespace drelm::engine::core {
namespace {

// Work goes from RunMonitoredWork into a closure that WorkerBody runs on a new thread, while the
// calling thread stays in MonitorMessageThread until the worker ends or is given up. The two sides
// meet in a WorkerState: the worker publishes its thread id, and later its result and done flag,
// under the state's mutex and then notifies. The closure holds the state and the work by
// shared_ptr, so a given-up worker can run on after the caller has returned. StartMonitorThread
// puts the same path on a thread of its own and completes the job there.
constexpr int32_t kEFail = static_cast<int32_t>(0x80004005u);
// The code a C++ exception is reported under.
constexpr uint32_t kCppExceptionCode = 0xE06D7363u;

std::mutex timingsMutex;
MonitorTimings timings;  // under timingsMutex
// Serialises the give-up dumps of all monitors.
std::mutex giveUpMutex;

// Returns a copy, so its callbacks run without timingsMutex held and a later replacement does not
// change a watch already under way.
MonitorTimings Timings() {
  std::lock_guard lock(timingsMutex);
  return timings;
}

int32_t DefaultTimeout() { return report::CurrentLogSettings()->monitorTimeout; }

// DefaultPauseUnits - 1 to 301, uniformly, from a generator seeded per monitor thread.
int DefaultPauseUnits() {
  // Each thread has its own generator, so no lock is needed; the thread id in the seed keeps
  // monitors starting at the same tick from drawing the same pauses.
  thread_local std::minstd_rand random(common::CurrentThreadId() + report::GetTickCount32());
  return std::uniform_int_distribution<int>(1, 301)(random);
}

bool DefaultStartThread(std::function<void()> body) {
  try {
    // Detached because nobody joins the thread: a worker's end is seen through WorkerState, and a
    // given-up one may outlive its caller.
    common::StartThread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// RunGuarded - the work on the current thread with its function code and failure handling.
int32_t RunGuarded(const MonitoredWork& work, bool& finished) {
  common::FunctionCodeGuard code(work.functionCode);
  try {
    const int32_t result = work.run();
    finished = true;
    return result;
  } catch (const util::WorkerAbandoned&) {
    // Caught ahead of the general handler, so an abandoned run is neither logged nor reported as a
    // failure, and finished keeps the false its caller set.
    return kEFail;  // nobody waits for this result any more
  } catch (...) {
    if (work.logFailure) {
      work.logFailure();
    } else {
      report::LogLine(1, "Failed to process the monitored %s [%ld]", work.name,
                      static_cast<long>(work.messageNumber));
    }
    report::HandledExceptionFilter(kCppExceptionCode);
    // A throw counts as finished, with E_FAIL as the final result.
    finished = true;
    return kEFail;
  }
}

// WorkerBody - the worker thread: its exception scope, its control, the work, then done.
void WorkerBody(const std::shared_ptr<WorkerState>& state, const MonitoredWork& work) {
  // Declared first and so destroyed last: the handlers cover everything below, including the final
  // notify.
  ThreadScope scope;
  {
    std::lock_guard lock(state->mutex);
    // Must be published before the work starts, because the monitor blocks in WaitThreadId without
    // a timeout until it sees an id or done.
    state->threadId = common::CurrentThreadId();
  }
  state->changed.notify_all();
  int32_t result = kEFail;
  {
    // The inner block ends the control scope before done is published.
    util::WorkerControlScope control(state->control);
    bool finished = false;
    result = RunGuarded(work, finished);
  }
  {
    std::lock_guard lock(state->mutex);
    // Set under the same lock as done, so whoever sees done also sees the final result.
    state->result = result;
    state->done = true;
  }
  state->changed.notify_all();
}

// GiveUp - the end of a worker that did not finish.
void GiveUp(WorkerState& worker, uint32_t threadId, int32_t messageNumber) {
  // Comes before the wait for giveUpMutex, so the worker is told to stop even while another
  // monitor is still writing its dump.
  worker.control.Abandon();
  report::ReportEngineEventNoText(kEventWorkerGivenUp, report::kEventTypeWarning);
  std::lock_guard lock(giveUpMutex);
  report::LogLine(1, "Ending the watched message object %ld (%X)", static_cast<long>(messageNumber),
                  threadId);
  common::CrashContext context;
  context.thread = threadId;
  char name[PATH_MAX] = {};
  common::EnsureCrashSettings();
  if (!common::SaveThreadDumpFile(common::CrashFolder(), name, sizeof name, &context))
    report::LogLine(1, "Failed to dump the thread data");
}

}  // namespace

ThreadScope::ThreadScope() {
  common::InstallThreadExceptionHandlers(common::kDefaultHandlerMask, &record_);
}
ThreadScope::~ThreadScope() { common::RemoveThreadExceptionHandlers(&record_); }

void SetMonitorTimings(MonitorTimings replacement) {
  std::lock_guard lock(timingsMutex);
  timings = std::move(replacement);
}

void ResetMonitorTimings() { SetMonitorTimings({}); }

int32_t MonitorTimeoutMs() {
  const MonitorTimings current = Timings();
  return current.timeoutMs ? current.timeoutMs() : DefaultTimeout();
}

bool WorkerState::WaitDone(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex);
  if (timeout.count() < 0) {
    changed.wait(lock, [this] { return done; });
    return true;
  }
  // The predicate is tested before waiting and again at the timeout, so an earlier notify is not
  // missed and a worker that ends right at the limit still counts as done.
  return changed.wait_for(lock, timeout, [this] { return done; });
}

uint32_t WorkerState::WaitThreadId() {
  std::unique_lock lock(mutex);
  changed.wait(lock, [this] { return threadId != 0 || done; });
  return threadId;
}

uint32_t MonitorMessageThread(WorkerState& worker, int32_t messageNumber) {
  common::FunctionCodeGuard code(kMonitorMessageThreadCode);
  const MonitorTimings clock = Timings();
  const auto timeoutMs = [&clock] { return clock.timeoutMs ? clock.timeoutMs() : DefaultTimeout(); };
  const uint32_t tid = worker.WaitThreadId();
  if (tid == 0) return kWaitObject0;
  // Read once, before any lowering, as the base that every later priority read and change is
  // measured from.
  const int baseNice = ThreadNice(tid);
  // The step the monitor has set: a worker whose nice cannot go further still moves on.
  WorkerPriority lowest = WorkerPriority::kNormal;
  for (;;) {
    const WorkerPriority read = ReadWorkerPriority(tid, baseNice);
    // Takes the lower of what the system reports and what was last set. If a change has no effect
    // and read stays at kNormal, p still follows lowest down; otherwise the loop might never reach
    // kIdle and give up.
    const WorkerPriority p = static_cast<int32_t>(read) < static_cast<int32_t>(lowest) ? read : lowest;
    const int32_t timeout = timeoutMs();
    if (timeout <= 0) {
      // "Monitor timeout" 0: the worker is not watched any more.
      worker.WaitDone(std::chrono::milliseconds(-1));
      // The wait above has no limit, so done is set here and the caller may read the result.
      return kWaitObject0;
    }
    auto wait = std::chrono::milliseconds(timeout);
    // With a timeout of 60,000 ms and the default extra, the last wait is 1,860,000 ms.
    if (p == WorkerPriority::kIdle) wait += clock.idleExtra;
    if (worker.WaitDone(wait)) return kWaitObject0;
    if (p == WorkerPriority::kIdle) break;

    lowest = NextLowerPriority(p);
    SetWorkerPriority(tid, baseNice, lowest);
    const int units = clock.pauseUnits ? clock.pauseUnits() : DefaultPauseUnits();
    worker.control.Pause();
    // Waiting for done doubles as the length of the pause: 45 units of 1,000 ms hold the worker
    // for up to 45 seconds, but a worker that ends anyway cuts it short.
    const bool ended = worker.WaitDone(clock.pauseUnit * units);
    // Done before ended is looked at, so no path leaves the worker paused.
    worker.control.Resume();
    if (ended) return kWaitObject0;
    report::LogLine(2, "Message monitor %d second recheck priority %d for thread [%ld]", units,
                    static_cast<int>(ReadWorkerPriority(tid, baseNice)),
                    static_cast<long>(messageNumber));
    if (worker.WaitDone(clock.unwatched)) return kWaitObject0;
  }
  GiveUp(worker, tid, messageNumber);
  return kWaitTimeout;
}

MonitorOutcome RunMonitoredWork(MonitoredWork work) {
  MonitorOutcome outcome;
  const MonitorTimings clock = Timings();
  if (MonitorTimeoutMs() <= 0) {
    outcome.result = RunGuarded(work, outcome.finished);
    return outcome;
  }
  auto state = std::make_shared<WorkerState>();
  // Copied out before work is moved from on the next line.
  const int32_t number = work.messageNumber;
  auto shared = std::make_shared<MonitoredWork>(std::move(work));
  auto body = [state, shared] { WorkerBody(state, *shared); };
  const bool started = clock.startThread ? clock.startThread(body) : DefaultStartThread(body);
  if (!started) {
    // The message is still processed, here, rather than passed on untouched.
    report::LogLine(1, "Failed to create the %s monitor [%ld]", shared->name,
                    static_cast<long>(number));
    outcome.result = RunGuarded(*shared, outcome.finished);
    return outcome;
  }
  outcome.watched = true;
  // On a timeout finished stays false, which tells the caller not to copy results back;
  // state->result is not read, as the worker may still be running.
  if (MonitorMessageThread(*state, number) == kWaitTimeout) {
    outcome.givenUp = true;
    outcome.result = kEFail;
    return outcome;
  }
  std::lock_guard lock(state->mutex);
  outcome.result = state->result;
  outcome.finished = true;
  return outcome;
}

bool StartMonitorThread(MonitorThreadJob job) {
  const MonitorTimings clock = Timings();
  auto shared = std::make_shared<MonitorThreadJob>(std::move(job));
  auto body = [shared] {
    ThreadScope scope;
    common::FunctionCodeGuard code(shared->monitorCode);
    const long number = shared->work.messageNumber;
    MonitorOutcome outcome;
    // Checked on the new thread, so the inline case still keeps the work off the thread that
    // called StartMonitorThread.
    if (MonitorTimeoutMs() <= 0) {
      report::LogLine(3, "Starting the message %s thread (%ld) [%ld]", shared->eventName, number,
                      static_cast<long>(common::CurrentThreadId()));
      outcome.result = RunGuarded(shared->work, outcome.finished);
      report::LogLine(3, "Finished the message %s thread (%ld) [%ld]", shared->eventName, number,
                      static_cast<long>(common::CurrentThreadId()));
    } else {
      // Passes a copy of the work, which RunMonitoredWork then owns and shares with its worker.
      outcome = RunMonitoredWork(shared->work);
    }
    // Runs on the monitor thread for every outcome, including a given-up worker that is still
    // running.
    if (shared->complete) shared->complete(outcome);
  };
  return clock.startThread ? clock.startThread(body) : DefaultStartThread(body);
}

WorkerBuffer CopyCallerBuffer(const char16_t* buffer, uint32_t size) {
  WorkerBuffer copy;
  if (buffer != nullptr && size != 0) copy.text.assign(buffer, buffer + size);
  return copy;
}

void CopyBackToCaller(const WorkerBuffer& copy, char16_t* buffer, uint32_t size) noexcept {
  if (buffer == nullptr || copy.text.empty()) return;
  // Bounded by both lengths: a copy of 4 characters into a buffer of 10 writes 4 and leaves the
  // other 6 as they were.
  std::copy_n(copy.text.begin(), std::min<size_t>(size, copy.text.size()), buffer);
}

}  // namespace drelm::engine::core
