// Encoded words decoded by Python's email.header: each word must decode as valid text on its
// own and the words together must give back the input.
#include "common/codecs/encoded_word.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testing/python_oracle.h"

namespace drelm::common {
namespace {

// Prints, per header (separated by NUL), "ok" and the hex of the joined text, or the error.
constexpr char kDecodeScript[] = R"(
import sys
from email.header import decode_header
for header in open(sys.argv[1], 'rb').read().decode('ascii').split('\0'):
    try:
        whole = b''
        for word in header.split('\r\n '):
            parts = decode_header(word)
            assert len(parts) == 1 and parts[0][1] is not None, repr(word)
            data, charset = parts[0]
            data.decode(charset, errors='strict')
            assert len(word) <= 75, 'long word ' + word
            whole += data
        print('ok', decode_header(header)[0][0].hex() == whole.hex() and whole.hex())
    except Exception as e:
        print('error', e)
)";

TEST(EncodedWordOracleTest, PythonDecodesEveryWordAndTheWhole) {
  std::string mixed;
  for (int i = 0; i < 12; ++i) mixed += "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC ";
  std::string emoji = "a";
  for (int i = 0; i < 25; ++i) emoji += "\xF0\x9F\x93\xA7 ";
  const std::vector<std::string> samples = {
      "Caf\xC3\xA9 au lait", std::string(100, 'x'), mixed, emoji,
      "Question? (yes) = _maybe_ \xE2\x82\xAC 100", std::string(200, '\xC3') + "",
  };
  std::string input;
  std::vector<std::string> expected;
  for (const auto& s : samples) {
    const std::vector<std::string_view> texts = {s};
    // An ill-formed sample (lone lead bytes) is encoded as ISO-8859-1, where every byte counts.
    const bool valid = s[0] != '\xC3';
    if (!input.empty()) input += '\0';
    input += BuildEncodedWord(texts, valid ? "UTF-8" : "ISO-8859-1");
    expected.push_back("ok " + testing::ToHex(s));
  }
  const auto python = testing::RunPython(kDecodeScript, input);
  ASSERT_EQ(python.status, 0) << python.output;
  std::string want;
  for (const auto& e : expected) want += e + "\n";
  EXPECT_EQ(python.output, want);
}

}  // namespace
}  // namespace drelm::common
