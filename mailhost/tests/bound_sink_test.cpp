// The milter host's bound sink without any binding: mail passes, a resend is refused; what the
// store says is read again only when the change stamp moved; while a start or restart remakes
// the bindings a message waits, for a bounded time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "mailhost/bound_sink.h"
#include "platform/mailmsg/memory_mail_msg.h"
#include "platform/registry/tests/temp_store.h"
#include "common/registry/registry.h"
#include "engine/util/tests/thread_asleep.h"
#include "setup/binding/binding_store.h"

namespace drelm::mailhost {
namespace {

namespace mm = platform::mailmsg;

using BoundSinkTest = platform::registry::testing::RootedStoreTest;

TEST_F(BoundSinkTest, WithoutBindingsMailPassesAndAResendIsRefused) {
  BoundSink sink(1);
  for (const bool reinjected : {false, true}) {
    SCOPED_TRACE(reinjected ? "reinjected" : "ordinary");
    mm::MemoryMailMsg message("Subject: x\r\n\r\nbody\r\n");
    if (reinjected) {
      ASSERT_EQ(message.PutDWORD(mm::kPropReceivedOnReinjection, 1), mm::kSOk);
    }
    EXPECT_EQ(sink.OnMessageSubmission(message), mm::kSOk);
    const HResult last = sink.OnMessagePostCategorize(message);
    if (reinjected) {
      EXPECT_LT(last, 0);
    } else {
      EXPECT_EQ(last, mm::kSOk);
    }
  }
}

// Occurrences - how often needle stands in text.
int Occurrences(const std::string& text, const std::string& needle) {
  int count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

TEST_F(BoundSinkTest, TheStoreIsReadAgainOnlyWhenItsStampMoved) {
  // A binding of a class that is not registered: each reading of the store reports it once.
  uint64_t stamp = 7;
  BoundSink sink(1, [&] { return stamp; });
  setup::binding::BindingRecord record;
  record.id = "{5D8E2A10-0000-4000-8000-000000000001}";
  record.displayName = "Unregistered";
  record.sinkClass = "Nowhere.Sink";
  record.enabled = true;
  ASSERT_TRUE(setup::binding::WriteBinding(1, setup::binding::kSubmissionEventType, record));
  const auto run = [&](int messages, const char* sinkClass) {
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < messages; ++i) {
      mm::MemoryMailMsg message("Subject: x\r\n\r\nbody\r\n");
      EXPECT_EQ(sink.OnMessageSubmission(message), mm::kSOk);
      EXPECT_EQ(sink.OnMessagePostCategorize(message), mm::kSOk);
    }
    return Occurrences(::testing::internal::GetCapturedStderr(),
                       "'" + std::string(sinkClass) + "' is not registered");
  };
  EXPECT_EQ(run(3, "Nowhere.Sink"), 1) << "three messages at one stamp read the store once";
  // A second binding written while the stamp stands is not seen; once it moved, it is.
  record.id = "{5D8E2A10-0000-4000-8000-000000000002}";
  record.sinkClass = "Elsewhere.Sink";
  ASSERT_TRUE(setup::binding::WriteBinding(1, setup::binding::kPostCategorizeEventType, record));
  EXPECT_EQ(run(2, "Elsewhere.Sink"), 0);
  ++stamp;
  EXPECT_EQ(run(2, "Elsewhere.Sink"), 1) << "a moved stamp reads the store again, once";

  // Without a stamp the store is read for every message.
  BoundSink unstamped(1);
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 2; ++i) {
    mm::MemoryMailMsg message("Subject: x\r\n\r\nbody\r\n");
    EXPECT_EQ(unstamped.OnMessageSubmission(message), mm::kSOk);
  }
  EXPECT_EQ(Occurrences(::testing::internal::GetCapturedStderr(), "'Nowhere.Sink' is not registered"), 2);
}

// AsleepInItsWait - waits until the thread that set waiter sleeps, as a message waiting for the
// mark to go does between its looks.
void AsleepInItsWait(const std::atomic<pid_t>& waiter) {
  while (waiter == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(engine::util::testing::ThreadAsleep(static_cast<uint32_t>(waiter.load())));
}

// A start or restart marks the bindings as changing while it remakes them. A message that meets
// the mark waits until it goes and then runs on the bindings made; one that waited its whole
// time, whose host stopped waiting, or whose host stops, is refused so that the MTA tries it
// again; a mark left behind by a program that ended long ago holds nothing.
TEST_F(BoundSinkTest, WhileTheBindingsAreRemadeAMessageWaitsForABoundedTime) {
  namespace binding = setup::binding;
  using std::chrono::milliseconds;
  using Clock = std::chrono::steady_clock;
  const auto submit = [](BoundSink& sink) {
    mm::MemoryMailMsg message("Subject: x\r\n\r\nbody\r\n");
    return sink.OnMessageSubmission(message);
  };

  ASSERT_TRUE(binding::MarkBindingsChanging(true));
  BoundSink patient(1, NoChangeStamp, milliseconds(30000));
  const auto begin = Clock::now();
  std::thread remaker([] {
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_TRUE(binding::MarkBindingsChanging(false));
  });
  EXPECT_EQ(submit(patient), mm::kSOk);
  EXPECT_GE(Clock::now() - begin, milliseconds(300)) << "the message went on before the bindings stood";
  remaker.join();

  ASSERT_TRUE(binding::MarkBindingsChanging(true));
  BoundSink hasty(1, NoChangeStamp, milliseconds(200));
  ::testing::internal::CaptureStderr();
  EXPECT_LT(submit(hasty), 0);
  mm::MemoryMailMsg message("Subject: x\r\n\r\nbody\r\n");
  EXPECT_LT(hasty.OnMessagePostCategorize(message), 0);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("left for the MTA to try again"), std::string::npos);

  // The host gives the message up (its cap): the wait ends at once.
  SinkStop stop;
  std::atomic<pid_t> waiter{0};
  auto waiting = std::async(std::launch::async, [&] {
    SinkStopScope scope(&stop);
    waiter = ::gettid();
    return submit(patient);
  });
  AsleepInItsWait(waiter);
  const auto stopped = Clock::now();
  stop.Stop();
  EXPECT_LT(waiting.get(), 0);
  EXPECT_LT(Clock::now() - stopped, milliseconds(5000));

  // The host stops (a restart stops it while the mark stands): the wait ends at once, so the
  // message is handed back to the MTA and never holds the host's stop up.
  waiter = 0;
  auto held = std::async(std::launch::async, [&] {
    waiter = ::gettid();
    return submit(patient);
  });
  AsleepInItsWait(waiter);
  const auto stopping = Clock::now();
  patient.Stopping();
  EXPECT_LT(held.get(), 0);
  EXPECT_LT(Clock::now() - stopping, milliseconds(5000));
  EXPECT_LT(submit(patient), 0) << "a message that meets the mark after the stop waited";

  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch()).count();
  ASSERT_EQ(common::RegWriteDword(platform::registry::HKEY_LOCAL_MACHINE, binding::kMailHostKey,
                                  u"Bindings changing",
                                  static_cast<uint32_t>(now - 2 * binding::kBindingsChangingLifetime)),
            1);
  EXPECT_EQ(submit(hasty), mm::kSOk);
}

}  // namespace
}  // namespace drelm::mailhost
