// utf.h - conversions between narrow (UTF-8) and wide (UTF-16) text.
//
// "Wide" text is UTF-16 in char16_t. "Narrow" text is UTF-8. Conversions never fail and never
// read past their input: ill-formed input is repaired with U+FFFD (one per maximal ill-formed
// subsequence, as Unicode recommends) and the repair is counted, so a caller that cares can tell.
// The "ANSI" conversions stand in for the Windows ANSI code page: valid UTF-8 is taken as
// UTF-8, and each byte that is not part of a valid UTF-8 sequence is read as windows-1252.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace drelm::platform::text {

// Utf8ToUtf16 - decode UTF-8; ill-formed bytes become U+FFFD. repairs, when given, receives
// the number of replacements made.
[[nodiscard]] std::u16string Utf8ToUtf16(std::string_view in, size_t* repairs = nullptr);

// Utf16ToUtf8 - encode UTF-16; unpaired surrogates become U+FFFD.
[[nodiscard]] std::string Utf16ToUtf8(std::u16string_view in, size_t* repairs = nullptr);

// AnsiToWide - UTF-8 where valid, windows-1252 for every other byte (never U+FFFD for a byte
// that windows-1252 maps; its five unassigned bytes map to the C1 control of the same value).
[[nodiscard]] std::u16string AnsiToWide(std::string_view in);

// WideToAnsi - the narrow form of wide text for the platform's "ANSI" interfaces (UTF-8).
[[nodiscard]] inline std::string WideToAnsi(std::u16string_view in) { return Utf16ToUtf8(in); }

// IsValidUtf8 - true when the whole input is well-formed UTF-8 (RFC 3629).
[[nodiscard]] bool IsValidUtf8(std::string_view in) noexcept;

// Windows1252ToUnicode - the code point of one windows-1252 byte.
[[nodiscard]] char16_t Windows1252ToUnicode(unsigned char byte) noexcept;

// WideLength - characters before the terminator of a wide C string; 0 for null.
[[nodiscard]] size_t WideLength(const char16_t* text) noexcept;

// Literal helper for tests and tables: u"..." already is char16_t; this makes a
// std::u16string from UTF-8 source text.
[[nodiscard]] inline std::u16string W(std::string_view utf8) { return Utf8ToUtf16(utf8); }

}  // namespace drelm::platform::text
