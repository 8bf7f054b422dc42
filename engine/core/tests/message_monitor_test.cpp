// Worker threads under the message monitor: work that ends in time is left alone, timeout 0 and
// a failed thread start run the work here, a hung worker is lowered step by step, paused and
// given up with its event and thread dump, and a given-up worker never touches its caller's
// buffers. Timings are milliseconds; nothing asserts how long anything took.
#include "engine/core/message_monitor.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "common/crash/crash_settings.h"
#include "common/messages/function_code.h"
#include "engine/core/thread_priority.h"
#include "engine/report/tests/report_fixture.h"
#include "engine/util/tests/thread_asleep.h"
#include "platform/eventlog/event_store.h"

namespace drelm::engine::core {
namespace {

using util::CheckWorkerSuspension;
using util::WorkerAbandoned;
using util::WorkerControl;
using util::WorkerControlScope;

using ::testing::HasSubstr;
using ::testing::Not;

constexpr int32_t kEFail = static_cast<int32_t>(0x80004005u);

class MessageMonitorTest : public report::testing::ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    SetNumber(u"", u"Log level", 3);
    OpenLog();
    common::PrepareCrashSettings();  // dumps into this test's log folder
    Fast(20);
  }
  void TearDown() override {
    ResetMonitorTimings();
    ReportTest::TearDown();
  }
  // Fast - timings in milliseconds with a pause of one unit, counting the pauses.
  void Fast(int32_t timeoutMs) {
    MonitorTimings timings;
    timings.timeoutMs = [timeoutMs] { return timeoutMs; };
    timings.idleExtra = std::chrono::milliseconds(20);
    timings.unwatched = std::chrono::milliseconds(1);
    timings.pauseUnit = std::chrono::milliseconds(1);
    timings.pauseUnits = [this] {
      ++pauses_;
      return 1;
    };
    SetMonitorTimings(std::move(timings));
  }
  std::atomic<int> pauses_{0};
};

// Work - the export's work of message number.
MonitoredWork Work(int32_t number, std::function<int32_t()> run) {
  return {"add disclaimer to message", 521, number, std::move(run), {}};
}

// HungWork - work that ignores the monitor until released, then reaches a safe point.
struct HungWork {
  std::atomic<bool> release{false};
  std::atomic<uint32_t> threadId{0};
  std::promise<void> ended;

  int32_t Run(WorkerBuffer* copy) {
    struct End {
      std::promise<void>& ended;
      ~End() { ended.set_value(); }
    } end{ended};
    threadId = common::CurrentThreadId();
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (copy != nullptr) copy->text[0] = u'X';  // the hung step finishes late, on its copy
    CheckWorkerSuspension();                   // abandoned: leaves here
    return 0;
  }
};

TEST_F(MessageMonitorTest, WorkThatEndsInTimeIsLeftAlone) {
  Fast(60000);
  const MonitorOutcome outcome = RunMonitoredWork(Work(4, [] { return 7; }));
  EXPECT_TRUE(outcome.watched);
  EXPECT_TRUE(outcome.finished);
  EXPECT_FALSE(outcome.givenUp);
  EXPECT_EQ(outcome.result, 7);
  EXPECT_EQ(pauses_, 0);
  EXPECT_THAT(LogText(), Not(HasSubstr("Message monitor")));
}

