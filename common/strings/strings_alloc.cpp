// strings_alloc.cpp - heap strings grown with realloc.
//
// Every growth goes through Grow, which leaves the holder untouched when realloc fails: the
// caller gets null and keeps the text it had. Text to append may point into the holder's own
// string; it is located again after the move that realloc may make.
#include "common/strings/strings_alloc.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "common/strings/strings_detail.h"

namespace drelm::common {
namespace {

using detail::BoundedLength;
using detail::Length;
using platform::text::FormatArgs;

// Inside - whether p points into the len + 1 characters at base.
template <class Char>
bool Inside(const Char* p, const Char* base, size_t len) {
  if (base == nullptr || p == nullptr) return false;
  return !std::less<const Char*>()(p, base) && std::less<const Char*>()(p, base + len + 1);
}

// Grow - resize the holder's string to hold `chars` characters plus the terminator; null and
// no change when memory runs out.
template <class Char>
Char* Grow(Char** holder, size_t chars) {
  if (chars >= std::numeric_limits<size_t>::max() / sizeof(Char) - 1) return nullptr;
  void* grown = std::realloc(*holder, (chars + 1) * sizeof(Char));
  if (grown == nullptr) return nullptr;
  *holder = static_cast<Char*>(grown);
  return *holder;
}

// AppendN - append len characters of text (which may lie in the holder's own string).
template <class Char>
Char* AppendN(Char** holder, const Char* text, size_t len) {
  if (holder == nullptr) return nullptr;
  const size_t used = Length(*holder);
  const bool own = Inside(text, static_cast<const Char*>(*holder), used);
  const size_t offset = own ? static_cast<size_t>(text - *holder) : 0;
  if (used > std::numeric_limits<size_t>::max() - len - 2) return nullptr;
  Char* s = Grow(holder, used + len);
  if (s == nullptr) return nullptr;
  if (own) text = s + offset;
  if (len > 0) std::memmove(s + used, text, len * sizeof(Char));
  s[used + len] = 0;
  return s;
}

template <class Char>
Char* AllocEmpty(Char** holder) {
  if (holder == nullptr) return nullptr;
  Char* s = Grow(holder, 0);
  if (s != nullptr) s[0] = 0;
  return s;
}

template <class Char>
void FreeAlloc(Char** holder) {
  if (holder == nullptr) return;
  std::free(*holder);
  *holder = nullptr;
}

template <class Char>
Char* DupAlloc(Char** holder, const Char* text) {
  if (holder == nullptr) return nullptr;
  const size_t len = Length(text);
  Char* fresh = nullptr;
  if (Grow(&fresh, len) == nullptr) return nullptr;
  if (len > 0) std::memcpy(fresh, text, len * sizeof(Char));
  fresh[len] = 0;
  std::free(*holder);
  *holder = fresh;
  return fresh;
}

template <class Char>
Char* AppendAllocN(Char** holder, const Char* text, size_t n) {
  if (holder == nullptr) return nullptr;
  const size_t len = text == nullptr ? 0 : BoundedLength(text, n);
  return AppendN(holder, text, len);
}

template <class Char>
Char* AppendString(Char** holder, const std::basic_string<Char>& text) {
  return AppendN(holder, text.data(), text.size());
}

// AppendFormatted - append the whole text that make() formats; nothing on a bad format.
template <class Char, class Make>
Char* AppendFormatted(Char** holder, Make make) {
  if (holder == nullptr) return nullptr;
  bool ok = false;
  const std::basic_string<Char> text = make(&ok);
  return ok ? AppendString(holder, text) : nullptr;
}

// NumberFormat - the format of StrAppendNumber for a radix.
template <class Char>
const Char* NumberFormat(int radix) {
  if constexpr (std::is_same_v<Char, char>) {
    return radix == 16 ? "0x%X" : radix == 8 ? "%o" : "%d";
  } else {
    return radix == 16 ? u"0x%X" : radix == 8 ? u"%o" : u"%d";
  }
}

template <class Char>
Char* AppendNumber(Char** holder, int32_t value, int radix) {
  if (holder == nullptr) return nullptr;
  Char buf[64];
  const int n = platform::text::Format(buf, 64, NumberFormat<Char>(radix), value);
  if (n < 0) return nullptr;
  return AppendN(holder, buf, static_cast<size_t>(n));
}

}  // namespace

char* StrAllocEmpty(char** holder) { return AllocEmpty(holder); }
char16_t* WStrAllocEmpty(char16_t** holder) { return AllocEmpty(holder); }
void StrFreeAlloc(char** holder) { FreeAlloc(holder); }
void WStrFreeAlloc(char16_t** holder) { FreeAlloc(holder); }
char* StrDupAlloc(char** holder, const char* text) { return DupAlloc(holder, text); }
char16_t* WStrDupAlloc(char16_t** holder, const char16_t* text) { return DupAlloc(holder, text); }

char* StrAppendAllocN(char** holder, const char* text, size_t n) {
  return AppendAllocN(holder, text, n);
}
char16_t* WStrAppendAllocN(char16_t** holder, const char16_t* text, size_t n) {
  return AppendAllocN(holder, text, n);
}
char* StrAppendAlloc(char** holder, const char* text) {
  return AppendN(holder, text, Length(text));
}
char16_t* WStrAppendAlloc(char16_t** holder, const char16_t* text) {
  return AppendN(holder, text, Length(text));
}

char* StrAppendCharAlloc(char** holder, char ch) { return AppendN(holder, &ch, 1); }
char16_t* WStrAppendCharAlloc(char16_t** holder, char16_t ch) { return AppendN(holder, &ch, 1); }

char16_t* StrAppendNarrowToWideAlloc(char16_t** holder, const char* text) {
  if (holder == nullptr) return nullptr;
  const size_t used = Length(*holder);
  const size_t len = Length(text);
  if (used > std::numeric_limits<size_t>::max() - len - 2) return nullptr;
  char16_t* s = Grow(holder, used + len);
  if (s == nullptr) return nullptr;
  for (size_t i = 0; i < len; ++i) s[used + i] = static_cast<unsigned char>(text[i]);
  s[used + len] = 0;
  return s;
}

char* StrAppendFormatAllocArgs(char** holder, const char* format, FormatArgs args) {
  return AppendFormatted(holder, [&](bool* ok) {
    return platform::text::FormatArgsToString(format, args, ok);
  });
}

char16_t* WStrAppendFormatAllocArgs(char16_t** holder, const char16_t* format, FormatArgs args) {
  return AppendFormatted(holder, [&](bool* ok) {
    return platform::text::FormatArgsToString(format, args, ok);
  });
}

char* StrAppendFormatAllocV(char** holder, const char* format, va_list ap) {
  return AppendFormatted(holder, [&](bool* ok) {
    return platform::text::FormatVToString(format, ap, ok);
  });
}

char16_t* WStrAppendFormatAllocV(char16_t** holder, const char16_t* format, va_list ap) {
  return AppendFormatted(holder, [&](bool* ok) {
    return platform::text::FormatVToString(format, ap, ok);
  });
}

char* StrAppendNumber(char** holder, int32_t value, int radix) {
  return AppendNumber(holder, value, radix);
}
char16_t* WStrAppendNumber(char16_t** holder, int32_t value, int radix) {
  return AppendNumber(holder, value, radix);
}

}  // namespace drelm::common
