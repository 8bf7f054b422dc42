// The event sink in the engine's process: the stage mark's rules, threaded and unthreaded
// processing, a worker the monitor gives up (the host's message stays as it was, also after the
// worker ends), and the persistence and caching answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "common/messages/function_code.h"
#include "engine/core/tests/fast_monitor.h"
#include "engine/core/message_monitor.h"
#include "engine/sink/add_disclaimer.h"
#include "engine/tnefmsg/tnef_resend.h"
#include "engine/util/tests/thread_asleep.h"
#include "engine/util/worker_control.h"
#include "pipeline_fixture.h"
#include "tnef_path_fixture.h"

namespace drelm::engine::sink {
namespace {

using platform::mailmsg::kPropMessageStage;
using platform::mailmsg::kSOk;

constexpr std::string_view kSimple =
    "From: Sender <sender@drelm.test>\r\nTo: reader@example.org\r\nSubject: Figures\r\n"
    "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
    "Hello,\r\nthe figures are attached.\r\n";

class SinkTest : public pipeline::testing::PipelineTest {
 protected:
  void TearDown() override {
    core::ResetMonitorTimings();
    PipelineTest::TearDown();
  }
  // Fast - a monitor in milliseconds; ended counts the monitor's threads that have returned.
  static void Fast(int32_t timeoutMs, std::shared_ptr<core::testing::EndedThreads> ended = nullptr) {
    core::testing::UseFastMonitor(timeoutMs, std::move(ended));
  }
  // Pending - runs entry, expects kPending, and waits for its completion's result.
  template <class Entry>
  HResult Pending(Entry entry) {
    std::promise<HResult> completed;
    std::future<HResult> result = completed.get_future();
    const HResult answer = entry([&completed](HResult r) { completed.set_value(r); });
    EXPECT_EQ(answer, kPending);
    if (answer != kPending) return answer;
    if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the completion was not called";
      std::abort();  // the worker still holds this frame's promise
    }
    return result.get();
  }
};

TEST_F(SinkTest, TheStageMarkTakesAMessageOnceAndAStageOneMessageAgain) {
  CAddDisclaimer sink(hooks_);
  const struct {
    const char* name;
    bool present;
    uint32_t value;
    bool taken;
  } rows[] = {
      {"missing", false, 0, false},
      {"stage 0", true, kStageBase, true},
      {"stage 1: check again", true, kStageBase + 1, false},
      {"stage 2", true, kStageBase + 2, true},
      {"stage 8", true, kStageBase + 8, true},
      {"above stage 8", true, kStageBase + 9, false},
      {"below the base", true, kStageBase - 1, false},
      {"another number", true, 7, false},
  };
  for (const auto& row : rows) {
    MemoryMailMsg message(kSimple);
    if (row.present) {
      ASSERT_EQ(message.PutDWORD(kPropMessageStage, row.value), kSOk);
    }
    EXPECT_EQ(sink.MarkMessageChecked(message), row.taken) << row.name;
    uint32_t value = 0;
    ASSERT_EQ(message.GetDWORD(kPropMessageStage, &value), kSOk) << row.name;
    EXPECT_EQ(value, row.taken ? row.value : kStageBase) << row.name;
  }
  EXPECT_TRUE(sink_.Has("3 Message has already been checked (8)"));
}

TEST_F(SinkTest, ThreadedAndUnthreadedCategorisationAddTheDisclaimerOnce) {
  for (const uint32_t threadedSetting : {0u, 1u}) {
    SetNumber(u"Settings", u"Use threaded sink", threadedSetting);
    Reload();
    Fast(60000);
    CAddDisclaimer sink(hooks_);
    MemoryMailMsg message(kSimple);
    Address(message);
    EXPECT_EQ(sink.OnMessageSubmission(&message, [](HResult) { FAIL() << "no pending work"; }),
              kSOk);
    EXPECT_EQ(message.Content(), kSimple) << "submission adds no disclaimer with SMTP type 2";
    if (threadedSetting == 0) {
      EXPECT_EQ(Pending([&](Completion done) {
                  return sink.OnMessagePostCategorize(&message, std::move(done));
                }),
                kSOk);
      EXPECT_TRUE(sink_.Has("Starting threaded message categorisation"));
    } else {
      EXPECT_EQ(sink.OnMessagePostCategorize(&message, [](HResult) { FAIL(); }), kSOk);
      EXPECT_TRUE(sink_.Has("Finished message categorisation"));
    }
    const std::string once(message.Content());
    EXPECT_NE(once.find(pipeline::testing::kMarker), std::string::npos) << threadedSetting;
    // A second event finds the stage mark and leaves the message alone.
    EXPECT_EQ(sink.OnMessagePostCategorize(&message, [](HResult) { FAIL(); }), kSOk);
    EXPECT_EQ(sink.OnSmtpOutCommand(&message, [](HResult) { FAIL(); }), kSOk);
    EXPECT_EQ(message.Content(), once);
  }
}

TEST_F(SinkTest, SmtpTypeZeroProcessesAtSubmissionAndTheSmtpOutputEventWorksAlone) {
  SetNumber(u"", u"Mail SMTP type", 0);
  Reload();
  Fast(60000);
  CAddDisclaimer sink(hooks_);
  MemoryMailMsg submitted(kSimple);
  Address(submitted);
  EXPECT_EQ(Pending([&](Completion done) {
              return sink.OnMessageSubmission(&submitted, std::move(done));
            }),
            kSOk);
  EXPECT_NE(submitted.Content().find(pipeline::testing::kMarker), std::string::npos);
  EXPECT_EQ(sink.OnMessagePostCategorize(&submitted, [](HResult) { FAIL(); }), kSOk);

  MemoryMailMsg outgoing(kSimple);
  Address(outgoing);
  EXPECT_EQ(Pending([&](Completion done) {
              return sink.OnSmtpOutCommand(&outgoing, std::move(done));
            }),
            kSOk);
  EXPECT_NE(outgoing.Content().find(pipeline::testing::kMarker), std::string::npos);
  EXPECT_TRUE(sink_.Has("Starting threaded message SMTP output"));
}

TEST_F(SinkTest, ATnefMessageIsRewrittenAfterCategorisationOnlyWhenSmtpTypeIsNotTwo) {
  const std::string original = pipeline::testing::Winmail(
      tnef::testing::ReadFileBytes(tnef::testing::CorpusDir() + "/rtf.tnef"));
  SetNumber(u"", u"Use threaded sink", 1);
  Reload();
  CAddDisclaimer sink(hooks_);
  MemoryMailMsg untouched(original);
  Address(untouched);
  EXPECT_EQ(sink.OnMessageSubmission(&untouched, {}), kSOk);
  EXPECT_EQ(sink.OnMessagePostCategorize(&untouched, {}), kSOk);
  EXPECT_EQ(untouched.Content(), original);

  SetNumber(u"", u"Mail SMTP type", 0);
  Reload();
  MemoryMailMsg message(original);
  Address(message);
  EXPECT_EQ(sink.OnMessageSubmission(&message, {}), kSOk);
  EXPECT_EQ(message.Content(), original);
  EXPECT_EQ(sink.OnMessagePostCategorize(&message, {}), kSOk);
  EXPECT_EQ(tnefmsg::CheckTnefResend(message.Content(), true, sink_).result,
            tnefmsg::kTnefProcessed);
  // Back at submission (a resend), the processed message goes on unchanged.
  const std::string rewritten(message.Content());
  EXPECT_EQ(sink.OnMessageSubmission(&message, {}), kSOk);
  EXPECT_EQ(message.Content(), rewritten);
}

TEST_F(SinkTest, AWorkerTheMonitorGivesUpNeverWritesToTheHostsMessage) {
  auto ended = std::make_shared<core::testing::EndedThreads>();
  Fast(20, ended);
  std::atomic<bool> release{false}, hung{false};
  hooks_.reload = [&](insert::InsertSink&) {
    hung = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  CAddDisclaimer sink(hooks_);
  MemoryMailMsg message(kSimple);
  Address(message);
  EXPECT_EQ(Pending([&](Completion done) {
              return sink.OnMessagePostCategorize(&message, std::move(done));
            }),
            kSOk);
  EXPECT_TRUE(hung);
  EXPECT_EQ(message.Content(), kSimple);
  EXPECT_EQ(message.Commits(), 0u);

  // Released, the worker finishes on its own copy; the host's message does not change.
  release = true;
  // Both threads gone (the monitor thread and its worker): nothing can write any more.
  ASSERT_TRUE(ended->Wait(2, std::chrono::seconds(60))) << "the given-up worker never ended";
  EXPECT_TRUE(sink_.Has("Finished adding a disclaimer"));
  EXPECT_EQ(message.Content(), kSimple);
  EXPECT_EQ(message.Commits(), 0u);
}

TEST_F(SinkTest, LoadAndIsCacheable) {
  CAddDisclaimer sink(hooks_);
  EXPECT_EQ(sink.Load(nullptr), kPointerInvalid);
  const SinkPropertyBag empty, bag{{u"Instance", u"1"}};
  EXPECT_EQ(sink.Load(&empty), kSOk);
  EXPECT_FALSE(sink_.Has("Loading instance"));
  EXPECT_EQ(sink.Load(&bag), kSOk);
  EXPECT_TRUE(sink_.Has("3 Loading instance: 1"));

  EXPECT_EQ(sink.IsCacheable(), kSOk);
  EXPECT_TRUE(sink_.Has("3 IsCacheable: Yes"));
  SetNumber(u"", u"Allow cache", 4);
  Reload();
  EXPECT_EQ(sink.IsCacheable(), platform::mailmsg::kSFalse);
  EXPECT_TRUE(sink_.Has("3 IsCacheable: No"));
}

}  // namespace
}  // namespace drelm::engine::sink

