// The event sink as the mail host calls it: libcorvane.so loaded with dlopen, a message made
// through the C interface, submission and categorisation with the default settings (threaded,
// disclaimers after categorisation), the stage mark, the unthreaded sink and the bad-mail path.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include "corvane.h"
#include "pipeline_fixture.h"

namespace {

namespace pt = drelm::engine::pipeline::testing;

constexpr int32_t kPending = 0x103;
constexpr uint32_t kStage = 0x92C501A7u;
constexpr uint32_t kStatus = 0x1014;

// Api - the library's sink interface, resolved by name.
struct Api {
  decltype(&StartDisclaimerEngine) start;
  decltype(&StopDisclaimerEngine) stop;
  decltype(&CorvaneMessageCreate) create;
  decltype(&CorvaneMessageFree) free;
  decltype(&CorvaneMessageGetDWORD) getDword;
  decltype(&CorvaneMessagePutStringA) putString;
  decltype(&CorvaneMessageGetContent) content;
  decltype(&CorvaneMessageAddRecipient) addRecipient;
  decltype(&CorvaneMessageRecipientCount) recipientCount;
  decltype(&CorvaneMessageGetRecipient) recipient;
  decltype(&CorvaneSinkCreate) sinkCreate;
  decltype(&CorvaneSinkRelease) sinkRelease;
  decltype(&CorvaneSinkLoad) load;
  decltype(&CorvaneSinkIsCacheable) cacheable;
  decltype(&CorvaneOnMessageSubmission) submission;
  decltype(&CorvaneOnMessagePostCategorize) categorize;
  decltype(&CorvaneOnSmtpOutCommand) smtpOut;
  decltype(&CorvaneMessageDeferContent) defer;
  decltype(&CorvaneMessageContentDeferred) deferred;
  decltype(&CorvaneMessageWriteContent) write;
};

// Done - a completion the test waits for.
struct Done {
  std::promise<int32_t> result;
  int calls = 0;
  static void Call(void* context, int32_t result) {
    auto* done = static_cast<Done*>(context);
    ++done->calls;
    done->result.set_value(result);
  }
  int32_t Wait() {
    auto future = result.get_future();
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the completion was not called";
      std::abort();  // a worker still holds this frame's promise
    }
    return future.get();
  }
};

class CorvaneSinkTest : public pt::PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    SetNumber(u"Settings", u"Send copy", 3);
    SetText(u"Settings", u"Send copy e-mail", u"copies@drelm.test");
    // Kept mapped: a monitor thread may still be returning when a test ends.
    library_ = ::dlopen(CORVANE_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(library_, nullptr) << ::dlerror();
    Resolve(api_.start, "StartDisclaimerEngine");
    Resolve(api_.stop, "StopDisclaimerEngine");
    Resolve(api_.create, "CorvaneMessageCreate");
    Resolve(api_.free, "CorvaneMessageFree");
    Resolve(api_.getDword, "CorvaneMessageGetDWORD");
    Resolve(api_.putString, "CorvaneMessagePutStringA");
    Resolve(api_.content, "CorvaneMessageGetContent");
    Resolve(api_.addRecipient, "CorvaneMessageAddRecipient");
    Resolve(api_.recipientCount, "CorvaneMessageRecipientCount");
    Resolve(api_.recipient, "CorvaneMessageGetRecipient");
    Resolve(api_.sinkCreate, "CorvaneSinkCreate");
    Resolve(api_.sinkRelease, "CorvaneSinkRelease");
    Resolve(api_.load, "CorvaneSinkLoad");
    Resolve(api_.cacheable, "CorvaneSinkIsCacheable");
    Resolve(api_.submission, "CorvaneOnMessageSubmission");
    Resolve(api_.categorize, "CorvaneOnMessagePostCategorize");
    Resolve(api_.smtpOut, "CorvaneOnSmtpOutCommand");
    Resolve(api_.defer, "CorvaneMessageDeferContent");
    Resolve(api_.deferred, "CorvaneMessageContentDeferred");
    Resolve(api_.write, "CorvaneMessageWriteContent");
  }
  void TearDown() override {
    if (message_ != nullptr) api_.free(message_);
    if (sink_object_ != nullptr) api_.sinkRelease(sink_object_);
    if (started_) api_.stop();
    if (library_ != nullptr) ::dlclose(library_);
    PipelineTest::TearDown();
  }
  template <class F>
  void Resolve(F& function, const char* name) {
    function = reinterpret_cast<F>(::dlsym(library_, name));
    ASSERT_NE(function, nullptr) << name;
  }
  // Start - the engine and one sink over the store as it is now.
  void Start() {
    api_.start("sink test", nullptr);
    started_ = true;
    sink_object_ = api_.sinkCreate();
    ASSERT_NE(sink_object_, nullptr);
    EXPECT_EQ(api_.load(sink_object_, "1"), 0);
  }
  // Message - a message from sender@drelm.test to bbb@zzz.org.
  void Message(const std::string& content) {
    message_ = api_.create(content.data(), static_cast<uint32_t>(content.size()));
    ASSERT_NE(message_, nullptr);
    ASSERT_EQ(api_.putString(message_, 0x1002, "sender@drelm.test"), 0);
    ASSERT_EQ(api_.addRecipient(message_, "bbb@zzz.org"), 0);
  }
  std::string Content() {
    const char* data = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(api_.content(message_, &data, &size), 0);
    return {data, size};
  }
  uint32_t Dword(uint32_t id) {
    uint32_t value = 0;
    EXPECT_EQ(api_.getDword(message_, id, &value), 0) << std::hex << id;
    return value;
  }
  static size_t Count(const std::string& text, std::string_view word) {
    size_t count = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
      ++count;
    return count;
  }

  void* library_ = nullptr;
  Api api_{};
  bool started_ = false;
  CorvaneSink* sink_object_ = nullptr;
  CorvaneMessage* message_ = nullptr;
};

