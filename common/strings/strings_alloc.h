// strings_alloc.h - heap strings: a single malloc'd pointer owned by the caller.
//
// The holder is the caller's pointer variable, passed by address. Each helper grows the string
// with realloc, stores the new pointer in the holder and returns it. A null holder is an empty
// string. When memory runs out the helper returns null and leaves the holder and its text as
// they were, so nothing already built is lost. StrFreeAlloc/WStrFreeAlloc free the string and
// null the holder. The text handed to a helper may lie inside the holder's own string.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/text/format.h"

namespace drelm::common {

// StrAllocEmpty - make the holder an empty string.
char* StrAllocEmpty(char** holder);
char16_t* WStrAllocEmpty(char16_t** holder);

// StrFreeAlloc - free the string and null the holder.
void StrFreeAlloc(char** holder);
void WStrFreeAlloc(char16_t** holder);

// StrDupAlloc - holder := a copy of text (empty for null).
char* StrDupAlloc(char** holder, const char* text);
char16_t* WStrDupAlloc(char16_t** holder, const char16_t* text);

// StrAppendAllocN - append at most n characters of text (StrAppendAlloc: all of it).
char* StrAppendAllocN(char** holder, const char* text, size_t n);
char16_t* WStrAppendAllocN(char16_t** holder, const char16_t* text, size_t n);
char* StrAppendAlloc(char** holder, const char* text);
char16_t* WStrAppendAlloc(char16_t** holder, const char16_t* text);

// StrAppendCharAlloc - append one character.
char* StrAppendCharAlloc(char** holder, char ch);
char16_t* WStrAppendCharAlloc(char16_t** holder, char16_t ch);

// StrAppendNarrowToWideAlloc - append narrow text to a wide string, one character per byte
// (bytes above 127 become U+0080..U+00FF).
char16_t* StrAppendNarrowToWideAlloc(char16_t** holder, const char* text);

// StrAppendFormatAllocV - append the whole formatted text; on a bad format nothing is appended
// and null is returned with the holder unchanged.
char* StrAppendFormatAllocV(char** holder, const char* format, va_list ap);
char16_t* WStrAppendFormatAllocV(char16_t** holder, const char16_t* format, va_list ap);
char* StrAppendFormatAllocArgs(char** holder, const char* format,
                               platform::text::FormatArgs args);
char16_t* WStrAppendFormatAllocArgs(char16_t** holder, const char16_t* format,
                                    platform::text::FormatArgs args);

// StrAppendFormatAlloc - type-safe StrAppendFormatAllocV.
template <class... Args>
char* StrAppendFormatAlloc(char** holder, const char* format, const Args&... args) {
  const platform::text::FormatArg captured[sizeof...(Args) + 1] = {
      platform::text::FormatArg(args)..., platform::text::FormatArg(0)};
  return StrAppendFormatAllocArgs(holder, format, {captured, sizeof...(Args)});
}

// WStrAppendFormatAlloc - type-safe WStrAppendFormatAllocV.
template <class... Args>
char16_t* WStrAppendFormatAlloc(char16_t** holder, const char16_t* format, const Args&... args) {
  const platform::text::FormatArg captured[sizeof...(Args) + 1] = {
      platform::text::FormatArg(args)..., platform::text::FormatArg(0)};
  return WStrAppendFormatAllocArgs(holder, format, {captured, sizeof...(Args)});
}

// StrAppendNumber - append a 32-bit number: radix 16 as "0x%X", 8 as "%o", else "%d".
char* StrAppendNumber(char** holder, int32_t value, int radix);
char16_t* WStrAppendNumber(char16_t** holder, int32_t value, int radix);

}  // namespace drelm::common
