// The milter host's bound sink without any binding: mail passes, a resend is refused.
#include <gtest/gtest.h>

#include "mailhost/bound_sink.h"
#include "platform/mailmsg/memory_mail_msg.h"
#include "platform/registry/tests/temp_store.h"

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

}  // namespace
}  // namespace drelm::mailhost
