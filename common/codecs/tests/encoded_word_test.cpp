// Encoded words: what needs one, and the folding rules of the builder.
#include "common/codecs/encoded_word.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace drelm::common {
namespace {

TEST(NeedsEncodedWordTest, Table) {
  const struct {
    const char* text;
    int expected;
  } cases[] = {
      {"Hello", 0},           {"Hello World", 1},        {"caf\xC3\xA9", 1},
      {"tab\there", 1},       {"=?UTF-8?Q?x?=", 1},      {"=?UTF-8?Q?x", 0},
      {"", 0},                {"a=?b?=", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(NeedsEncodedWord(c.text), c.expected) << c.text;
}

// Words - the encoded words of a header text, split at its folds.
std::vector<std::string> Words(const std::string& header) {
  std::vector<std::string> words;
  size_t start = 0;
  for (;;) {
    const size_t fold = header.find("\r\n ", start);
    words.push_back(header.substr(start, fold - start));
    if (fold == std::string::npos) return words;
    start = fold + 3;
  }
}

TEST(BuildEncodedWordTest, EncodesBytesAndJoinsTexts) {
  const std::vector<std::string_view> texts = {"a b", "(=?_)", "\xE9\x01"};
  EXPECT_EQ(BuildEncodedWord(texts, "ISO-8859-1"), "=?ISO-8859-1?Q?a_b=28=3D=3F=5F=29=E9=01?=");
}

TEST(BuildEncodedWordTest, HundredLettersMakeTwoFoldedWords) {
  const std::string letters(100, 'x');
  const std::vector<std::string_view> texts = {letters};
  const std::string header = BuildEncodedWord(texts, "UTF-8");
  const auto words = Words(header);
  ASSERT_EQ(words.size(), 2u) << header;
  EXPECT_NE(header.find("?=\r\n =?UTF-8?Q?"), std::string::npos);
  for (const auto& w : words) EXPECT_LE(w.size(), 75u) << w;
}

TEST(BuildEncodedWordTest, NeverSplitsAUtf8Character) {
  // Four-byte characters (12 encoded characters each) after an odd number of letters: a
  // byte-wise fold would cut a character at the end of every word.
  std::string text = "abc";
  for (int i = 0; i < 30; ++i) text += "\xF0\x9F\x98\x80";
  const std::vector<std::string_view> texts = {text};
  for (const auto& w : Words(BuildEncodedWord(texts, "utf-8"))) {
    EXPECT_LE(w.size(), 75u) << w;
    ASSERT_TRUE(w.starts_with("=?utf-8?Q?") && w.ends_with("?=")) << w;
    // Every word's payload is whole characters: it never begins with a continuation byte.
    const std::string payload = w.substr(10, w.size() - 12);
    EXPECT_FALSE(payload.starts_with("=98") || payload.starts_with("=9F") ||
                 payload.starts_with("=80"))
        << w;
  }
}

}  // namespace
}  // namespace drelm::common
