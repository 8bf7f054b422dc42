// milter_message_test.cpp - the message built from the callbacks and the sink run around it.
#include "mailhost/milter/milter_message.h"
#include "mailhost/milter/sink_workers.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace drelm::mailhost {
namespace {

namespace mm = platform::mailmsg;

MilterMessage Received(std::string_view sinkWords) {
  MilterMessage m;
  m.SetSender("<a@x.test>");
  m.AddRecipient("<b@y.test>");
  m.AddRecipient("c@y.test");
  m.AddHeader("Subject", " folded\n\tline");  // the MTA joins folds with a bare LF
  if (!sinkWords.empty()) m.AddHeader("X-Drelm-Test-Sink", std::string(" ") + std::string(sinkWords));
  m.AppendBody("Hi\r\n");
  return m;
}

TEST(MilterMessage, BuildsTheOriginalBytesAndEnvelope) {
  const MilterMessage m = Received("");
  auto built = m.Build();
  EXPECT_EQ(built->Content(), "Subject: folded\r\n\tline\r\n\r\nHi\r\n");
  EXPECT_EQ(built->RecipientList().Addresses(), (std::vector<std::string>{"b@y.test", "c@y.test"}));
  char sender[64];
  ASSERT_EQ(built->GetStringA(mm::kPropSenderAddressSmtp, sender), mm::kSOk);
  EXPECT_STREQ(sender, "a@x.test");
  EXPECT_TRUE(m.Change(*built).Empty());
}

// The body is collected in chunks as the MTA sends them, into room made from the size the client
// announced or as it grows; the message object reads those bytes without a copy, and what comes
// after it was built (a field or chunk, which the MTA never sends then) leaves its bytes alone.
TEST(MilterMessage, CollectsChunksWhereTheBuiltMessageReadsThem) {
  const std::string big(200000, 'b');
  const struct {
    const char* name;
    uint64_t announced;
    std::vector<std::string> chunks;
  } cases[] = {
      {"no body", 0, {}},
      {"one chunk, size announced", 4096, {"Hi\r\n"}},
      {"chunks, no size", 0, {big.substr(0, 65535), big.substr(65535, 65535), big.substr(131070)}},
      {"chunks past the announced size", 1000, {big.substr(0, 65535), big.substr(65535)}},
      {"chunks, size claimed beyond any room", uint64_t{1} << 40, {"Hi\r\n", "there\r\n"}},
  };
  for (const auto& c : cases) {
    MilterMessage m;
    m.ExpectSize(c.announced);
    m.AddHeader("Subject", " folded\n\tline");
    m.AddHeader("To", " b@y.test");
    std::string body;
    for (const auto& chunk : c.chunks) {
      m.AppendBody(chunk);
      body += chunk;
    }
    const std::string expected = "Subject: folded\r\n\tline\r\nTo: b@y.test\r\n\r\n" + body;
    ASSERT_EQ(m.Content(), expected) << c.name;
    const auto built = m.Build();
    EXPECT_EQ(built->Content().data(), m.Content().data()) << c.name;
    m.AddHeader("X-Late", " 1");
    m.AppendBody("late\r\n");
    EXPECT_EQ(built->Content(), expected) << c.name;
    EXPECT_EQ(m.Content(),
              "Subject: folded\r\n\tline\r\nTo: b@y.test\r\nX-Late: 1\r\n\r\n" + body + "late\r\n")
        << c.name;
  }
}

TEST(MilterMessage, ChangeAfterTheTestSink) {
  const MilterMessage m = Received("append, header, drop-recipient=b@y.test, add-recipient=d@z.test");
  auto built = m.Build();
  ASSERT_EQ(RunSink(std::make_shared<TestSink>(), built, {}, nullptr), SinkOutcome::kDeliver);
  const MessageChange change = m.Change(*built);
  EXPECT_EQ(change.body.value_or("-"), "Hi\r\n" + std::string(kTestSinkLine));
  EXPECT_EQ(change.headers, (std::vector<HeaderEdit>{{"Subject", 1, " [checked] folded\r\n\tline"},
                                                     {"X-Drelm-Checked", 0, " yes"}}));
  EXPECT_EQ(change.addedRecipients, std::vector<std::string>{"d@z.test"});
  EXPECT_EQ(change.removedRecipients, std::vector<std::string>{"b@y.test"});
}

TEST(RunSink, OutcomeOfEachSinkResult) {
  const std::pair<const char*, SinkOutcome> cases[] = {
      {"none", SinkOutcome::kDeliver},         {"discard", SinkOutcome::kDiscard},
      {"quarantine", SinkOutcome::kQuarantine}, {"fail", SinkOutcome::kTempFail},
      {"throw", SinkOutcome::kTempFail},
  };
  for (const auto& [words, outcome] : cases) {
    EXPECT_EQ(RunSink(std::make_shared<TestSink>(), Received(words).Build(), {}, nullptr), outcome) << words;
  }
}

// A status set at submission ends the run: the message is not handed on to categorisation.
class DiscardAtSubmission final : public MailHostSink {
 public:
  HResult OnMessageSubmission(MailMsgProperties& m) override {
    return m.PutDWORD(mm::kPropMessageStatus, mm::kStatusAbortDelivery);
  }
  HResult OnMessagePostCategorize(MailMsgProperties&) override { throw std::logic_error("called"); }
};

TEST(RunSink, FinalStatusAtSubmissionSkipsCategorisation) {
  EXPECT_EQ(RunSink(std::make_shared<DiscardAtSubmission>(), Received("").Build(), {}, nullptr),
            SinkOutcome::kDiscard);
}

TEST(RunSink, OverrunningSinkIsCappedWithProgressMeanwhile) {
  std::atomic<int> progress = 0;
  const SinkLimits limits{std::chrono::milliseconds(50), std::chrono::milliseconds(400)};
  EXPECT_EQ(RunSink(std::make_shared<TestSink>(), Received("sleep=2").Build(), limits, [&] { ++progress; }),
            SinkOutcome::kTempFail);
  EXPECT_GE(progress.load(), 1);
}

// StoppableSink - works until its host stops it, the way the engine's sink leaves at its next
// safe point; says whether it was stopped.
class StoppableSink final : public MailHostSink {
 public:
  HResult OnMessageSubmission(MailMsgProperties&) override { return mm::kSOk; }
  HResult OnMessagePostCategorize(MailMsgProperties&) override {
    SinkStop* stop = CurrentSinkStop();
    if (stop == nullptr || !stop->Watch([this] { stopped = true; })) return mm::kEFail;
    for (int i = 0; i < 1000 && !stopped; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop->Unwatch();
    left = true;
    return stopped ? mm::kEFail : mm::kSOk;
  }
  std::atomic<bool> stopped = false;
  std::atomic<bool> left = false;
};

TEST(RunSink, AGivenUpSinkIsToldToStop) {
  auto sink = std::make_shared<StoppableSink>();
  const SinkLimits limits{std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
  EXPECT_EQ(RunSink(sink, Received("").Build(), limits, nullptr), SinkOutcome::kTempFail);
  for (int i = 0; i < 500 && !sink->left; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(sink->stopped);
  EXPECT_TRUE(sink->left);
}

// DeferringSink - a sink that may put its teardown off: records on which thread the host asks
// it to defer and to release, and whether the host had its answer before the release.
class DeferringSink final : public MailHostSink {
 public:
  HResult OnMessageSubmission(MailMsgProperties&) override {
    deferringAtEvent = deferThread == std::this_thread::get_id();
    return mm::kSOk;
  }
  HResult OnMessagePostCategorize(MailMsgProperties&) override { return mm::kSOk; }
  void DeferReleases() noexcept override { deferThread = std::this_thread::get_id(); }
  void ReleaseDeferred() noexcept override {
    std::unique_lock lock(mutex_);
    // A release before the answer would hold the host here: it is let go after a minute.
    answeredFirst = changed_.wait_for(lock, std::chrono::minutes(1), [&] { return answered_; });
    releaseThread = std::this_thread::get_id();
    released_ = true;
    changed_.notify_all();
  }
  void Answered() {
    std::lock_guard lock(mutex_);
    answered_ = true;
    changed_.notify_all();
  }
  bool AwaitRelease() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return released_; });
  }
  std::thread::id deferThread, releaseThread;
  bool deferringAtEvent = false;
  bool answeredFirst = false;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool answered_ = false;
  bool released_ = false;
};

// The sink's put-off teardown runs on the worker that ran its events, after the host has its
// answer: it never delays the reply to the MTA.
TEST(RunSink, PutOffTeardownRunsOnTheWorkerAfterTheAnswer) {
  auto sink = std::make_shared<DeferringSink>();
  EXPECT_EQ(RunSink(sink, Received("").Build(), {}, nullptr), SinkOutcome::kDeliver);
  // Until its teardown is done the worker holds the sink: an owner waits for it to let go.
  EXPECT_FALSE(AwaitSinkLetGo(sink, std::chrono::seconds(0)));
  sink->Answered();
  ASSERT_TRUE(sink->AwaitRelease());
  ASSERT_TRUE(AwaitSinkLetGo(sink, std::chrono::minutes(1)));
  EXPECT_TRUE(sink->deferringAtEvent);
  EXPECT_TRUE(sink->answeredFirst);
  EXPECT_EQ(sink->releaseThread, sink->deferThread);
  EXPECT_NE(sink->releaseThread, std::this_thread::get_id());
}

// More messages at once than workers: those that find every worker busy wait in the queue, each
// runs once, and the workers end when their set goes.
TEST(SinkWorkers, EveryMessageRunsOnceWhenMoreComeThanWorkers) {
  std::atomic<int> ran = 0;
  {
    SinkWorkers workers(2);
    std::vector<std::thread> hosts;
    for (int host = 0; host < 6; ++host) {
      hosts.emplace_back([&] {
        for (int i = 0; i < 50; ++i) {
          auto work = std::make_shared<SinkWorkers::Work>();
          work->deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
          work->run = [&] { ++ran; };
          EXPECT_TRUE(workers.Run(work, std::chrono::seconds(5), nullptr));
        }
      });
    }
    for (auto& host : hosts) host.join();
  }
  EXPECT_EQ(ran.load(), 300);
}

}  // namespace
}  // namespace drelm::mailhost
