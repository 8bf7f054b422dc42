// The invalid-parameter handler turns a bounded formatting overflow into a level-2 log line.
#include "common/messages/invalid_parameter.h"

#include <gtest/gtest.h>

#include "common/log/tests/daily_log_fixture.h"
#include "platform/text/format.h"

namespace drelm::common {
namespace {

using testing::DailyLogTest;

TEST_F(DailyLogTest, OverflowingBoundedFormatLogsIphIgnoredAtLevel2) {
  Open(2, 0, 2);
  const auto previous = InstallInvalidParameterHandler();
  char buf[8];
  // 12 characters and a terminator do not fit in 8, so the hook logs the first line.
  EXPECT_EQ(platform::text::Format(buf, sizeof buf, "%s", "far too long"), -1);
  EXPECT_STREQ(buf, "");
  char16_t wide[4];
  // Five digits overflow 4 characters: the wide form logs the second line.
  EXPECT_EQ(platform::text::Format(wide, 4, u"%d", 12345), -1);
  EXPECT_EQ(platform::text::Format(buf, sizeof buf, "%s", "fits"), 4);
  // The hook would outlast the test if it were not put back; the same overflow below then adds no
  // third line.
  platform::text::SetOverflowHook(previous);
  EXPECT_EQ(platform::text::Format(buf, sizeof buf, "%s", "far too long"), -1);  // not logged
  EXPECT_EQ(Today(), "2012-05-10 13:14:15 [W]: IPH ignored\n2012-05-10 13:14:15 [W]: IPH ignored\n");
}

TEST_F(DailyLogTest, IphLineRespectsTheThreshold) {
  Open(1);
  const auto previous = InstallInvalidParameterHandler();
  char buf[2];
  // "10" needs 3 characters with its terminator. The call still returns -1; the log opened with 1
  // just leaves out the level-2 line.
  EXPECT_EQ(platform::text::Format(buf, sizeof buf, "%d", 10), -1);
  platform::text::SetOverflowHook(previous);
  EXPECT_EQ(Today(), "");
}

}  // namespace
}  // namespace drelm::common
