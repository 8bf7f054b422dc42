// strings_trim.cpp - in-place trimming, whitespace folding, case change and byte-level
// rewrites of terminated strings. Every helper returns its argument (null stays null) and
// never makes a string longer.
#include <cstring>

#include "common/strings/strings.h"
#include "common/strings/strings_detail.h"

namespace drelm::common {
namespace {

using detail::IsCSpace;
using detail::IsSpace;
using detail::Length;

template <class Char>
Char* TrimLeft(Char* text) {
  if (text == nullptr || text[0] == 0) return text;
  size_t skip = 0;
  while (IsSpace(text[skip])) ++skip;
  if (skip > 0) {
    // The count includes the terminator, so text of nothing but white space becomes empty. The
    // ranges may overlap, hence memmove.
    const size_t rest = Length(text + skip) + 1;
    std::memmove(text, text + skip, rest * sizeof(Char));
  }
  return text;
}

template <class Char>
Char* TrimRight(Char* text) {
  if (text == nullptr) return text;
  size_t len = Length(text);
  while (len > 0 && IsSpace(text[len - 1])) --len;
  // Written even when nothing was trimmed, so the text must be writable.
  text[len] = 0;
  return text;
}

// Nothing is moved here: the result points into the caller's string and lives no longer than it
// does.
template <class Char>
const Char* SkipSpace(const Char* text) {
  if (text == nullptr) return text;
  while (IsSpace(*text)) ++text;
  return text;
}

// Collapse - words (runs of anything but C white space) joined by single spaces.
template <class Char>
Char* Collapse(Char* text) {
  if (text == nullptr) return text;
  size_t out = 0;
  for (size_t in = 0; text[in] != 0;) {
    while (IsCSpace(text[in])) ++in;
    // Leaving before the separator is written keeps trailing white space from adding a space: "  a
    // \t b " becomes "a b".
    if (text[in] == 0) break;
    // A second word is reached only across white space, so out stays behind in and this space
    // overwrites nothing unread.
    if (out > 0) text[out++] = Char(' ');
    while (text[in] != 0 && !IsCSpace(text[in])) text[out++] = text[in++];
  }
  text[out] = 0;
  return text;
}

// Unlike Collapse, a run at either end is kept as one space, and vertical tab and form feed count
// as ordinary characters: " a\t\tb " becomes " a b ".
template <class Char>
Char* Fold(Char* text) {
  if (text == nullptr) return text;
  size_t out = 0;
  for (size_t in = 0; text[in] != 0;) {
    if (IsSpace(text[in])) {
      while (IsSpace(text[in])) ++in;
      text[out++] = Char(' ');
    } else {
      text[out++] = text[in++];
    }
  }
  text[out] = 0;
  return text;
}

template <class Char, class Map>
Char* MapEach(Char* text, Map map) {
  if (text == nullptr) return text;
  for (Char* p = text; *p != 0; ++p) *p = map(*p);
  return text;
}

}  // namespace

char* StrTrimLeft(char* text) { return TrimLeft(text); }
char16_t* WStrTrimLeft(char16_t* text) { return TrimLeft(text); }
char* StrTrimRight(char* text) { return TrimRight(text); }
char16_t* WStrTrimRight(char16_t* text) { return TrimRight(text); }
// TrimLeft moves the text and not the pointer, so the result is still the start of the caller's
// buffer.
char* StrTrim(char* text) { return TrimRight(TrimLeft(text)); }
char16_t* WStrTrim(char16_t* text) { return TrimRight(TrimLeft(text)); }

const char* StrSkipSpace(const char* text) { return SkipSpace(text); }
const char16_t* WStrSkipSpace(const char16_t* text) { return SkipSpace(text); }

char* StrCollapseSpace(char* text) { return Collapse(text); }
char16_t* WStrCollapseSpace(char16_t* text) { return Collapse(text); }
char* StrFoldSpace(char* text) { return Fold(text); }
char16_t* WStrFoldSpace(char16_t* text) { return Fold(text); }

char* StrToUpper(char* text) { return MapEach(text, detail::FoldUpper<char>); }
char* StrToLower(char* text) { return MapEach(text, detail::FoldLower<char>); }
char16_t* WStrToUpper(char16_t* text) { return MapEach(text, detail::FoldUpper<char16_t>); }
char16_t* WStrToLower(char16_t* text) { return MapEach(text, detail::FoldLower<char16_t>); }

// The result shares the argument's storage, so the wide text is gone afterwards.
char* WStrToNarrowInPlace(char16_t* text) {
  if (text == nullptr) return nullptr;
  // Byte k is written only after character k (k <= the index being read) has been read, so
  // the narrow text never overwrites wide characters still to come.
  char* out = reinterpret_cast<char*>(text);
  size_t k = 0;
  for (size_t i = 0;; ++i) {
    const char16_t c = text[i];
    if (c == 0) break;
    // Characters above 0xFF are dropped, not replaced: 0041 4E00 0042 becomes "AB".
    if (c <= 0xFF) out[k++] = static_cast<char>(c);
  }
  out[k] = 0;
  return out;
}

// n alone sets the range; a terminator does not stop it. A second call with the same n restores
// the text.
char16_t* WStrSwapBytesN(char16_t* text, size_t n) {
  if (text == nullptr) return nullptr;
  for (size_t i = 0; i < n; ++i) {
    // The shift is done in int, and the cast drops the excess: 0x1234 gives 0x123400 | 0x12, cut
    // to 0x3412.
    text[i] = static_cast<char16_t>((text[i] << 8) | (text[i] >> 8));
  }
  return text;
}

// The length is taken before any swap. A nonzero character stays nonzero when swapped, so the
// string keeps its length and its terminator.
char16_t* WStrSwapBytes(char16_t* text) { return WStrSwapBytesN(text, Length(text)); }

char* StrDelete(char* text, size_t pos, size_t n) {
  if (text == nullptr) return nullptr;
  const size_t len = Length(text);
  if (pos >= len) return text;
  // Compared by subtraction, as pos + n could wrap for a huge n.
  if (n > len - pos) n = len - pos;
  // The + 1 takes the terminator along. For "abcdef" with pos 2 and n 3, two bytes move and "abf"
  // remains.
  std::memmove(text + pos, text + pos + n, len - pos - n + 1);
  return text;
}

}  // namespace drelm::common
