// strings_search.cpp - searching and comparing terminated strings: case-insensitive and
// loose (whitespace-blind) search, character search, comparisons and the wildcard match.
#include "common/strings/strings.h"
#include "common/strings/strings_detail.h"

namespace drelm::common {
namespace {

using detail::FoldLower;
using detail::IsSpace;

template <class Char>
bool EqualNoCase(Char a, Char b) {
  return FoldLower(a) == FoldLower(b);
}

template <class Char>
const Char* FindNoCase(const Char* text, const Char* pattern) {
  if (text == nullptr || pattern == nullptr || text[0] == 0 || pattern[0] == 0) return nullptr;
  for (const Char* start = text; *start != 0; ++start) {
    size_t i = 0;
    while (pattern[i] != 0 && start[i] != 0 && EqualNoCase(start[i], pattern[i])) ++i;
    if (pattern[i] == 0) return start;
    if (start[i] == 0) return nullptr;  // the text ran out: no later start can hold it either
  }
  return nullptr;
}

// LooseMatchAt - whether pattern matches at text, whitespace ignored on both sides.
// Returns 1 for a match, 0 for a mismatch, -1 when the text ran out first.
template <class Char>
int LooseMatchAt(const Char* t, const Char* p) {
  for (;;) {
    const bool ts = IsSpace(*t), ps = IsSpace(*p);
    if (ts && ps) {
      ++t;
      ++p;
    } else if (ts) {
      ++t;
    } else if (ps) {
      ++p;
    } else if (EqualNoCase(*t, *p)) {
      ++t;
      ++p;
    } else {
      return 0;
    }
    if (*p == 0) return 1;
    if (*t == 0) return -1;
  }
}

template <class Char>
const Char* FindNoCaseLoose(const Char* text, const Char* pattern) {
  if (text == nullptr || pattern == nullptr || text[0] == 0) return nullptr;
  while (IsSpace(*pattern)) ++pattern;
  if (*pattern == 0) return nullptr;
  for (const Char* start = text; *start != 0; ++start) {
    if (!EqualNoCase(*start, *pattern)) continue;
    const int r = LooseMatchAt(start, pattern);
    if (r == 1) return start;
    if (r < 0) return nullptr;
  }
  return nullptr;
}

template <class Char>
ptrdiff_t FindChar(const Char* text, Char ch) {
  if (text == nullptr) return -1;
  for (ptrdiff_t i = 0; text[i] != 0; ++i) {
    if (text[i] == ch) return i;
  }
  return -1;
}

template <class Fold>
int Compare(const char16_t* a, const char16_t* b, size_t n, Fold fold) {
  if (a == nullptr || b == nullptr) return 0;
  for (size_t i = 0; i < n; ++i) {
    const int ca = fold(a[i]), cb = fold(b[i]);
    if (ca != cb) return ca - cb;
    if (ca == 0) break;
  }
  return 0;
}

char16_t Same(char16_t c) { return c; }

}  // namespace

const char* StrFindNoCase(const char* text, const char* pattern) {
  return FindNoCase(text, pattern);
}
const char16_t* WStrFindNoCase(const char16_t* text, const char16_t* pattern) {
  return FindNoCase(text, pattern);
}
const char* StrFindNoCaseLoose(const char* text, const char* pattern) {
  return FindNoCaseLoose(text, pattern);
}
const char16_t* WStrFindNoCaseLoose(const char16_t* text, const char16_t* pattern) {
  return FindNoCaseLoose(text, pattern);
}

ptrdiff_t StrFindChar(const char* text, char ch) { return FindChar(text, ch); }
ptrdiff_t WStrFindChar(const char16_t* text, char16_t ch) { return FindChar(text, ch); }

const char16_t* WStrChr(const char16_t* text, char16_t ch) {
  if (text == nullptr) return nullptr;
  for (;; ++text) {
    if (*text == ch) return text;
    if (*text == 0) return nullptr;
  }
}

size_t WStrLen(const char16_t* text) { return detail::Length(text); }

int WStrNCmp(const char16_t* a, const char16_t* b, size_t n) { return Compare(a, b, n, Same); }
int WStrCmp(const char16_t* a, const char16_t* b) { return Compare(a, b, kNoCount, Same); }
int WStrNCmpNoCase(const char16_t* a, const char16_t* b, size_t n) {
  return Compare(a, b, n, FoldLower<char16_t>);
}
int WStrCmpNoCase(const char16_t* a, const char16_t* b) {
  return Compare(a, b, kNoCount, FoldLower<char16_t>);
}

int StrMatchWildcard(const char* pattern, const char* text) {
  if (pattern == nullptr || text == nullptr) return 0;
  if (*text == 0) return 1;
  const char* p = pattern;
  const char* t = text;
  while (*t != 0) {
    if (*p == '*') {
      while (*p == '*') ++p;  // "**" is one star
      const char anchor = *p;
      if (anchor == 0) return 1;
      const char* hit = nullptr;
      for (const char* s = t; *s != 0; ++s) {
        if (*s == anchor || anchor == '?') {
          hit = s;
          if (anchor != '.') break;  // "*." binds to the last dot; other anchors to the first
        }
      }
      // An anchor the text does not hold is no match, except the "*.*" of every name: a
      // dot followed only by stars also matches a name without a dot.
      if (hit == nullptr) {
        if (anchor != '.') return 0;
        for (++p; *p == '*';) ++p;
        return *p == 0 ? 1 : 0;
      }
      t = hit + 1;
      ++p;
    } else if (*p == '?' || (*p != 0 && *p == *t)) {
      ++p;
      ++t;
    } else {
      return 0;
    }
  }
  while (*p == '*') ++p;
  return *p == 0 ? 1 : 0;
}

}  // namespace drelm::common
