// strings_codec.cpp - number parsing, character classes, code points, UTF-8 checks and the
// HTML entity writer.
#include "common/strings/strings_codec.h"

#include <cerrno>
#include <cstdio>
#include <limits>

#include "common/strings/strings_detail.h"

namespace drelm::common {
namespace {

// DigitValue - the value of c as a digit (0-9, then a-z / A-Z as 10-35); 99 for none.
template <class Char>
unsigned DigitValue(Char c) {
  if (c >= Char('0') && c <= Char('9')) return static_cast<unsigned>(c - Char('0'));
  if (c >= Char('a') && c <= Char('z')) return static_cast<unsigned>(c - Char('a')) + 10;
  if (c >= Char('A') && c <= Char('Z')) return static_cast<unsigned>(c - Char('A')) + 10;
  // 99 lies above the largest base, 36, so the digit loop stops at such a character, the
  // terminator included.
  return 99;
}

// p[1] is read only once p[0] is '0', so the test never passes a terminator. lower must be a
// lower-case ASCII letter, since subtracting 32 gives its capital.
template <class Char>
bool HasPrefix(const Char* p, char lower) {
  return p[0] == Char('0') && (p[1] == Char(lower) || p[1] == Char(lower - 32));
}

template <class Char>
uint64_t ToUInt64(const Char* text, const Char** end, int radix) {
  // Set before any check, so every return that consumes nothing leaves end at text. errno is
  // written only on failure; a caller who tests it must clear it first.
  if (end != nullptr) *end = text;
  if (text == nullptr) return 0;
  if (radix < 0 || radix == 1 || radix > 36) {
    errno = EINVAL;
    return 0;
  }
  const Char* p = text;
  while (detail::IsCSpace(*p)) ++p;
  if (*p == Char('+')) ++p;
  unsigned base = static_cast<unsigned>(radix);
  // A prefix is taken only when a digit of its radix follows, so "0x" alone reads as 0.
  if ((radix == 0 || radix == 16) && HasPrefix(p, 'x') && DigitValue(p[2]) < 16) {
    p += 2;
    base = 16;
  } else if ((radix == 0 || radix == 2) && HasPrefix(p, 'b') && DigitValue(p[2]) < 2) {
    p += 2;
    base = 2;
  } else if (radix == 0) {
    // The leading '0' is not skipped but counts as an octal digit, so "0" still has a digit to
    // consume. "09" gives 0 with end at the '9'.
    base = *p == Char('0') ? 8 : 10;
  }
  uint64_t value = 0;
  bool overflow = false;
  const Char* digits = p;
  for (unsigned d; (d = DigitValue(*p)) < base; ++p) {
    // Tests value * base + d against the maximum without computing it. In base 10, with value
    // 1844674407370955161, d = 5 just fits and d = 6 sets the flag. The loop then runs on, its
    // wrapped value unused, so that end passes all the digits.
    if (value > (std::numeric_limits<uint64_t>::max() - d) / base) overflow = true;
    value = value * base + d;
  }
  // Without a digit, end stays at text itself, not behind the skipped white space or "+".
  if (p == digits) return 0;
  if (end != nullptr) *end = p;
  if (overflow) {
    errno = ERANGE;
    return std::numeric_limits<uint64_t>::max();
  }
  return value;
}

// In UTF-16 a high surrogate comes first and a low one second; each carries ten bits of the code
// point less 0x10000.
bool IsHigh(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// SequenceLength - the length a UTF-8 lead byte names (the usual trailing-byte table); 0 for a
// byte that cannot lead.
size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  // 0x80-0xBF are continuation bytes. C0, C1 and F5-F7 still get a length below; IsLegalUtf8
  // refuses them.
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  return 0;
}

}  // namespace

uint64_t StrToUInt64(const char* text, const char** end, int radix) {
  return ToUInt64(text, end, radix);
}

uint64_t WStrToUInt64(const char16_t* text, const char16_t** end, int radix) {
  return ToUInt64(text, end, radix);
}

int WStrCharClass(const char16_t* text, size_t n) {
  if (text == nullptr) return 1;
  int cls = 1;
  for (size_t i = 0; i < n && text[i] != 0; ++i) {
    // One such character settles the answer, while a class of 2 must scan on because a later
    // character may still raise it.
    if (text[i] > 0xFF) return 3;
    if (text[i] >= 0x80) cls = 2;
  }
  return cls;
}

int WStrToCodePoints(const char16_t* text, size_t n, uint32_t* out, size_t out_size) {
  if (text == nullptr || n == 0) return 0;
  if (out == nullptr) return -2;
  size_t k = 0;
  // Only n bounds this loop: a 0 inside the text is converted like any other character.
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = text[i];
    if (IsHigh(c)) {
      if (i + 1 == n) return -1;
      if (IsLow(text[i + 1])) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra ++i steps over the
        // low half.
        c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
        ++i;
      }
    }
    // Keeps one entry for the closing 0: with out_size 3, two code points fit and a third returns
    // -2. Neither error return terminates out.
    if (k + 1 >= out_size) return -2;
    out[k++] = c;
  }
  out[k] = 0;
  return k > static_cast<size_t>(std::numeric_limits<int>::max() - 2) ? -2
                                                                       : static_cast<int>(k) + 2;
}