namespace drelm::engine::sink {
namespace {

TEST_F(SinkTest, TheCopyToRecipientIsAddedOnceAcrossBothEvents) {
  Publish(6, 3);
  CAddDisclaimer sink(hooks_);
  MemoryMailMsg message(kSimple);
  PipelineTest::Address(message);
  ASSERT_EQ(sink.OnMessageSubmission(&message, {}), kSOk);
  ASSERT_EQ(sink.OnMessagePostCategorize(&message, {}), kSOk);
  const std::vector<std::string> recipients = message.RecipientList().Addresses();
  EXPECT_EQ(std::count(recipients.begin(), recipients.end(), pipeline::testing::kCopyAddress), 1)
      << "recipients: " << recipients.size();
}

}  // namespace
}  // namespace drelm::engine::sink

namespace drelm::engine::sink {
namespace {

TEST_F(SinkTest, AnEventItsHostGaveUpLeavesAtItsNextSafePoint) {
  // Every read of the content fails, so the pipeline waits 15 s before each of its ten tries.
  // The host stops waiting once the event sleeps in its first wait: the event leaves then, and
  // the message is untouched.
  hooks_.retry.sleep = nullptr;
  CAddDisclaimer sink(hooks_);
  MemoryMailMsg message(kSimple);
  PipelineTest::Address(message);
  message.FailReads(1000);
  util::WorkerControl control;
  const auto start = std::chrono::steady_clock::now();
  std::thread host([&control, event = common::CurrentThreadId()] {
    EXPECT_TRUE(util::testing::ThreadAsleep(event)) << "the event never waited to try again";
    control.Abandon();
  });
  {
    util::WorkerControlScope scope(control);
    EXPECT_THROW(static_cast<void>(sink.OnMessagePostCategorize(&message, {})),
                 util::WorkerAbandoned);
  }
  host.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(message.Content(), kSimple);
}

}  // namespace
}  // namespace drelm::engine::sink