// The work runs on the calling thread when it is not to be watched, and when no worker thread
// can be started (then with an error line).
TEST_F(MessageMonitorTest, UnwatchedWorkRunsOnTheCallingThread) {
  const struct {
    const char* name;
    int32_t timeoutMs;
    bool threadStartFails;
    bool errorLogged;
  } rows[] = {{"timeout 0", 0, false, false}, {"no thread", 1000, true, true}};
  int32_t number = 5;
  for (const auto& row : rows) {
    MonitorTimings timings;
    timings.timeoutMs = [timeout = row.timeoutMs] { return timeout; };
    if (row.threadStartFails) timings.startThread = [](std::function<void()>) { return false; };
    SetMonitorTimings(std::move(timings));
    uint32_t ranOn = 0;
    const MonitorOutcome outcome = RunMonitoredWork(Work(++number, [&] {
      ranOn = common::CurrentThreadId();
      return 1;
    }));
    EXPECT_FALSE(outcome.watched) << row.name;
    EXPECT_TRUE(outcome.finished) << row.name;
    EXPECT_EQ(outcome.result, 1) << row.name;
    EXPECT_EQ(ranOn, common::CurrentThreadId()) << row.name;
    const std::string error =
        "Failed to create the add disclaimer to message monitor [" + std::to_string(number) + "]";
    EXPECT_EQ(LogText().find(error) != std::string::npos, row.errorLogged) << row.name;
  }
}

TEST_F(MessageMonitorTest, WorkThatThrowsFinishesWithFailure) {
  const MonitorOutcome outcome =
      RunMonitoredWork(Work(8, []() -> int32_t { throw std::runtime_error("broken"); }));
  EXPECT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.result, kEFail);
  EXPECT_THAT(LogText(), HasSubstr("Failed to process the monitored add disclaimer to message [8]"));
}

TEST_F(MessageMonitorTest, HungWorkerIsLoweredStepByStepThenGivenUp) {
  auto hung = std::make_shared<HungWork>();
  std::future<void> ended = hung->ended.get_future();
  const int callerNice = ThreadNice(common::CurrentThreadId());
  const MonitorOutcome outcome = RunMonitoredWork(Work(9, [hung] { return hung->Run(nullptr); }));
  EXPECT_TRUE(outcome.givenUp);
  EXPECT_FALSE(outcome.finished);
  EXPECT_EQ(outcome.result, kEFail);

  // The worker still runs, at idle priority after its nice steps.
  const uint32_t worker = hung->threadId;
  ASSERT_NE(worker, 0u);
  EXPECT_EQ(::sched_getscheduler(static_cast<pid_t>(worker)), SCHED_IDLE);
  EXPECT_EQ(ThreadNice(worker), std::min(19, callerNice + kLowestNiceStep));
  EXPECT_EQ(pauses_, 3);

  const std::string log = LogText();
  EXPECT_THAT(log, HasSubstr("Message monitor 1 second recheck priority -1 for thread [9]"));
  EXPECT_THAT(log, HasSubstr("Message monitor 1 second recheck priority -2 for thread [9]"));
  EXPECT_THAT(log, HasSubstr("Message monitor 1 second recheck priority -15 for thread [9]"));
  char ending[64];
  std::snprintf(ending, sizeof ending, "Ending the watched message object 9 (%X)", worker);
  EXPECT_THAT(log, HasSubstr(ending));

  std::vector<platform::eventlog::EventRecord> events;
  ASSERT_EQ(platform::eventlog::ReadEvents({{"Drelm Disclaimer"}, 0}, &events), 0u);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().event_id, kEventWorkerGivenUp);

  // The thread dump names the worker and what it was doing (its function code 521).
  std::string dump;
  for (const std::string& name : FilesIn(common::CrashFolder())) {
    if (name[0] != 't') continue;
    std::ifstream in(std::string(common::CrashFolder()) + "/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    dump += text.str();
  }
  char entry[32];
  std::snprintf(entry, sizeof entry, "%X:%04X", worker, 521u);
  EXPECT_THAT(dump, HasSubstr(entry));

  hung->release = true;
  EXPECT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

// The caller's side of a monitored call with buffers: private copies in, copy back only when
// the worker finished.
int32_t CallWithBuffer(char16_t* buffer, uint32_t size, std::shared_ptr<HungWork> hung) {
  auto copy = std::make_shared<WorkerBuffer>(CopyCallerBuffer(buffer, size));
  const MonitorOutcome outcome = RunMonitoredWork(Work(10, [copy, hung] {
                                                     if (!hung) {
                                                       copy->text[0] = u'Y';
                                                       return 0;
                                                     }
                                                     return hung->Run(copy.get());
                                                   }));
  if (outcome.finished) CopyBackToCaller(*copy, buffer, size);
  return outcome.result;
}

TEST_F(MessageMonitorTest, GivenUpWorkerNeverWritesIntoTheCallersBuffer) {
  auto hung = std::make_shared<HungWork>();
  std::future<void> ended = hung->ended.get_future();
  auto buffer = std::make_unique<char16_t[]>(8);
  std::copy_n(u"body", 5, buffer.get());
  EXPECT_EQ(CallWithBuffer(buffer.get(), 8, hung), kEFail);
  EXPECT_EQ(std::u16string(buffer.get()), u"body");
  buffer.reset();  // the caller is gone; under ASan a late write would be reported
  hung->release = true;
  EXPECT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready);

  // A worker that finishes has its copy written back by the caller.
  Fast(60000);
  char16_t fresh[8] = u"body";
  EXPECT_EQ(CallWithBuffer(fresh, 8, nullptr), 0);
  EXPECT_EQ(std::u16string(fresh), u"Yody");
}