bool IsLegalUtf8(const unsigned char* bytes, size_t length) {
  if (bytes == nullptr || length == 0 || length != SequenceLength(bytes[0])) return false;
  const unsigned lead = bytes[0];
  // C0 and C1 could only begin overlong forms of characters below 0x80.
  if (lead >= 0x80 && lead < 0xC2) return false;
  if (lead > 0xF4) return false;
  if (length >= 2) {
    // Four leads narrow the range of the second byte. E0 and F0 raise its lower limit to shut out
    // overlong forms; ED lowers the upper one to shut out surrogates (ED A0 80 would be D800), and
    // F4 to stay within 10FFFF.
    unsigned lo = 0x80, hi = 0xBF;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
    if (bytes[1] < lo || bytes[1] > hi) return false;
  }
  for (size_t i = 2; i < length; ++i) {
    if (bytes[i] < 0x80 || bytes[i] > 0xBF) return false;
  }
  return true;
}

bool IsLegalUtf8Sequence(const unsigned char* bytes, const unsigned char* end) {
  if (bytes == nullptr || end == nullptr || end <= bytes) return false;
  const size_t length = SequenceLength(bytes[0]);
  // This must come before IsLegalUtf8, which reads length bytes without knowing end. A sequence
  // may finish exactly at end.
  if (length == 0 || length > static_cast<size_t>(end - bytes)) return false;
  return IsLegalUtf8(bytes, length);
}

size_t WStrToHtmlEntities(const char16_t* text, char* out, size_t out_size) {
  if (text == nullptr || text[0] == 0) {
    if (out != nullptr && out_size > 0) out[0] = 0;
    return 0;
  }
  size_t pos = 0;
  for (size_t i = 0; text[i] != 0; ++i) {
    uint32_t c = text[i];
    if (IsHigh(c) && IsLow(text[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    }
    char piece[16];
    size_t len = 1;
    if (c > 126) {
      // The longest piece, "&#x10FFFF;", has 10 characters, so piece cannot be cut short.
      len = static_cast<size_t>(std::snprintf(piece, sizeof piece, "&#x%04X;", c));
    } else {
      piece[0] = static_cast<char>(c);
    }
    if (out != nullptr) {
      // A piece is written only while it and the terminator fit with one character to spare.
      if (pos + len + 1 >= out_size) break;
      for (size_t j = 0; j < len; ++j) out[pos + j] = piece[j];
    }
    pos += len;
  }
  // The 2 covers the terminator and the spare character the loop above insists on. An "a" and
  // U+00E9 make 1 + 8 characters, and 11 is the smallest out_size that takes both.
  if (out == nullptr) return pos + 2;
  if (out_size > 0) out[pos] = 0;
  return pos;
}

}  // namespace drelm::common
