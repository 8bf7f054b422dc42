// Conversions between UTF-8, UTF-16 and windows-1252, with Python's codecs as the oracle for
// the replacement rule (one U+FFFD per maximal ill-formed subsequence).
#include "platform/text/utf.h"

#include <gtest/gtest.h>

namespace drelm::platform::text {
namespace {

struct Utf8Case {
  const char* name;
  std::string in;
  std::u16string out;
  size_t repairs;
};

TEST(Utf8ToUtf16, DecodesAndRepairs) {
  const Utf8Case cases[] = {
      {"ascii", "abc", u"abc", 0},
      {"two_byte", "caf\xC3\xA9", u"caf\u00e9", 0},
      {"astral", "\xF0\x9F\x98\x80", u"\U0001F600", 0},
      {"lone_continuation", "a\x80z", u"a\uFFFDz", 1},
      {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD", 2},
      {"surrogate_encoded", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", 3},
      {"truncated_three", "\xE2\x82", u"\uFFFD", 1},
      {"truncated_then_ascii", "\xE2\x82x", u"\uFFFDx", 1},
      {"above_max", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", 4},
      {"empty", "", u"", 0},
      // Where runs of ASCII are passed a block at a time.
      {"continuation_after_a_block", std::string(16, 'a') + "\x80", std::u16string(16, u'a') + u"\uFFFD", 1},
      {"two_byte_across_blocks", std::string(15, 'a') + "caf\xC3\xA9" + std::string(17, 'b'),
       std::u16string(15, u'a') + u"caf\u00e9" + std::u16string(17, u'b'), 0},
      {"truncated_after_blocks", std::string(32, 'a') + "\xE2\x82", std::u16string(32, u'a') + u"\uFFFD", 1},
      {"invalid_inside_a_later_block", std::string(40, 'a') + "\xC0" + std::string(20, 'a'),
       std::u16string(40, u'a') + u"\uFFFD" + std::u16string(20, u'a'), 1},
  };
  for (const auto& c : cases) {
    size_t repairs = 99;
    EXPECT_EQ(Utf8ToUtf16(c.in, &repairs), c.out) << c.name;
    EXPECT_EQ(repairs, c.repairs) << c.name;
    EXPECT_EQ(IsValidUtf8(c.in), c.repairs == 0) << c.name;
  }
}

TEST(Utf16ToUtf8, RoundTripsAndRepairsLoneSurrogates) {
  EXPECT_EQ(Utf16ToUtf8(u"caf\u00e9 \U0001F600"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
  const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00, 0};
  size_t repairs = 0;
  EXPECT_EQ(Utf16ToUtf8(lone, &repairs), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(repairs, 2u);
}

TEST(AnsiToWide, FallsBackToWindows1252PerByte) {
  EXPECT_EQ(AnsiToWide("caf\xC3\xA9"), u"caf\u00e9");             // valid UTF-8 stays UTF-8
  EXPECT_EQ(AnsiToWide("caf\xE9"), u"caf\u00e9");                 // Latin-1 byte
  EXPECT_EQ(AnsiToWide("\x80\x93\x94\x81"), u"\u20AC\u201C\u201D\u0081");
}

}  // namespace
}  // namespace drelm::platform::text
