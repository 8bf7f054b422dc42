// strings_codec.h - number parsing, character classes, UTF-8 checks and HTML entities.
//
// These read text of the bounded helpers' kind (terminated, or with an explicit length) and
// never read past it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace drelm::common {

// StrToUInt64 - parse an unsigned 64-bit number: leading white space and one "+" skipped (a
// "-" ends the number), radix 0 picks 16 for "0x", 2 for "0b", 8 for another leading "0" and
// 10 otherwise; radix 16 and 2 skip their own prefix. Digits run 0-9, a-z/A-Z (10-35). On
// overflow errno is ERANGE and the result all ones, the digits still consumed. end, when given,
// points behind the last digit (at text when there was none). A radix outside 0 and 2-36 gives
// 0 and errno EINVAL.
uint64_t StrToUInt64(const char* text, const char** end, int radix);
uint64_t WStrToUInt64(const char16_t* text, const char16_t** end, int radix);

// WStrCharClass - 1 when the first n characters are all below 128, 2 when some are 128-255
// and none above 255 (the text fits 8 bits), 3 when any is above 255; 1 for n = 0. The scan
// stops early at a terminator.
int WStrCharClass(const char16_t* text, size_t n);

// WStrToCodePoints - n UTF-16 characters to code points in out (out_size entries, one kept for
// the terminating 0). Pairs are joined, unpaired surrogates passed on. Returns the number of
// code points plus 2, 0 for an empty text, -1 when the text ends with a high surrogate, -2 when
// the output is full.
int WStrToCodePoints(const char16_t* text, size_t n, uint32_t* out, size_t out_size);

// IsLegalUtf8 - whether exactly length bytes (1-4) form one well-formed UTF-8 sequence
// (RFC 3629).
bool IsLegalUtf8(const unsigned char* bytes, size_t length);

// IsLegalUtf8Sequence - whether the sequence at bytes, with the length its lead byte names, is
// well-formed and ends before end.
bool IsLegalUtf8Sequence(const unsigned char* bytes, const unsigned char* end);

// WStrToHtmlEntities - wide text to narrow HTML text: characters up to 126 are copied as one
// byte, every other character becomes "&#xXXXX;" with its code point in upper-case hex (at
// least four digits; a surrogate pair is one code point). Output stops at the first piece that
// does not fit with one character to spare and is always terminated. Returns the characters
// written; with no output, the size needed (characters produced plus 2, 0 for empty text).
size_t WStrToHtmlEntities(const char16_t* text, char* out, size_t out_size);

}  // namespace drelm::common
