// Tests of MessageString: growth rule, string table, formatting and error texts. This program
// links the small string table tests/message_strings.txt.
#include "common/messages/message_string.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/text/last_error.h"

namespace drelm::common {
namespace {

namespace text = platform::text;

TEST(MessageStringTest, CapacityIsAlwaysTheNeedPlus64) {
  MessageString empty;
  EXPECT_EQ(empty.Length(), 0);
  EXPECT_EQ(empty.Capacity(), 65);
  EXPECT_EQ(empty.View(), u"");

  MessageString s(u"0123456789");
  EXPECT_EQ(s.Capacity(), 74);
  s.Append(std::u16string(63, u'x'));  // 73 characters + terminator fit in 74
  EXPECT_EQ(s.Capacity(), 74);
  s.Append(u"y");  // reaches the capacity: regrown to the need + 64
  EXPECT_EQ(s.Length(), 74);
  EXPECT_EQ(s.Capacity(), 74 + 64);
  EXPECT_EQ(s.View(), u"0123456789" + std::u16string(63, u'x') + u"y");
}

TEST(MessageStringTest, AppendAndAssignOfTheirOwnTextSurviveRegrowth) {
  MessageString s(std::u16string(40, u'a'));
  s.Append(s.View());  // 80 characters fit in 104
  s.Append(s.View());  // 160: regrows while reading the old buffer
  EXPECT_EQ(s.View(), std::u16string(160, u'a'));
  s.Assign(s.View().substr(150));
  EXPECT_EQ(s.View(), std::u16string(10, u'a'));
  EXPECT_EQ(s.Capacity(), 74);
}

TEST(MessageStringTest, FormatResourceTakesInsertsInOrder) {
  MessageString s;
  EXPECT_EQ(std::u16string(s.FormatResource(101, u"connection")),
            u"Failed to get the SMTP service count (connection error).");
  EXPECT_EQ(s.Capacity(), s.Length() + 1 + 64);
  EXPECT_EQ(std::u16string(s.FormatResource(102, u"Sales", u"Staff")),
            u"You can not enable both the 'Sales' group and the 'Staff' group.");
  // Escapes of the table, numeric suffixes and non-ASCII text survive the build.
  EXPECT_EQ(std::u16string(s.FormatResource(0x70, 7, 255u)),
            u"Code 7 is 0xFF.\tTabbed \"quoted\" caf\u00E9");
}

TEST(MessageStringTest, LoadStringAndConstructorFromId) {
  MessageString s(101u);
  EXPECT_EQ(s.View(), u"Failed to get the SMTP service count (%1 error).");
  EXPECT_EQ(s.Capacity(), 512 + 64);
  EXPECT_TRUE(s.LoadString(113));  // an empty entry exists
  EXPECT_EQ(s.View(), u"");
}

TEST(MessageStringTest, FailuresLeaveTheTextUnchanged) {
  MessageString s(u"before");
  EXPECT_FALSE(s.LoadString(999));
  s.FormatResource(999, u"x");
  s.Format(u"%1!d!", u"not a number");
  s.Format(u"%1", 12);
  EXPECT_EQ(s.View(), u"before");
}

TEST(MessageStringTest, FormatWithLastErrorAddsTheSystemText) {
  MessageString s;
  text::SetLastErrorFromErrno(EACCES);
  s.FormatWithLastError(u"Cannot open '%1'.", u"settings");
  EXPECT_EQ(s.View(), u"Cannot open 'settings'.\nError: Access is denied.");

  text::SetLastError(0x20001234u);  // no system text for this code
  s.FormatWithLastError(u"Step %1!d! failed.", 3);
  EXPECT_EQ(s.View(), u"Step 3 failed. (0x20001234)");
}

TEST(MessageStringTest, FormatSystemErrorAppends) {
  MessageString s(u"Reason: ");
  s.FormatSystemError(text::kErrorAccessDenied);
  EXPECT_EQ(s.View(), u"Reason: Access is denied.");
  s.Assign(u"Reason: ");
  s.FormatSystemError(0x20001234u);
  EXPECT_EQ(s.View(), u"Reason: (0x20001234)");
}

TEST(MessageStringTest, CopiesAndAttach) {
  MessageString s(u"caf\u00E9");
  EXPECT_STREQ(s.ToMultiByte(), "caf\xC3\xA9");
  const char16_t* copy = s.ToWideCopy();
  EXPECT_NE(copy, s.Text());
  EXPECT_EQ(std::u16string(copy), u"caf\u00E9");

  auto buffer = std::make_unique<char16_t[]>(8);
  std::u16string_view(u"attached").copy(buffer.get(), 8);  // no terminator of its own
  s.Attach(std::move(buffer), 8);
  EXPECT_EQ(s.View(), u"attache");
  EXPECT_EQ(s.Capacity(), 8);

  s.Free();
  EXPECT_EQ(s.Length(), 0);
  EXPECT_EQ(s.Capacity(), 0);
  EXPECT_EQ(s.View(), u"");
}

}  // namespace
}  // namespace drelm::common
