// Bounded formatting of the string helpers: whole text or nothing, the overflow hook on every
// failure, the narrow forms clearing the buffer behind the text, and the count limit.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "common/strings/strings.h"

namespace drelm::common {
namespace {

int g_hook_calls = 0;
void CountingHook() { ++g_hook_calls; }

class StrFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = platform::text::SetOverflowHook(&CountingHook);
    g_hook_calls = 0;
  }
  void TearDown() override { platform::text::SetOverflowHook(previous_); }

 private:
  platform::text::OverflowHook previous_ = nullptr;
};

// Narrow - the va_list form, as a C caller reaches it.
int Narrow(char* dst, size_t size, size_t count, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int n = count == kNoCount ? StrFormatV(dst, size, format, ap)
                                  : StrFormatVL(dst, size, count, format, ap);
  va_end(ap);
  return n;
}

int Wide(char16_t* dst, size_t size, size_t count, const char16_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int n = count == kNoCount ? WStrFormatV(dst, size, format, ap)
                                  : WStrFormatVL(dst, size, count, format, ap);
  va_end(ap);
  return n;
}

TEST_F(StrFormatTest, WholeTextOrNothing) {
  struct Case {
    const char* name;
    size_t size;
    size_t count;
    int result;
  };
  // The text below is 15 characters.
  const Case cases[] = {
      {"fits", 20, kNoCount, 15},
      {"exactly", 16, kNoCount, 15},
      {"one_over", 15, kNoCount, -1},
      {"count_allows", 20, 15, 15},
      {"count_too_small", 20, 14, -1},
      {"count_above_size", 16, 100, 15},
  };
  for (const auto& c : cases) {
    g_hook_calls = 0;
    char narrow[24];
    std::fill(std::begin(narrow), std::end(narrow), 'x');
    EXPECT_EQ(Narrow(narrow, c.size, c.count, "%s-%05d", "abcdefghi", 42), c.result) << c.name;
    EXPECT_EQ(std::string(narrow), c.result < 0 ? "" : "abcdefghi-00042") << c.name;
    // Narrow: every character behind the text up to size is cleared, nothing beyond.
    for (size_t i = std::string(narrow).size(); i < c.size; ++i) {
      EXPECT_EQ(narrow[i], 0) << c.name << " at " << i;
    }
    EXPECT_EQ(narrow[c.size], 'x') << c.name;

    char16_t wide[24];
    std::fill(std::begin(wide), std::end(wide), u'x');
    EXPECT_EQ(Wide(wide, c.size, c.count, u"%s-%05d", u"abcdefghi", 42), c.result) << c.name;
    EXPECT_EQ(std::u16string(wide), c.result < 0 ? u"" : u"abcdefghi-00042") << c.name;
    // Wide: only the terminator is written behind the text; a failure leaves no text behind.
    if (c.result < 0) {
      EXPECT_EQ(wide[1], 0) << c.name;
    } else {
      EXPECT_EQ(wide[16], u'x') << c.name;
    }
    EXPECT_EQ(g_hook_calls, c.result < 0 ? 2 : 0) << c.name;
  }
}

TEST_F(StrFormatTest, ThirtyCharactersIntoSixteen) {
  char buf[16];
  EXPECT_LT(StrFormat(buf, sizeof buf, "%s", "012345678901234567890123456789"), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(StrFormat(buf, sizeof buf, "%s", "012345678901234"), 15);
  EXPECT_EQ(g_hook_calls, 1);
  char16_t wide[16];
  EXPECT_EQ(WStrFormatL(wide, 16, 3, u"%d", 1234), -1);
  EXPECT_EQ(WStrFormatL(wide, 16, 4, u"%d", 1234), 4);
  EXPECT_EQ(StrFormatL(buf, 16, 3, "%d", 1234), -1);
}

TEST_F(StrFormatTest, AppendFormatKeepsExistingText) {
  char buf[12] = "id=";
  EXPECT_EQ(StrAppendFormat(buf, sizeof buf, "%d;", 42), 3);
  EXPECT_STREQ(buf, "id=42;");
  // Too long for the room left: the existing text stays, nothing is added.
  EXPECT_EQ(StrAppendFormat(buf, sizeof buf, "%s", "123456"), -1);
  EXPECT_STREQ(buf, "id=42;");
  EXPECT_EQ(g_hook_calls, 1);
  char16_t wide[8] = u"ab";
  EXPECT_EQ(WStrAppendFormat(wide, 8, u"%ls", u"cd"), 2);
  EXPECT_EQ(std::u16string(wide), u"abcd");
  // A destination with no terminator within size is left alone.
  char full[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(StrAppendFormat(full, 4, "x"), 0);
  EXPECT_EQ(std::string(full, 4), "abcd");
}

TEST_F(StrFormatTest, BadArgumentsFailWithoutWriting) {
  char buf[8] = "keep";
  EXPECT_EQ(StrFormat(buf, 0, "x"), -1);
  EXPECT_STREQ(buf, "keep");
  EXPECT_EQ(StrFormat(buf, sizeof buf, "%d"), -1);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(g_hook_calls, 2);
}

}  // namespace
}  // namespace drelm::common
