// Base64 bounded forms: the room rule of the encoder and where the decoder stops or refuses.
#include "common/codecs/base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace drelm::common {
namespace {

TEST(Base64EncodeTest, NeedsRoomForEachGroupAndTerminator) {
  char out[16];
  EXPECT_EQ(Base64Encode(out, sizeof out, "abc", 3), 4u);
  EXPECT_STREQ(out, "YWJj");
  EXPECT_EQ(Base64Encode(out, sizeof out, "\0", 1), 4u);
  EXPECT_STREQ(out, "AA==");
  // Four characters need a size of five; a size of four is too small and leaves nothing.
  EXPECT_EQ(Base64Encode(out, 5, "abc", 3), 4u);
  EXPECT_EQ(Base64Encode(out, 4, "abc", 3), 0u);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(Base64Encode(out, 8, "abcd", 4), 0u);  // second group would not fit
  EXPECT_EQ(Base64Encode(out, sizeof out, nullptr, 3), 0u);
  EXPECT_EQ(Base64Encode(out, sizeof out, "abc", 0), 0u);
}

struct DecodeCase {
  const char* name;
  std::string text;
  ptrdiff_t result;
  std::string bytes;
};

TEST(Base64DecodeTest, StopsAndRefusesWhereItShould) {
  const DecodeCase cases[] = {
      {"plain", "YWJjZA==", 4, "abcd"},
      {"plus space prefix", "+ YWJj", 3, "abc"},
      {"prefix then carriage return", "+ \r\nYWJj", 0, ""},
      {"empty", "", 0, ""},
      {"first line only", "YWJj\r\nZGVm", 3, "abc"},
      {"stops after padding", "YQ==YWJj", 1, "a"},
      {"terminator inside length", std::string("YWJj\0ZGVm", 9), 3, "abc"},
      {"outside the alphabet", "YW!j", -1, ""},
      {"high byte", "YW\xC3\xA9", -1, ""},
      {"group cut short", "YWJjZA", -1, ""},
      {"padding first", "=WJj", -1, ""},
      {"padding then data", "YQ=j", -1, ""},
      {"bare line feed", "YWJj\nZGVm", -1, ""},
  };
  for (const auto& c : cases) {
    unsigned char out[32];
    memset(out, 0x55, sizeof out);
    const ptrdiff_t n = Base64Decode(out, sizeof out, c.text.data(), c.text.size());
    EXPECT_EQ(n, c.result) << c.name;
    if (n >= 0) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n)), c.bytes)
          << c.name;
      EXPECT_EQ(out[n], 0) << c.name << ": terminated";
    }
  }
}

TEST(Base64DecodeTest, TooSmallOutputFails) {
  unsigned char out[4];
  EXPECT_EQ(Base64Decode(out, 3, "YWJjZA==", 8), -1);
  EXPECT_EQ(Base64Decode(out, 4, "YWJjZA==", 8), 4);  // fits exactly, no room for the terminator
}

}  // namespace
}  // namespace drelm::common
