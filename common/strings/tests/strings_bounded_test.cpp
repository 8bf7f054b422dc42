// Bounded copy, append and move: results always terminated, cut short silently, never written
// past the size, and null or zero-size arguments answered without a write.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/strings/strings.h"

namespace drelm::common {
namespace {

// None of the texts in these tests contains '#', so a changed guard character shows up.
constexpr char16_t kFill = u'#';

// Buffer - a wide buffer filled with '#' and starting with some text, with a guard behind size.
struct Buffer {
  char16_t data[32];
  // text may hold at most 31 characters, as its terminator must also fit in data.
  explicit Buffer(const std::u16string& text) {
    std::fill(std::begin(data), std::end(data), kFill);
    std::copy(text.begin(), text.end(), data);
    data[text.size()] = 0;
  }
  // Stops at the first terminator; what lies behind it can be checked only through data.
  std::u16string str() const { return data; }
};

// SizedCase - a copy or move of u"abcdef" with a size and a count.
struct SizedCase {
  const char* name;
  // size is the room in the destination, terminator included; n limits what is taken from the
  // source.
  size_t size;
  size_t n;
  std::u16string want;
};

TEST(StrCopy, CutsToSizeAndTerminates) {
  const SizedCase cases[] = {
      {"fits", 10, kNoCount, u"abcdef"},
      {"six_into_four", 4, kNoCount, u"abc"},
      {"size_one", 1, kNoCount, u""},
      {"n_limits", 10, 2, u"ab"},
      {"n_zero", 10, 0, u""},
      {"n_past_source", 10, 50, u"abcdef"},
  };
  for (const auto& c : cases) {
    // Twelve z's reach past the largest size in the table, 10, so the character at index size is a
    // 'z' in every row.
    Buffer b(u"zzzzzzzzzzzz");
    EXPECT_EQ(WStrCopyN(b.data, c.size, u"abcdef", c.n), b.data) << c.name;
    EXPECT_EQ(b.str(), c.want) << c.name;
    EXPECT_EQ(b.data[c.size], u'z') << c.name << ": wrote past size";
  }
  char narrow[4];
  EXPECT_STREQ(StrCopy(narrow, sizeof narrow, "abcdef"), "abc");
}

// The return value is null in each call, and the final check shows that the buffer kept its text
// throughout.
TEST(StrCopy, NullOrZeroSizeWritesNothing) {
  Buffer b(u"keep");
  EXPECT_EQ(WStrCopy(b.data, 0, u"x"), nullptr);
  EXPECT_EQ(WStrCopy(b.data, 8, nullptr), nullptr);
  EXPECT_EQ(WStrCopy(nullptr, 8, u"x"), nullptr);
  EXPECT_EQ(WStrAppend(b.data, 0, u"x"), nullptr);
  EXPECT_EQ(WStrMove(b.data, 0, u"x", 1), nullptr);
  EXPECT_EQ(b.str(), u"keep");
}

TEST(StrAppend, AppendsWithinRoom) {
  struct Case {
    const char* name;
    std::u16string start;
    size_t size;
    const char16_t* src;
    size_t n;
    // An empty source or n = 0 gives null although the destination is valid, while a full buffer
    // returns normally. WStrCopyN differs: with n = 0 it returns the buffer, emptied.
    bool null_result;
    std::u16string want;
  };
  const Case cases[] = {
      {"full_buffer_unchanged", u"abc", 4, u"xyz", kNoCount, false, u"abc"},
      {"one_place_left", u"ab", 4, u"xyz", kNoCount, false, u"abx"},
      {"fits", u"ab", 10, u"xyz", kNoCount, false, u"abxyz"},
      {"n_limits", u"ab", 10, u"xyz", 1, false, u"abx"},
      {"empty_source_gives_null", u"ab", 10, u"", kNoCount, true, u"ab"},
      {"n_zero_gives_null", u"ab", 10, u"xyz", 0, true, u"ab"},
      {"into_empty", u"", 3, u"xyz", kNoCount, false, u"xy"},
  };
  for (const auto& c : cases) {
    Buffer b(c.start);
    // Read before the call. Each start text is shorter than its size, so this is a '#' behind the
    // usable room.
    const char16_t guard = b.data[c.size];
    // Rows without a count go through WStrAppend, so one table covers both entry points.
    char16_t* r = c.n == kNoCount ? WStrAppend(b.data, c.size, c.src)
                                  : WStrAppendN(b.data, c.size, c.src, c.n);
    EXPECT_EQ(r == nullptr, c.null_result) << c.name;
    EXPECT_EQ(b.str(), c.want) << c.name;
    EXPECT_EQ(b.data[c.size], guard) << c.name << ": wrote past size";
  }
  char narrow[8] = "ab";
  // Two characters are there already, so five more and the terminator fill the eight bytes.
  EXPECT_STREQ(StrAppend(narrow, sizeof narrow, "cdefghij"), "abcdefg");
}

TEST(StrAppend, UnterminatedDestinationIsNeitherReadNorWrittenPastSize) {
  char16_t dst[6] = {u'a', u'b', u'c', u'd', 0, kFill};  // size 4: no terminator in the first 3
  EXPECT_EQ(WStrAppend(dst, 4, u"x"), dst);
  // The terminator at index 4, outside the stated size, lets the test read dst as a string. narrow
  // has none at all and is compared by length.
  EXPECT_EQ(std::u16string(dst), u"abcd");
  char narrow[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(StrAppend(narrow, 4, "x"), narrow);
  EXPECT_EQ(std::string(narrow, 4), "abcd");
}

// Size 4 holds three characters and the terminator: 'c' takes the last free place, and 'd' is
// refused with the text left as it was.
TEST(WStrAppendChar, AppendsOnlyWhenTerminatorFits) {
  Buffer b(u"ab");
  EXPECT_EQ(WStrAppendChar(b.data, u'c', 4), b.data);
  EXPECT_EQ(b.str(), u"abc");
  EXPECT_EQ(WStrAppendChar(b.data, u'd', 4), nullptr);
  EXPECT_EQ(b.str(), u"abc");
}

TEST(StrMove, OverlapAllowedAndLastCopiedBecomesTerminator) {
  char text[16] = "  hello";
  EXPECT_EQ(StrMoveAll(text, sizeof text, text + 2), text);
  EXPECT_STREQ(text, "hello");
  char shift[16] = "abcdef";
  // Seven characters, terminator included, move two places up within the same array. Copying from
  // the front would overwrite 'c' before it was read.
  StrMove(shift + 2, 14, shift, 7);  // forward overlap
  EXPECT_STREQ(shift, "ababcdef");
  // n counts the terminator as well, so 7 moves all of "abcdef". With 3, the third character gives
  // way to the terminator and "ab" remains.
  const SizedCase cases[] = {
      {"whole_with_terminator", 10, 7, u"abcdef"},
      {"n_cuts", 10, 3, u"ab"},
      {"size_cuts", 3, 7, u"ab"},
      {"nothing", 10, 0, u""},
  };
  for (const auto& c : cases) {
    Buffer b(u"zzzzzzzzzz");
    EXPECT_EQ(WStrMove(b.data, c.size, u"abcdef", c.n), b.data) << c.name;
    EXPECT_EQ(b.str(), c.want) << c.name;
  }
}

TEST(StrCTime, DateTextOfTheLocalTime) {
  // Fixes the zone before any conversion, so the expected texts do not depend on the machine's
  // local time.
  setenv("TZ", "UTC", 1);
  tzset();
  // Exactly enough: 24 characters, the line feed and the terminator. The same call with 25 fails
  // below and leaves an empty string.
  char narrow[26];
  // The day is padded with a zero, where the C library's ctime would pad it with a space.
  EXPECT_STREQ(StrCTime(0, narrow, sizeof narrow), "Thu Jan 01 00:00:00 1970\n");
  char16_t wide[30];
  EXPECT_EQ(std::u16string(WStrCTime(1700000000, wide, 30)), u"Tue Nov 14 22:13:20 2023\n");
  EXPECT_EQ(StrCTime(0, narrow, 25), nullptr);
  EXPECT_STREQ(narrow, "");
  // A negative time is refused, and the buffer is emptied so that the previous date does not
  // remain.
  EXPECT_EQ(WStrCTime(-1, wide, 30), nullptr);
  EXPECT_EQ(wide[0], 0);
  WStrCTimeBounded(wide, 26, 0);
  // The date takes indexes 0 to 24, which puts the terminator in the last of the 26 places.
  EXPECT_EQ(wide[25], 0);
}

TEST(StrErrnoText, LibraryMessageCutToBuffer) {
  char narrow[64];
  EXPECT_STREQ(StrErrnoText(narrow, sizeof narrow, ENOENT), "No such file or directory");
  // Six bytes hold five characters and the terminator; a cut message still counts as success.
  EXPECT_STREQ(StrErrnoText(narrow, 6, ENOENT), "No su");
  char16_t wide[64];
  EXPECT_EQ(std::u16string(WStrErrnoText(wide, 64, EACCES)), u"Permission denied");
  EXPECT_EQ(StrErrnoText(narrow, 0, ENOENT), nullptr);
}

}  // namespace
}  // namespace drelm::common
