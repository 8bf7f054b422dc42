// Number parsing, character classes, code points and HTML entities.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "common/strings/strings.h"
#include "platform/text/utf.h"

namespace drelm::common {
namespace {

using platform::text::W;

// Feeds tables of inputs to the number parsers, the character classifier, the code point decoder
// and the entity writer, and compares result, output and end position with each row. The parsing
// rows run twice, once as narrow text and once widened through W, so both forms must agree on
// value and end offset. The buffer tests pin the exact size at which an output stops fitting.
TEST(StrToUInt64, ParsesByRadix) {
  struct Case {
    const char* name;
    std::string text;
    int radix;
    uint64_t value;
    // Offset 0 means that nothing was consumed, as for "-5", the empty text and a radix of 1.
    // "0xg" ends at 1 because only the leading zero counts as a number.
    size_t end;  // offset of the end pointer
    int err;     // errno afterwards (0 when untouched)
  };
  const Case cases[] = {
      {"binary_prefix", "0b101", 0, 5, 5, 0},
      {"hex_stops_at_g", "0x1G", 0, 1, 3, 0},
      {"minus_is_no_number", "-5", 0, 0, 0, 0},
      {"octal", "017", 0, 15, 3, 0},
      {"octal_stops_at_8", "08", 0, 0, 1, 0},
      {"decimal", " \t\v+42z", 0, 42, 6, 0},
      {"hex_radix_skips_prefix", "0XfF", 16, 255, 4, 0},
      {"hex_prefix_without_digit", "0xg", 16, 0, 1, 0},
      {"binary_radix_skips_prefix", "0b11", 2, 3, 4, 0},
      {"radix_36", "zZ", 36, 35 * 36 + 35, 2, 0},
      {"max", "18446744073709551615", 10, UINT64_MAX, 20, 0},
      {"overflow_consumes_digits", "18446744073709551616x", 10, UINT64_MAX, 20, ERANGE},
      {"empty", "", 10, 0, 0, 0},
      {"bad_radix", "12", 1, 0, 0, EINVAL},
  };
  for (const auto& c : cases) {
    // A parse that succeeds leaves errno untouched, so without this reset the ERANGE of one row
    // would show up in the next.
    errno = 0;
    const char* end = nullptr;
    EXPECT_EQ(StrToUInt64(c.text.c_str(), &end, c.radix), c.value) << c.name;
    EXPECT_EQ(static_cast<size_t>(end - c.text.c_str()), c.end) << c.name;
    EXPECT_EQ(errno, c.err) << c.name;
    const std::u16string wide = W(c.text);
    const char16_t* wend = nullptr;
    EXPECT_EQ(WStrToUInt64(wide.c_str(), &wend, c.radix), c.value) << c.name;
    EXPECT_EQ(static_cast<size_t>(wend - wide.c_str()), c.end) << c.name;
  }
  EXPECT_EQ(StrToUInt64("12", nullptr, 10), 12u);
}

TEST(WStrCharClass, SmallestClassThatHoldsTheText) {
  struct Case {
    const char* name;
    std::u16string text;
    size_t n;
    // 1 stands for ASCII only, 2 for characters up to 255, 3 for anything above, judged over the
    // first n characters.
    int want;
  };
  const Case cases[] = {
      {"ascii", u"abc", 3, 1},
      {"latin1", u"a\u00e9", 2, 2},
      {"y_diaeresis_is_8bit", u"\u00ff", 1, 2},
      {"above_255", u"\u00e9\u0100", 2, 3},
      {"n_stops_before", u"a\u0100", 1, 1},
      {"n_zero", u"\u0100", 0, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(WStrCharClass(c.text.c_str(), c.n), c.want) << c.name;
}

TEST(WStrToCodePoints, JoinsPairsAndReportsEnds) {
  struct Case {
    const char* name;
    std::u16string text;
    size_t out_size;
    // A positive result is the number of code points plus 2: "a", one pair and "b" are 3 code
    // points and give 5. Empty input gives 0, a trailing high surrogate -1, and an output without
    // room for the terminator -2.
    int result;
    std::u32string want;
  };
  const Case cases[] = {
      {"pair", u"a\U0001F600b", 8, 5, U"a\U0001F600b"},
      {"lone_low_passed_on", std::u16string{u'a', 0xDC00}, 8, 4, U"a\xDC00"},
      {"high_then_other", std::u16string{0xD800, u'x'}, 8, 4, U"\xD800x"},
      {"ends_with_high", std::u16string{u'a', 0xD800}, 8, -1, U""},
      {"output_full", u"abc", 3, -2, U""},
      {"output_just_fits", u"abc", 4, 5, U"abc"},
      {"empty", u"", 8, 0, U""},
  };
  for (const auto& c : cases) {
    uint32_t out[8] = {};
    EXPECT_EQ(WStrToCodePoints(c.text.data(), c.text.size(), out, c.out_size), c.result)
        << c.name;
    if (c.result > 0) {
      EXPECT_EQ(std::u32string(out, out + c.want.size()), c.want) << c.name;
      EXPECT_EQ(out[c.want.size()], 0u) << c.name;
    }
  }
}

TEST(WStrToHtmlEntities, EntitiesForNonAscii) {
  struct Case {
    const char* name;
    std::u16string text;
    // A piece is written only if two places stay free behind it: the 8 characters of one entity
    // need size 10, and size 3 takes just the "a" of "abc".
    size_t size;
    std::string want;
  };
  const Case cases[] = {
      {"e_acute", u"caf\u00e9", 64, "caf&#x00E9;"},
      {"tilde_stays", u"~\u007f", 64, "~&#x007F;"},
      {"pair_is_one_entity", u"\U0001F600!", 64, "&#x1F600;!"},
      {"top_plane", u"\U0010FFFF", 64, "&#x10FFFF;"},
      {"lone_surrogate", std::u16string{0xD800, u'a'}, 64, "&#xD800;a"},
      {"entity_needs_spare", u"\u00e9", 9, ""},
      {"entity_fits", u"\u00e9", 10, "&#x00E9;"},
      {"plain_stops", u"abc", 3, "a"},
      {"first_misfit_ends", u"a\u00e9b", 10, "a"},
  };
  for (const auto& c : cases) {
    char out[64];
    // The filler makes the comparison fail if no terminator is written.
    std::fill(std::begin(out), std::end(out), 'x');
    EXPECT_EQ(WStrToHtmlEntities(c.text.c_str(), out, c.size), c.want.size()) << c.name;
    EXPECT_EQ(std::string(out), c.want) << c.name;
  }
  // A null buffer of size 0 asks for the room needed: 1 for "a", 8 for the entity, 2 spare. Empty
  // text needs 0.
  EXPECT_EQ(WStrToHtmlEntities(u"a\u00e9", nullptr, 0), 1u + 8 + 2);
  EXPECT_EQ(WStrToHtmlEntities(u"", nullptr, 0), 0u);
}

}  // namespace
}  // namespace drelm::common
