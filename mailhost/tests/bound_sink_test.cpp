// The milter host's bound sink without any binding: mail passes, a resend is refused.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "mailhost/bound_sink.h"
#include "platform/mailmsg/memory_mail_msg.h"
#include "platform/registry/registry.h"

namespace drelm::mailhost {
namespace {

namespace fs = std::filesystem;
namespace mm = platform::mailmsg;
namespace reg = platform::registry;

class BoundSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/drelm-bound-sink-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    root_ = dir;
    ::setenv("DRELM_ROOT", root_.c_str(), 1);
    reg::RegUseStoreFile(reg::RegStore::kMachine, root_ / "machine.db");
  }
  void TearDown() override {
    reg::RegUseStoreFile(reg::RegStore::kMachine, {});
    ::unsetenv("DRELM_ROOT");
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path root_;
};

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
