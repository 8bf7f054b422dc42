// encoded_word.cpp - Q encoding with folding between whole characters.
#include "common/codecs/encoded_word.h"

#include <cstddef>

namespace drelm::common {
namespace {

// A word may not exceed 75 characters (RFC 2047, section 2); a word is also closed once it
// holds 69 characters, which keeps folded header lines short. Words are joined by a fold,
// CRLF and a space: a line that began with "=?" would start a new header field.
constexpr size_t kMaxWord = 75;
constexpr size_t kSoftWord = 69;

// IsUtf8Charset - whether the charset name is UTF-8, whose characters must not be split.
bool IsUtf8Charset(std::string_view cs) noexcept {
  std::string lower;
  for (char c : cs) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "utf-8" || lower == "utf8";
}

// Utf8UnitLength - bytes of the well-formed UTF-8 character at the start of s (RFC 3629), or 1
// for a byte that does not start one.
size_t Utf8UnitLength(std::string_view s) noexcept {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  if (s.size() < n || b(1) < lo || b(1) > hi) return 1;
  for (size_t i = 2; i < n; ++i)
    if (b(i) < 0x80 || b(i) > 0xBF) return 1;
  return n;
}

// IsQLiteral - bytes copied as they are; everything else is "_" (space) or "=XX".
bool IsQLiteral(unsigned char c) noexcept {
  return c > ' ' && c <= '~' && c != '(' && c != ')' && c != '=' && c != '?' && c != '_';
}

// EncodedLength - characters that one byte takes in Q encoding.
size_t EncodedLength(unsigned char c) noexcept { return c == ' ' || IsQLiteral(c) ? 1 : 3; }

// EncodeWords - runs the folding once; Sink receives the pieces (counted, then written).
template <typename Sink>
void EncodeWords(std::span<const std::string_view> texts, std::string_view charset, Sink&& put) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const bool utf8 = IsUtf8Charset(charset);
  const size_t opening = 2 + charset.size() + 3;  // "=?" charset "?Q?"
  const auto open = [&] {
    put("=?");
    put(charset);
    put("?Q?");
  };
  open();
  size_t line = opening;
  bool word_has_text = false;
  for (std::string_view text : texts) {
    for (size_t i = 0; i < text.size();) {
      const size_t unit = utf8 ? Utf8UnitLength(text.substr(i)) : 1;
      size_t width = 0;
      for (size_t k = 0; k < unit; ++k)
        width += EncodedLength(static_cast<unsigned char>(text[i + k]));
      if (word_has_text && (line >= kSoftWord || line + width + 2 > kMaxWord)) {
        put("?=\r\n ");
        open();
        line = opening;
      }
      for (size_t k = 0; k < unit; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if (c == ' ') {
          put("_");
        } else if (IsQLiteral(c)) {
          put(std::string_view(&text[i + k], 1));
        } else {
          const char hex[3] = {'=', kHex[c >> 4], kHex[c & 0x0F]};
          put(std::string_view(hex, 3));
        }
      }
      line += width;
      word_has_text = true;
      i += unit;
    }
  }
  put("?=");
}

}  // namespace

// NeedsEncodedWord - see the header.
int NeedsEncodedWord(std::string_view text) noexcept {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < '!' || c > '~') return 1;
  }
  if (text.starts_with("=?")) return text.ends_with("?=") ? 1 : 0;
  return 0;
}

// BuildEncodedWord - measures, then writes into a string of exactly that size.
std::string BuildEncodedWord(std::span<const std::string_view> texts, std::string_view charset) {
  size_t size = 0;
  EncodeWords(texts, charset, [&](std::string_view piece) { size += piece.size(); });
  std::string out;
  out.reserve(size);
  EncodeWords(texts, charset, [&](std::string_view piece) { out.append(piece); });
  return out;
}

}  // namespace drelm::common
