// strings_detail.h - small pieces shared by the string helpers' implementation files: lengths
// that never read past a bound, the whitespace test and the A-Z case fold. Not for callers.
#pragma once

#include <cstddef>

namespace drelm::common::detail {

// Length - characters before the terminator; 0 for null.
template <class Char>
size_t Length(const Char* text) noexcept {
  if (text == nullptr) return 0;
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// BoundedLength - characters before the terminator, looking at no more than max of them.
template <class Char>
size_t BoundedLength(const Char* text, size_t max) noexcept {
  size_t n = 0;
  while (n < max && text[n] != 0) ++n;
  return n;
}

// IsSpace - the helpers' whitespace: tab, line feed, carriage return, space.
template <class Char>
constexpr bool IsSpace(Char c) noexcept {
  return c == Char('\t') || c == Char('\n') || c == Char('\r') || c == Char(' ');
}

// IsCSpace - the C library's white space (IsSpace plus vertical tab and form feed).
template <class Char>
constexpr bool IsCSpace(Char c) noexcept {
  return IsSpace(c) || c == Char('\v') || c == Char('\f');
}

// FoldLower / FoldUpper - ASCII letters only.
template <class Char>
constexpr Char FoldLower(Char c) noexcept {
  return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c + 32) : c;
}
template <class Char>
constexpr Char FoldUpper(Char c) noexcept {
  return c >= Char('a') && c <= Char('z') ? static_cast<Char>(c - 32) : c;
}

}  // namespace drelm::common::detail
