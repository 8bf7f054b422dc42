// message_monitor.h - worker threads under the message monitor: a message never holds the
// caller's thread longer than the monitor allows.
//
// RunMonitoredWork runs one message's work on a worker thread of its own and watches it with
// MonitorMessageThread on the calling thread. When the work does not end within "Monitor
// timeout", the monitor lowers the worker's priority a step (thread_priority.h), pauses it for
// a random 1 to 301 pause units, lets it run unwatched for a while and waits again; a worker
// still running at idle priority after a last, longer wait is given up: abandoned at its next
// safe point (engine/util/worker_control.h), event 0x800004D1, and its thread data written to a
// dump.
//
// Ownership: the work owns whatever it works on. A caller that hands out buffers gives the work
// private copies and copies the results back itself, on its own thread, only when the outcome
// says the worker finished; a given-up worker keeps its copies (and its closure) alive until it
// ends, and never touches the caller's memory.
//
// "Monitor timeout" 0 means the message is not watched: the work runs on the calling thread. A
// worker that cannot be started is logged as an error and the work runs on the calling thread
// too. All timings are injectable (SetMonitorTimings) so tests run in milliseconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/crash/crash_handler.h"
#include "engine/util/worker_control.h"

namespace drelm::engine::core {

// Wait results, as the monitor returns them.
inline constexpr uint32_t kWaitObject0 = 0;
inline constexpr uint32_t kWaitTimeout = 0x102;

// The monitor's event when it gives a worker up, and its function code.
inline constexpr uint32_t kEventWorkerGivenUp = 0x800004D1u;
inline constexpr uint16_t kMonitorMessageThreadCode = 523;

// MonitorTimings - the monitor's clock. Defaults: the timeout from the log settings, 1,800,000
// ms more at idle priority, 30,000 ms unwatched after each pause, pause units of 1,000 ms, a
// random pause of 1 to 301 units, std::thread for the worker.
struct MonitorTimings {
  std::function<int32_t()> timeoutMs;  // read afresh at every wait
  std::chrono::milliseconds idleExtra{1800000};
  std::chrono::milliseconds unwatched{30000};
  std::chrono::milliseconds pauseUnit{1000};
  std::function<int()> pauseUnits;
  // Starts body on a new thread; false when no thread could be made.
  std::function<bool(std::function<void()> body)> startThread;
};

// SetMonitorTimings - replaces the timings (empty functions take their defaults);
// ResetMonitorTimings - back to the defaults. Not while a monitor runs.
void SetMonitorTimings(MonitorTimings timings);
void ResetMonitorTimings();

// MonitorTimeoutMs - the current "Monitor timeout" through the timings.
[[nodiscard]] int32_t MonitorTimeoutMs();

// WorkerState - what the monitor and one worker share.
struct WorkerState {
  util::WorkerControl control;
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;        // under mutex
  uint32_t threadId = 0;    // under mutex; set when the worker starts
  int32_t result = 0;       // under mutex; valid once done

  // WaitDone - true when the worker ended within timeout (forever for a negative timeout).
  bool WaitDone(std::chrono::milliseconds timeout);
  // WaitThreadId - the worker's thread id, 0 when it ended before it had one.
  uint32_t WaitThreadId();
};

// MonitorMessageThread - watches worker as the file comment says; kWaitObject0 when it ended,
// kWaitTimeout when it was given up.
uint32_t MonitorMessageThread(WorkerState& worker, int32_t messageNumber);

// MonitoredWork - one message's work on a worker thread.
struct MonitoredWork {
  const char* name = "message";  // in "Failed to create the %s monitor [%ld]"
  uint16_t functionCode = 0;     // pushed by the worker while it runs
  int32_t messageNumber = 0;
  std::function<int32_t()> run;  // owns what it works on
  // Logs an exception that left run (on the thread that ran it); empty: a generic line.
  std::function<void()> logFailure;
};

// MonitorOutcome - what became of the work.
struct MonitorOutcome {
  int32_t result = 0;     // the work's result, when it finished
  bool finished = false;  // the work ended (or threw) and its result is final
  bool givenUp = false;   // the monitor gave the worker up
  bool watched = false;   // it ran on a worker thread
};

// RunMonitoredWork - see the file comment. An exception of the work is logged, reported as a
// handled exception, and finishes the work with result E_FAIL. A worker that cannot be started
// is logged at level 1 as "Failed to create the %s monitor [%ld]" and the work runs here.
MonitorOutcome RunMonitoredWork(MonitoredWork work);

// MonitorThreadJob - one event's message handed off the mail server's thread: the monitor
// thread runs (or watches) the work, then completes the event once with the outcome.
struct MonitorThreadJob {
  const char* eventName = "submission";  // "submission", "categorisation", "SMTP output"
  uint16_t monitorCode = 0;              // the monitor thread's function code
  MonitoredWork work;                    // its functionCode is the worker's
  std::function<void(const MonitorOutcome&)> complete;
};

// StartMonitorThread - runs the job on a thread of its own: with "Monitor timeout" 0 the work
// runs on that thread between "Starting the message %s thread (%ld) [%ld]" and "Finished the
// message %s thread (%ld) [%ld]" (level 3), else under RunMonitoredWork; then complete. False
// when no thread could be started (the job did not run).
[[nodiscard]] bool StartMonitorThread(MonitorThreadJob job);

// ThreadScope - the exception handlers every engine thread body installs (option mask 0x3FFF,
// the engine's handled-exception reporter), removed when the body leaves.
class ThreadScope {
 public:
  ThreadScope();
  ~ThreadScope();
  ThreadScope(const ThreadScope&) = delete;
  ThreadScope& operator=(const ThreadScope&) = delete;

 private:
  common::ThreadHandlerRecord record_;
};

// WorkerBuffer - a worker's private copy of one caller's text buffer.
struct WorkerBuffer {
  std::vector<char16_t> text;  // the caller's size characters; empty when none was given
  [[nodiscard]] char16_t* Data() noexcept { return text.empty() ? nullptr : text.data(); }
  [[nodiscard]] uint32_t Size() const noexcept { return static_cast<uint32_t>(text.size()); }
};

// CopyCallerBuffer - the copy of buffer (size characters); empty for a null buffer or size 0.
[[nodiscard]] WorkerBuffer CopyCallerBuffer(const char16_t* buffer, uint32_t size);

// CopyBackToCaller - the copy into buffer (the same size), on the caller's thread once the
// worker finished; nothing for an empty copy or a null buffer.
void CopyBackToCaller(const WorkerBuffer& copy, char16_t* buffer, uint32_t size) noexcept;

}  // namespace drelm::engine::core