TEST_F(CorvaneSinkTest, SubmissionThenCategorisationAddTheDisclaimerOnce) {
  Start();
  const std::string original = pt::ReadFile(std::string(pt::kSampleDir) + "/msg_01.txt");
  Message(original);

  // Submission only adds the copy-to recipient; nothing is pending.
  Done none;
  EXPECT_EQ(api_.submission(sink_object_, message_, &Done::Call, &none), 0);
  EXPECT_EQ(Content(), original);
  ASSERT_EQ(api_.recipientCount(message_), 2u);
  char address[64];
  ASSERT_EQ(api_.recipient(message_, 1, address, sizeof address), 0);
  EXPECT_STREQ(address, "copies@drelm.test");

  Done done;
  EXPECT_EQ(api_.categorize(sink_object_, message_, &Done::Call, &done), kPending);
  EXPECT_EQ(done.Wait(), 0);
  EXPECT_EQ(done.calls, 1);
  const std::string once = Content();
  EXPECT_EQ(Count(once, pt::kMarker), 1u) << once;
  EXPECT_EQ(pt::CheckBodies(original, once, false), "");
  EXPECT_EQ(Dword(kStage), kStage);

  // The stage mark keeps every later event away from it.
  Done later;
  EXPECT_EQ(api_.categorize(sink_object_, message_, &Done::Call, &later), 0);
  EXPECT_EQ(api_.smtpOut(sink_object_, message_, &Done::Call, &later), 0);
  EXPECT_EQ(Content(), once);
  EXPECT_EQ(none.calls + later.calls, 0);
}

TEST_F(CorvaneSinkTest, AnUnthreadedSinkAnswersOnTheCallingThread) {
  SetNumber(u"Settings", u"Use threaded sink", 1);
  SetNumber(u"", u"Allow cache", 4);
  Start();
  EXPECT_EQ(api_.cacheable(sink_object_), 1);
  Message(std::string(pt::Nested(1)));
  Done done;
  EXPECT_EQ(api_.categorize(sink_object_, message_, &Done::Call, &done), 0);
  EXPECT_EQ(done.calls, 0);
  EXPECT_EQ(Count(Content(), pt::kMarker), 1u);
}

TEST_F(CorvaneSinkTest, AMessageTheErrorProcedureHoldsBackGoesToBadMail) {
  SetNumber(u"Settings", u"Error procedure", 8);
  Start();
  const std::string deep = pt::Nested(31);
  Message(deep);
  Done done;
  EXPECT_EQ(api_.categorize(sink_object_, message_, &Done::Call, &done), kPending);
  EXPECT_EQ(done.Wait(), 1);
  EXPECT_EQ(Dword(kStatus), 3u);
  EXPECT_EQ(Content(), deep);
}

// A host that writes the content out itself gets a large changed message unmade, through the
// worker's copy, and made as it writes it: the bytes another host gets whole.
TEST_F(CorvaneSinkTest, ALargeChangedMessageLeftUnmadeIsWrittenAsAnotherHostGetsItWhole) {
  Start();
  std::string original =
      "From: sender@drelm.test\r\nTo: bbb@zzz.org\r\nSubject: figures\r\nMIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
  while (original.size() < (3u << 20)) original += "The figures for May are attached.\r\n";
  Message(original);
  Done done;
  ASSERT_EQ(api_.categorize(sink_object_, message_, &Done::Call, &done), kPending);
  ASSERT_EQ(done.Wait(), 0);
  const std::string whole = Content();
  ASSERT_EQ(Count(whole, pt::kMarker), 1u);
  EXPECT_EQ(api_.deferred(message_), 0);
  api_.free(message_);

  Message(original);
  ASSERT_EQ(api_.defer(message_), 0);
  Done unmade;
  ASSERT_EQ(api_.categorize(sink_object_, message_, &Done::Call, &unmade), kPending);
  ASSERT_EQ(unmade.Wait(), 0);
  ASSERT_EQ(api_.deferred(message_), 1);
  struct Pieces {
    std::string bytes;
    int count = 0;
    int stopAt = 0;
    static int32_t Take(void* context, const char* data, uint32_t size) {
      auto* pieces = static_cast<Pieces*>(context);
      if (++pieces->count == pieces->stopAt) return 1;
      pieces->bytes.append(data, size);
      return 0;
    }
  };
  Pieces stopped;
  stopped.stopAt = 2;
  EXPECT_EQ(api_.write(message_, &Pieces::Take, &stopped), static_cast<int32_t>(0x80004005u));
  Pieces pieces;
  ASSERT_EQ(api_.write(message_, &Pieces::Take, &pieces), 0);
  EXPECT_GT(pieces.count, 2);
  EXPECT_TRUE(pieces.bytes == whole);
  EXPECT_EQ(api_.deferred(message_), 1);
  // Read whole, it is made once and stays so; a later event finds it so.
  EXPECT_TRUE(Content() == whole);
  EXPECT_EQ(api_.deferred(message_), 0);
  Done later;
  EXPECT_EQ(api_.categorize(sink_object_, message_, &Done::Call, &later), 0);
  EXPECT_TRUE(Content() == whole);
}

}  // namespace