// StopSignalsBlockedHere - whether SIGTERM, SIGINT and SIGHUP are all blocked in this thread.
bool StopSignalsBlockedHere() {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, SIGTERM) == 1 && sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGHUP) == 1;
}

// The engine runs inside hosts that take the stop signals on a thread of their own; its monitor
// and worker threads block them whatever the mask of the thread that starts them, or a SIGTERM
// meant for the host's stop path would end the process there.
TEST_F(MessageMonitorTest, MonitorThreadRunsTheJobAndCompletesItOnce) {
  sigset_t stop;
  sigemptyset(&stop);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stop, signal);
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &stop, &before), 0);
  for (const int32_t timeout : {0, 60000}) {
    Fast(timeout);
    const uint32_t caller = common::CurrentThreadId();
    std::atomic<uint32_t> ranOn{0};
    std::atomic<bool> blocked{false};
    std::promise<MonitorOutcome> completed;
    MonitorThreadJob job;
    job.eventName = "submission";
    job.monitorCode = 332;
    job.work = Work(11, [&] {
      ranOn = common::CurrentThreadId();
      blocked = StopSignalsBlockedHere();
      return 3;
    });
    job.complete = [&](const MonitorOutcome& outcome) { completed.set_value(outcome); };
    ASSERT_TRUE(StartMonitorThread(std::move(job)));
    const MonitorOutcome outcome = completed.get_future().get();
    EXPECT_EQ(outcome.result, 3);
    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.watched, timeout != 0);
    EXPECT_NE(ranOn, caller);
    EXPECT_TRUE(blocked) << "timeout " << timeout;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  EXPECT_THAT(LogText(), HasSubstr("Starting the message submission thread (11) ["));
  EXPECT_THAT(LogText(), HasSubstr("Finished the message submission thread (11) ["));
}

TEST(WorkerControl, PauseHoldsTheWorkerAtItsSafePointAndAbandonEndsIt) {
  WorkerControl control;
  control.Pause();
  std::atomic<bool> passed{false};
  std::atomic<uint32_t> tid{0};
  std::promise<bool> abandoned;  // set only by the abandon
  std::thread worker([&] {
    WorkerControlScope scope(control);
    tid = common::CurrentThreadId();
    CheckWorkerSuspension();
    passed = true;
    try {
      for (;;) {  // runs on until abandoned
        CheckWorkerSuspension();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    } catch (const WorkerAbandoned&) {
      abandoned.set_value(true);
    }
  });
  // Asleep at the safe point, not merely not there yet: a pause that held nothing would have
  // let it pass before it slept.
  while (tid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(util::testing::ThreadAsleep(tid));
  EXPECT_FALSE(passed);
  control.Resume();
  while (!passed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  control.Abandon();
  EXPECT_TRUE(abandoned.get_future().get());
  worker.join();
  // Outside a worker the safe point does nothing.
  CheckWorkerSuspension();
}

}  // namespace
}  // namespace drelm::engine::core
