// The milter host's bound sink without any binding: mail passes, a resend is refused; what the
// store says is read again only when the change stamp moved.
#include <gtest/gtest.h>

#include <string>

#include "mailhost/bound_sink.h"
#include "platform/mailmsg/memory_mail_msg.h"
#include "platform/registry/tests/temp_store.h"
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

}  // namespace
}  // namespace drelm::mailhost
