// In-place trimming, whitespace folding, case change and byte rewrites.
#include <gtest/gtest.h>

#include <string>

#include "common/strings/strings.h"
#include "platform/text/utf.h"

namespace drelm::common {
namespace {

using platform::text::W;

using NarrowOp = char* (*)(char*);
using WideOp = char16_t* (*)(char16_t*);

// Runs the in-place rewriters on small texts and checks what is left in the buffer. A row of this
// table carries the narrow and the wide function for one operation, and both are run on their own
// copy of the same input. The later tests cover skipping, narrowing, byte swapping and deleting,
// where the returned pointer or the untouched rest of the buffer matters too.
struct Case {
  const char* name;
  NarrowOp narrow;
  WideOp wide;
  std::string in;
  std::string want;
};

TEST(StrTrim, TableOfInPlaceRewrites) {
  // Collapsing drops the blanks at both ends, folding keeps one there: "\t a \r\n b  " becomes " a
  // b ". A vertical tab is not trimmed on the left, but collapsing treats it as a gap between
  // words.
  const Case cases[] = {
      {"left", StrTrimLeft, WStrTrimLeft, " \t\r\nab c ", "ab c "},
      {"left_keeps_vertical_tab", StrTrimLeft, WStrTrimLeft, "\vab", "\vab"},
      {"left_all_space", StrTrimLeft, WStrTrimLeft, " \t ", ""},
      {"right", StrTrimRight, WStrTrimRight, " ab c \r\n\t", " ab c"},
      {"both", StrTrim, WStrTrim, "\n a b \n", "a b"},
      {"both_empty", StrTrim, WStrTrim, "", ""},
      {"collapse", StrCollapseSpace, WStrCollapseSpace, "  a \t\r\n b  c  ", "a b c"},
      {"collapse_vtab_ends_word", StrCollapseSpace, WStrCollapseSpace, "a\vb\f c", "a b c"},
      {"collapse_only_space", StrCollapseSpace, WStrCollapseSpace, " \t\n ", ""},
      {"fold", StrFoldSpace, WStrFoldSpace, "\t a \r\n b  ", " a b "},
      {"fold_none", StrFoldSpace, WStrFoldSpace, "ab", "ab"},
      {"upper", StrToUpper, WStrToUpper, "abz AZ 09 {}", "ABZ AZ 09 {}"},
      {"lower", StrToLower, WStrToLower, "ABZ az @[", "abz az @["},
  };
  for (const auto& c : cases) {
    // The operation writes through the pointer, so it gets a copy and the row's input stays intact
    // for the wide run.
    std::string narrow = c.in;
    // Reading the returned pointer up to its terminator shows the shortened text; the std::string
    // itself keeps its old size.
    EXPECT_EQ(std::string(c.narrow(narrow.data())), c.want) << c.name;
    std::u16string wide = W(c.in);
    EXPECT_EQ(std::u16string(c.wide(wide.data())), W(c.want)) << c.name;
  }
  EXPECT_EQ(StrTrim(nullptr), nullptr);
  EXPECT_EQ(WStrCollapseSpace(nullptr), nullptr);
}

TEST(StrTrim, CaseChangeLeavesNonAsciiAlone) {
  std::u16string wide = u"\u00e9a\u00c9";
  EXPECT_EQ(std::u16string(WStrToUpper(wide.data())), u"\u00e9A\u00c9");
  std::string narrow = "\xC3\xA9z";
  EXPECT_EQ(std::string(StrToUpper(narrow.data())), "\xC3\xA9Z");
}

TEST(StrSkipSpace, FirstNonWhitespace) {
  const char* text = " \t\r\nx y";
  EXPECT_EQ(StrSkipSpace(text), text + 4);
  // The string_view makes this compare contents, since two empty literals need not share an
  // address.
  EXPECT_EQ(StrSkipSpace(""), std::string_view(""));
  EXPECT_EQ(StrSkipSpace(static_cast<const char*>(nullptr)), nullptr);
  const char16_t* wide = u"\v x";
  EXPECT_EQ(WStrSkipSpace(wide), wide);
}

TEST(WStrToNarrowInPlace, DropsCharactersAbove255) {
  char16_t text[] = u"a\u00e9\u4e2d\U0001F600z";
  // U+4E2D and both halves of the surrogate pair are above 255 and vanish, while U+00E9 becomes
  // the single byte E9.
  EXPECT_STREQ(WStrToNarrowInPlace(text), "a\xE9z");
  EXPECT_EQ(WStrToNarrowInPlace(nullptr), nullptr);
}

TEST(WStrSwapBytes, SwapsEachCharacter) {
  char16_t text[] = {0x1234, 0x00FF, 0xABCD, 0};
  WStrSwapBytesN(text, 2);
  EXPECT_EQ(text[0], 0x3412);
  EXPECT_EQ(text[1], 0xFF00);
  EXPECT_EQ(text[2], 0xABCD);
  // This form runs up to the zero character, so the first two return to their old values and the
  // third is swapped for the first time.
  WStrSwapBytes(text);
  EXPECT_EQ(text[0], 0x1234);
  EXPECT_EQ(text[2], 0xCDAB);
}

TEST(StrDelete, RemovesClippedRange) {
  struct DeleteCase {
    const char* name;
    size_t pos, n;
    std::string want;
  };
  // The count is clipped to what is left: from position 4 a count of 100 removes just "ef". A
  // position at or past the end removes nothing.
  const DeleteCase cases[] = {
      {"middle", 1, 2, "adef"},
      {"clipped_at_end", 4, 100, "abcd"},
      {"at_end", 6, 1, "abcdef"},
      {"past_end", 9, 1, "abcdef"},
      {"zero", 2, 0, "abcdef"},
  };
  for (const auto& c : cases) {
    std::string text = "abcdef";
    EXPECT_EQ(std::string(StrDelete(text.data(), c.pos, c.n)), c.want) << c.name;
  }
}

}  // namespace
}  // namespace drelm::common
