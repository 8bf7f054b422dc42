// Encoded words, Base64 and character sets over arbitrary bytes: header text decoded as the
// engine shows it, encoded words built from the bytes and decoded back (valid UTF-8 must come
// back unchanged), Base64 both ways at every output size around the exact one (nothing is
// written past the size given), and the bytes decoded and encoded in a charset named by the
// input's first line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/codecs/base64.h"
#include "common/codecs/encoded_word.h"
#include "engine/message/gmime_support.h"
#include "engine/mime/charset.h"
#include "fuzz/fuzz_support.h"
#include "platform/text/utf.h"

using namespace drelm;

using drelm::fuzz::Require;

namespace {

// PlainUtf8 - whether text is well-formed UTF-8 without control characters (which a header
// decoder may turn into blanks).
bool PlainUtf8(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return false;
  return platform::text::Utf16ToUtf8(platform::text::Utf8ToUtf16(text)) == text;
}

void EncodedWords(std::string_view bytes) {
  (void)engine::message::DecodeHeaderText(bytes);
  (void)common::NeedsEncodedWord(bytes);
  const size_t half = bytes.size() / 2;
  const std::string_view texts[] = {bytes.substr(0, half), bytes.substr(half)};
  const std::string built = common::BuildEncodedWord(texts, "utf-8");
  if (bytes.empty() || !PlainUtf8(bytes)) return;
  // Every word is at most 75 characters and the text comes back whole.
  size_t word = 0;
  for (char c : built) {
    word = (c == '\r' || c == '\n' || c == ' ') ? 0 : word + 1;
    Require(word <= 75);
  }
  Require(engine::message::DecodeHeaderText(built) == bytes);
}

void Base64(std::string_view bytes) {
  const std::string encoded = common::Base64EncodeToString(bytes);
  const std::optional<std::string> decoded = common::Base64DecodeToString(encoded);
  Require(decoded && *decoded == bytes);
  (void)common::Base64DecodeToString(bytes);
  // The bounded forms at sizes around the exact one, in buffers of exactly that size.
  for (size_t size : {encoded.size(), encoded.size() + 1, encoded.size() + 2}) {
    std::vector<char> out(size == 0 ? 1 : size);
    (void)common::Base64Encode(out.data(), size, bytes.data(), bytes.size());
  }
  for (size_t size : {bytes.size(), bytes.size() + 1, bytes.size() / 2}) {
    std::vector<char> out(size == 0 ? 1 : size);
    (void)common::Base64Decode(out.data(), size, bytes.data(), bytes.size());
  }
}

void Charsets(std::string_view bytes) {
  const size_t line = bytes.find('\n');
  if (line == std::string_view::npos || line > 40) return;
  const std::string_view charset = bytes.substr(0, line);
  const std::string_view text = bytes.substr(line + 1);
  (void)engine::mime::IsAscii(text);
  (void)engine::mime::IsKnownCharset(charset);
  (void)engine::mime::SameCharset(charset, "utf-8");
  if (const auto decoded = engine::mime::DecodeCharset(text, charset))
    (void)engine::mime::EncodeCharset(*decoded, charset);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  EncodedWords(bytes);
  Base64(bytes);
  Charsets(bytes);
  return 0;
}
