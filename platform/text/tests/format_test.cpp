// The formatting engine's own rules: all-or-nothing bounds with the overflow hook, bad formats,
// text conversions between narrow and wide, and arguments that are missing or of the wrong kind.
#include "platform/text/format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <iterator>

#include "platform/text/utf.h"

namespace drelm::platform::text {
namespace {

int g_hook_calls = 0;
void CountingHook() { ++g_hook_calls; }

// HookScope - installs the counting hook for one test and restores the previous one.
class HookScope {
 public:
  HookScope() : previous_(SetOverflowHook(&CountingHook)) { g_hook_calls = 0; }
  ~HookScope() { SetOverflowHook(previous_); }

 private:
  OverflowHook previous_;
};

TEST(FormatBounds, FitsExactlyOrFailsWhole) {
  HookScope hook;
  struct Case {
    const char* name;
    size_t size;
    int result;
    const char* text;
  };
  // "id=12345" is 8 characters: it needs a buffer of 9.
  const Case cases[] = {
      {"room_to_spare", 20, 8, "id=12345"},
      {"exactly_size_minus_one", 9, 8, "id=12345"},
      {"one_short", 8, -1, ""},
      {"tiny", 1, -1, ""},
  };
  for (const auto& c : cases) {
    g_hook_calls = 0;
    char buf[24];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(Format(buf, c.size, "id=%d", 12345), c.result) << c.name;
    EXPECT_STREQ(buf, c.text) << c.name;
    EXPECT_EQ(g_hook_calls, c.result < 0 ? 1 : 0) << c.name;
    EXPECT_EQ(buf[c.size], 'x') << c.name << ": wrote past size";

    char16_t wbuf[24];
    std::fill(std::begin(wbuf), std::end(wbuf), u'x');
    EXPECT_EQ(Format(wbuf, c.size, u"id=%d", 12345), c.result) << c.name;
    EXPECT_EQ(std::u16string(wbuf), W(c.text)) << c.name;
    EXPECT_EQ(wbuf[c.size], u'x') << c.name << ": wrote past size";
  }
}

TEST(FormatBounds, SizeZeroAndNullBufferCallTheHook) {
  HookScope hook;
  char buf[4] = "abc";
  EXPECT_EQ(Format(buf, 0, "x"), -1);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(Format(static_cast<char*>(nullptr), 10, "x"), -1);
  EXPECT_EQ(g_hook_calls, 2);
}

TEST(FormatBounds, BadFormatsAreRefused) {
  HookScope hook;
  struct Case {
    const char* name;
    int result;
  };
  char buf[64];
  const Case cases[] = {
      {"missing_argument", Format(buf, sizeof buf, "%d and %d", 1)},
      {"string_for_int", Format(buf, sizeof buf, "%d", "text")},
      {"int_for_string", Format(buf, sizeof buf, "%s", 5)},
      {"wide_for_narrow", Format(buf, sizeof buf, "%s", u"wide")},
      {"int_for_double", Format(buf, sizeof buf, "%f", 5)},
      {"unknown_conversion", Format(buf, sizeof buf, "%y", 5)},
      {"write_count", Format(buf, sizeof buf, "%n", 5)},
      {"trailing_percent", Format(buf, sizeof buf, "50%")},
      {"missing_star", Format(buf, sizeof buf, "%*d", 5)},
      {"long_double", Format(buf, sizeof buf, "%Lf", 1.0)},
      {"null_format", Format(buf, sizeof buf, static_cast<const char*>(nullptr))},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, -1) << c.name;
  EXPECT_EQ(g_hook_calls, static_cast<int>(std::size(cases)));
  EXPECT_STREQ(buf, "");
}

TEST(FormatText, NarrowAndWideConversions) {
  const std::string narrow_utf8 = "caf\xC3\xA9";
  const std::u16string wide = u"caf\u00e9 \U0001F600";
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  char b[128];
  const auto N = [&](int n) { return n < 0 ? std::string("<failed>") : std::string(b, n); };
  const Case cases[] = {
      {"s_narrow", N(Format(b, 128, "[%s]", narrow_utf8)), "[caf\xC3\xA9]"},
      {"S_wide", N(Format(b, 128, "[%S]", wide)), "[caf\xC3\xA9 \xF0\x9F\x98\x80]"},
      {"ls_wide", N(Format(b, 128, "[%ls]", wide.c_str())), "[caf\xC3\xA9 \xF0\x9F\x98\x80]"},
      {"hs_narrow", N(Format(b, 128, "[%hs]", "x")), "[x]"},
      {"width_precision", N(Format(b, 128, "[%-6.3s][%6s]", "abcdef", "ab")), "[abc   ][    ab]"},
      {"null_text", N(Format(b, 128, "[%s][%.3s]", static_cast<const char*>(nullptr), nullptr)),
       "[(null)][(nu]"},
      {"precision_keeps_pair", N(Format(b, 128, "[%.5S]", wide)), "[caf\xC3\xA9 ]"},
      {"precision_keeps_utf8", N(Format(b, 128, "[%.4s][%.5s]", narrow_utf8, narrow_utf8)),
       "[caf][caf\xC3\xA9]"},
      {"wide_char", N(Format(b, 128, "[%C][%c]", u'\u00e9', 'a')), "[\xC3\xA9][a]"},
      {"star_width", N(Format(b, 128, "[%*d][%-*d][%.*d]", 4, 7, 3, 8, 3, 9)), "[   7][8  ][009]"},
      {"pointer", N(Format(b, 128, "%p", reinterpret_cast<const void*>(0xABCDEF))),
       "0000000000ABCDEF"},
      {"percent", N(Format(b, 128, "100%% of %d", 3)), "100% of 3"},
      {"char16_as_int", N(Format(b, 128, "%u", u'A')), "65"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(FormatText, WideOutputTakesWideByDefault) {
  char16_t b[128];
  const auto N = [&](int n) { return n < 0 ? std::u16string(u"<failed>") : std::u16string(b, n); };
  EXPECT_EQ(N(Format(b, 128, u"[%s|%S|%hs|%ls]", u"w\U0001F600", "caf\xC3\xA9", "n", u"l")),
            u"[w\U0001F600|caf\u00e9|n|l]");
  // Narrow text that is not UTF-8 reads as windows-1252, as the platform's ANSI text does.
  EXPECT_EQ(N(Format(b, 128, u"%S", "\x80uro")), u"\u20ACuro");
  // A precision never splits a UTF-8 sequence or a surrogate pair.
  EXPECT_EQ(N(Format(b, 128, u"[%.4S][%.1s]", "caf\xC3\xA9", u"\U0001F600")), u"[caf][]");
  EXPECT_EQ(N(Format(b, 128, u"%c%C", u'\u00e9', 'a')), u"\u00e9a");
}

std::string VaString(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  bool ok = false;
  std::string out = FormatVToString(format, ap, &ok);
  va_end(ap);
  return ok ? out : "<bad>";
}

TEST(FormatVaList, ReadsArgumentsAsTheConversionsSay) {
  const char16_t wide[] = u"wide";
  EXPECT_EQ(VaString("%hd %d %I64d %ls %s %c %lld", 70000, -5, int64_t{1} << 40, wide, "narrow",
                     'z', -9LL),
            "4464 -5 1099511627776 wide narrow z -9");
  EXPECT_EQ(VaString("%S|%hs", wide, "n"), "wide|n");
  EXPECT_EQ(VaString("%q"), "<bad>");
}

TEST(FormatString, UnboundedFormsGrowAndReportBadFormats) {
  const std::string long_text(5000, 'a');
  EXPECT_EQ(FormatString("<%s>", long_text), "<" + long_text + ">");
  EXPECT_EQ(FormatString(u"%d-%s", 7, u"x"), u"7-x");
  bool ok = true;
  const FormatArg one[] = {FormatArg(1)};
  EXPECT_EQ(FormatArgsToString("%d %d", FormatArgs{one, 1}, &ok), "");
  EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace drelm::platform::text
