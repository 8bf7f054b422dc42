// The UTF-8 sequence checks against ICU's decoder: every 1-, 2- and 3-byte sequence, and the
// 4-byte sequences over the boundary values of each byte.
#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include "common/strings/strings.h"

namespace drelm::common {
namespace {

// IcuLegal - ICU decodes exactly these bytes as one code point.
bool IcuLegal(const unsigned char* s, int32_t length) {
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(s, i, length, c);
  return c >= 0 && i == length;
}

void Expect(const unsigned char* s, size_t length) {
  const bool want = IcuLegal(s, static_cast<int32_t>(length));
  ASSERT_EQ(IsLegalUtf8(s, length), want) << std::hex << int{s[0]} << " length " << length;
  // The sequence form takes the length from the lead byte; with exactly these bytes
  // available it agrees whenever the lead names this length.
  if (want) {
    ASSERT_TRUE(IsLegalUtf8Sequence(s, s + length));
  }
}

TEST(IsLegalUtf8Oracle, ShortSequencesExhaustively) {
  unsigned char s[3];
  for (unsigned a = 0; a < 256; ++a) {
    s[0] = static_cast<unsigned char>(a);
    Expect(s, 1);
    for (unsigned b = 0; b < 256; ++b) {
      s[1] = static_cast<unsigned char>(b);
      Expect(s, 2);
      for (unsigned c = 0; c < 256; ++c) {
        s[2] = static_cast<unsigned char>(c);
        Expect(s, 3);
      }
    }
  }
}

TEST(IsLegalUtf8Oracle, FourByteBoundaries) {
  const unsigned char edges[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  unsigned char s[4];
  for (unsigned a = 0xE0; a < 256; ++a) {
    s[0] = static_cast<unsigned char>(a);
    for (unsigned char b : edges) {
      for (unsigned char c : edges) {
        for (unsigned char d : edges) {
          s[1] = b;
          s[2] = c;
          s[3] = d;
          Expect(s, 4);
        }
      }
    }
  }
}

TEST(IsLegalUtf8Sequence, NeedsAllBytesTheLeadNames) {
  const unsigned char euro[] = {0xE2, 0x82, 0xAC};
  EXPECT_TRUE(IsLegalUtf8Sequence(euro, euro + 3));
  EXPECT_FALSE(IsLegalUtf8Sequence(euro, euro + 2));
  const unsigned char five[] = {0xF8, 0x88, 0x80, 0x80, 0x80};
  EXPECT_FALSE(IsLegalUtf8Sequence(five, five + 5));
  EXPECT_FALSE(IsLegalUtf8Sequence(euro, euro));
}

}  // namespace
}  // namespace drelm::common
