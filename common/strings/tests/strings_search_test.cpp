// Searching and comparing: case-insensitive and loose search, character search without a
// length cap, comparisons, and the wildcard match.
#include <gtest/gtest.h>

#include <string>

#include "common/strings/strings.h"
#include "platform/text/utf.h"

namespace drelm::common {
namespace {

using platform::text::W;

// Offset - where a search landed in text, -1 for null.
template <class Char>
ptrdiff_t Offset(const Char* text, const Char* hit) {
  // Null is tested before the subtraction. -1 cannot be mistaken for a hit, since a hit lies at or
  // behind the start of the text.
  return hit == nullptr ? -1 : hit - text;
}

struct FindCase {
  const char* name;
  std::string text;
  std::string pattern;
  ptrdiff_t exact;  // StrFindNoCase
  // Whitespace is ignored on both sides here, so "{message\r\n body}" is found at 2. The hit is
  // the first matching character: "  cd" in "ab cd" gives 3, the "c", and not the blank before it.
  ptrdiff_t loose;  // StrFindNoCaseLoose
};

TEST(StrFindNoCase, ExactAndLooseSearch) {
  // In "aab" the attempt at offset 0 fails on the second "a", and the search has to start again at
  // 1 instead of skipping what it had already compared. A pattern of blanks only finds nothing,
  // the same as an empty one.
  const FindCase cases[] = {
      {"plain", "Dear {Message Body} end", "{MESSAGE BODY}", 5, 5},
      {"line_break_inside", "x {message\r\n body}", "{MESSAGE BODY}", -1, 2},
      {"no_space_in_text", "x{messagebody}", "{MESSAGE BODY}", -1, 1},
      {"pattern_leading_space", "ab cd", "  cd", -1, 3},
      {"retry_after_partial", "aab", "ab", 1, 1},
      {"partial_at_end", "xxab", "abc", -1, -1},
      {"absent", "hello", "xyz", -1, -1},
      {"only_spaces", "a b c", "   ", -1, -1},
      {"empty_pattern", "abc", "", -1, -1},
      {"empty_text", "", "a", -1, -1},
      {"case_folds_ascii_only", "\xC3\x89T\xC3\xA9", "\xC3\xA9t", -1, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Offset(c.text.c_str(), StrFindNoCase(c.text.c_str(), c.pattern.c_str())), c.exact)
        << c.name;
    EXPECT_EQ(Offset(c.text.c_str(), StrFindNoCaseLoose(c.text.c_str(), c.pattern.c_str())),
              c.loose)
        << c.name;
    // One expected offset serves both widths because the rows that expect a hit are plain ASCII,
    // where a byte and a char16_t hold one character each.
    const std::u16string wt = W(c.text), wp = W(c.pattern);
    EXPECT_EQ(Offset(wt.c_str(), WStrFindNoCaseLoose(wt.c_str(), wp.c_str())), c.loose)
        << c.name;
  }
  EXPECT_EQ(StrFindNoCase(static_cast<const char*>(nullptr), "a"), nullptr);
  EXPECT_EQ(WStrFindNoCaseLoose(u"a", nullptr), nullptr);
}

TEST(StrFindChar, IndexWithoutLengthCap) {
  EXPECT_EQ(StrFindChar("abcabc", 'c'), 2);
  EXPECT_EQ(StrFindChar("abc", 'z'), -1);
  EXPECT_EQ(StrFindChar("", 'a'), -1);
  EXPECT_EQ(StrFindChar(nullptr, 'a'), -1);
  // Texts longer than 32,768 characters are searched to the end.
  std::u16string long_text(40000, u'a');
  // Index 39000 lies above 32767, the largest signed 16-bit value, so a search that stopped or
  // wrapped there would fail.
  long_text[39000] = u'b';
  EXPECT_EQ(WStrFindChar(long_text.c_str(), u'b'), 39000);
  std::string narrow(40000, 'a');
  EXPECT_EQ(StrFindChar(narrow.c_str(), 'b'), -1);
}

TEST(WStrChr, FindsCharacterOrTerminator) {
  const char16_t* text = u"abc";
  EXPECT_EQ(WStrChr(text, u'b'), text + 1);
  // Searching for 0 finds the terminator, so the result is the end of the text and not null.
  EXPECT_EQ(WStrChr(text, 0), text + 3);
  EXPECT_EQ(WStrChr(text, u'z'), nullptr);
  EXPECT_EQ(WStrChr(static_cast<const char16_t*>(nullptr), u'a'), nullptr);
  EXPECT_EQ(WStrLen(text), 3u);
  EXPECT_EQ(WStrLen(nullptr), 0u);
}

TEST(WStrCmp, DifferenceOfFirstDifferingCharacters) {
  struct Case {
    const char* name;
    const char16_t* a;
    const char16_t* b;
    // kNoCount selects the functions without a length; any other value, 0 included, goes to the
    // counted ones.
    size_t n;
    // The value itself is checked, not just its sign: "abc" against "aBc" gives 'b' - 'B' = 32,
    // and a text that ends first counts as 0, hence -'c'. A null argument compares as 0.
    int exact;
    // "[" and "{" lie 32 apart like a letter and its capital, yet must not be folded together.
    int no_case;
  };
  const Case cases[] = {
      {"equal", u"abc", u"abc", kNoCount, 0, 0},
      {"case", u"abc", u"aBc", kNoCount, 'b' - 'B', 0},
      {"prefix", u"ab", u"abc", kNoCount, -'c', -'c'},
      {"n_stops", u"abX", u"abY", 2, 0, 0},
      {"n_zero", u"a", u"b", 0, 0, 0},
      {"wide_chars", u"\u00e9", u"e", kNoCount, 0xE9 - 'e', 0xE9 - 'e'},
      {"fold_after_z", u"[", u"{", kNoCount, '[' - '{', '[' - '{'},
      {"null", nullptr, u"a", kNoCount, 0, 0},
  };
  for (const auto& c : cases) {
    if (c.n == kNoCount) {
      EXPECT_EQ(WStrCmp(c.a, c.b), c.exact) << c.name;
      EXPECT_EQ(WStrCmpNoCase(c.a, c.b), c.no_case) << c.name;
    } else {
      EXPECT_EQ(WStrNCmp(c.a, c.b, c.n), c.exact) << c.name;
      EXPECT_EQ(WStrNCmpNoCase(c.a, c.b, c.n), c.no_case) << c.name;
    }
  }
}

TEST(StrMatchWildcard, StarAndQuestionMark) {
  struct Case {
    const char* pattern;
    const char* text;
    int want;
  };
  // A star may stand for nothing, so "ab*" takes "ab". Without a star the whole text has to match:
  // "abc" and "ab" fail in both directions.
  const Case cases[] = {
      {"abc", "abc", 1},
      {"abc", "abd", 0},
      {"a?c", "abc", 1},
      {"*", "anything", 1},
      {"*.txt", "notes.txt", 1},
      {"*.txt", "a.b.txt", 1},   // "*." binds to the last dot
      {"*.txt", "readme", 0},    // the anchor is missing
      {"*@example.com", "bob", 0},
      {"*@example.com", "bob@example.com", 1},
      {"*@example.com", "bob@other.com", 0},
      {"*.*", "readme", 1},      // every name, with or without a dot
      {"*.*", "a.b", 1},
      {"ab*", "ab", 1},
      {"ab*", "abcd", 1},
      {"abc", "ab", 0},
      {"ab", "abc", 0},
      {"Abc", "abc", 0},         // case-sensitive
      {"x", "", 1},              // an empty text matches everything
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StrMatchWildcard(c.pattern, c.text), c.want) << c.pattern << " ~ " << c.text;
  }
  // Null on either side is no match, whereas an empty text matches.
  EXPECT_EQ(StrMatchWildcard(nullptr, "a"), 0);
  EXPECT_EQ(StrMatchWildcard("a", nullptr), 0);
}

}  // namespace
}  // namespace drelm::common
