// strings.h - the bounded string helpers every deliverable uses for copying, appending,
// formatting, trimming and searching text.
//
// Each helper has a narrow form (Str..., UTF-8 char) and a wide form (WStr..., UTF-16 char16_t).
// The shared contract:
//   - a destination is a caller-owned buffer whose size is given in characters, terminator
//     counted (a buffer of 260 holds 259 characters);
//   - the result is always terminated, and too-long text is cut short silently;
//   - null pointers and a zero size are answered with a null (or 0) result and no write;
//   - formatting is the exception to cutting: text that does not fit is dropped whole, the
//     buffer holds an empty string, the result is negative and the overflow hook of the
//     formatting engine is called (the common library's handler logs "IPH ignored").
// Whitespace for trimming, folding, skipping and loose comparison is exactly tab, line feed,
// carriage return and space. Case-insensitive operations fold A-Z only.
//
// Heap strings live in strings_alloc.h, number parsing and character classes in
// strings_codec.h; both are included here.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "common/strings/strings_alloc.h"
#include "common/strings/strings_codec.h"
#include "platform/text/format.h"

namespace drelm::common {

using platform::text::FormatArg;
using platform::text::FormatArgs;

// ---- Bounded copy, append and move -------------------------------------------------------

// StrCopyN - copy at most min(n, size - 1) characters of src (stopping at its end) and terminate.
char* StrCopyN(char* dst, size_t size, const char* src, size_t n);
char16_t* WStrCopyN(char16_t* dst, size_t size, const char16_t* src, size_t n);

// StrCopy - StrCopyN of the whole source.
char* StrCopy(char* dst, size_t size, const char* src);
char16_t* WStrCopy(char16_t* dst, size_t size, const char16_t* src);

// StrAppendN - append at most n characters of src behind the text in dst. dst is returned
// unchanged when it holds no terminator among its first size - 1 characters; n = 0 gives null.
char* StrAppendN(char* dst, size_t size, const char* src, size_t n);
char16_t* WStrAppendN(char16_t* dst, size_t size, const char16_t* src, size_t n);

// StrAppend - StrAppendN of the whole source (an empty source gives null).
char* StrAppend(char* dst, size_t size, const char* src);
char16_t* WStrAppend(char16_t* dst, size_t size, const char16_t* src);

// StrMove - copy min(size, n) characters, overlap allowed, then put the terminator over the last
// character copied; null when dst or src is null or size is 0.
char* StrMove(char* dst, size_t size, const char* src, size_t n);
char16_t* WStrMove(char16_t* dst, size_t size, const char16_t* src, size_t n);

// StrMoveAll - StrMove of the whole source with its terminator.
char* StrMoveAll(char* dst, size_t size, const char* src);
char16_t* WStrMoveAll(char16_t* dst, size_t size, const char16_t* src);

// WStrAppendChar - append one character when it and the terminator fit; else null, no change.
char16_t* WStrAppendChar(char16_t* dst, char16_t ch, size_t size);

// ---- Bounded formatting --------------------------------------------------------------------
// Results: the characters written, or -1 when the text did not fit (buffer emptied) or the
// format was bad. The narrow forms clear every character behind the text to the buffer's end;
// the wide forms write only the terminator. The "L" forms also fail when the text is longer
// than count characters.

int StrFormatV(char* dst, size_t size, const char* format, va_list ap);
int WStrFormatV(char16_t* dst, size_t size, const char16_t* format, va_list ap);
int StrFormatVL(char* dst, size_t size, size_t count, const char* format, va_list ap);
int WStrFormatVL(char16_t* dst, size_t size, size_t count, const char16_t* format, va_list ap);

// The type-safe forms' cores: the same contracts over captured arguments.
int StrFormatArgs(char* dst, size_t size, size_t count, const char* format, FormatArgs args);
int WStrFormatArgs(char16_t* dst, size_t size, size_t count, const char16_t* format,
                   FormatArgs args);
int StrAppendFormatArgs(char* dst, size_t size, const char* format, FormatArgs args);
int WStrAppendFormatArgs(char16_t* dst, size_t size, const char16_t* format, FormatArgs args);

// A count that sets no limit of its own.
inline constexpr size_t kNoCount = static_cast<size_t>(-1);

// StrFormat - type-safe bounded formatting of narrow text.
template <class... Args>
int StrFormat(char* dst, size_t size, const char* format, const Args&... args) {
  const FormatArg captured[sizeof...(Args) + 1] = {FormatArg(args)..., FormatArg(0)};
  return StrFormatArgs(dst, size, kNoCount, format, FormatArgs{captured, sizeof...(Args)});
}

// WStrFormat - type-safe bounded formatting of wide text.
template <class... Args>
int WStrFormat(char16_t* dst, size_t size, const char16_t* format, const Args&... args) {
  const FormatArg captured[sizeof...(Args) + 1] = {FormatArg(args)..., FormatArg(0)};
  return WStrFormatArgs(dst, size, kNoCount, format, FormatArgs{captured, sizeof...(Args)});
}

// StrFormatL - StrFormat limited to count characters.
template <class... Args>
int StrFormatL(char* dst, size_t size, size_t count, const char* format, const Args&... args) {
  const FormatArg captured[sizeof...(Args) + 1] = {FormatArg(args)..., FormatArg(0)};
  return StrFormatArgs(dst, size, count, format, FormatArgs{captured, sizeof...(Args)});
}

// WStrFormatL - WStrFormat limited to count characters.
template <class... Args>
int WStrFormatL(char16_t* dst, size_t size, size_t count, const char16_t* format,
                const Args&... args) {
  const FormatArg captured[sizeof...(Args) + 1] = {FormatArg(args)..., FormatArg(0)};
  return WStrFormatArgs(dst, size, count, format, FormatArgs{captured, sizeof...(Args)});
}

// StrAppendFormat - format behind the text already in dst, into the rest of the buffer;
// 0 without writing when dst holds no terminator within size.
template <class... Args>
int StrAppendFormat(char* dst, size_t size, const char* format, const Args&... args) {
  const FormatArg captured[sizeof...(Args) + 1] = {FormatArg(args)..., FormatArg(0)};
  return StrAppendFormatArgs(dst, size, format, FormatArgs{captured, sizeof...(Args)});
}

// WStrAppendFormat - the wide form of StrAppendFormat.
template <class... Args>
int WStrAppendFormat(char16_t* dst, size_t size, const char16_t* format, const Args&... args) {
  const FormatArg captured[sizeof...(Args) + 1] = {FormatArg(args)..., FormatArg(0)};
  return WStrAppendFormatArgs(dst, size, format, FormatArgs{captured, sizeof...(Args)});
}

// ---- Time and error texts ------------------------------------------------------------------

// StrCTime - the 26-character local date text of a time ("Wed Jan 02 02:03:55 1980\n"); the
// buffer needs 26 characters. Returns dst; on failure dst is emptied and null returned.
char* StrCTime(int64_t time, char* dst, size_t size);
char16_t* WStrCTime(int64_t time, char16_t* dst, size_t size);

// WStrCTimeBounded - WStrCTime that also forces a terminator into the buffer's last character.
char16_t* WStrCTimeBounded(char16_t* dst, size_t size, int64_t time);

// StrErrnoText - the C library's message for an errno value, cut to the buffer.
char* StrErrnoText(char* dst, size_t size, int error);
char16_t* WStrErrnoText(char16_t* dst, size_t size, int error);

// ---- Trimming, folding and case (in place; a null string is returned as null) --------------

char* StrTrimLeft(char* text);
char16_t* WStrTrimLeft(char16_t* text);
char* StrTrimRight(char* text);
char16_t* WStrTrimRight(char16_t* text);
char* StrTrim(char* text);
char16_t* WStrTrim(char16_t* text);

// StrSkipSpace - the first character that is not whitespace (the text itself when null).
const char* StrSkipSpace(const char* text);
const char16_t* WStrSkipSpace(const char16_t* text);

// StrCollapseSpace - drop leading and trailing whitespace, one space for each inner run.
// Vertical tab and form feed also end a word and count as part of the run.
char* StrCollapseSpace(char* text);
char16_t* WStrCollapseSpace(char16_t* text);

// StrFoldSpace - one space for every run of whitespace, leading and trailing runs included.
char* StrFoldSpace(char* text);
char16_t* WStrFoldSpace(char16_t* text);

char* StrToUpper(char* text);
char* StrToLower(char* text);
char16_t* WStrToUpper(char16_t* text);
char16_t* WStrToLower(char16_t* text);

// WStrToNarrowInPlace - rewrite wide text as 8-bit text in the same buffer, dropping every
// character above 255; returns the buffer as narrow text.
char* WStrToNarrowInPlace(char16_t* text);

// WStrSwapBytesN - swap the two bytes of each of n characters (WStrSwapBytes: up to the end).
char16_t* WStrSwapBytesN(char16_t* text, size_t n);
char16_t* WStrSwapBytes(char16_t* text);

// StrDelete - remove n characters at pos (nothing when pos is at or past the end).
char* StrDelete(char* text, size_t pos, size_t n);

// ---- Searching and comparing ---------------------------------------------------------------

// StrFindNoCase - first case-insensitive occurrence of pattern; null when either is null or
// empty or nothing is found.
const char* StrFindNoCase(const char* text, const char* pattern);
const char16_t* WStrFindNoCase(const char16_t* text, const char16_t* pattern);

// StrFindNoCaseLoose - as StrFindNoCase, with whitespace ignored on both sides inside a match
// (a typed marker split by a line break, or written without its space, still matches).
const char* StrFindNoCaseLoose(const char* text, const char* pattern);
const char16_t* WStrFindNoCaseLoose(const char16_t* text, const char16_t* pattern);

// StrFindChar - index of the first ch, or -1 (also for a null or empty text).
ptrdiff_t StrFindChar(const char* text, char ch);
ptrdiff_t WStrFindChar(const char16_t* text, char16_t ch);

// WStrChr - the first ch; ch = 0 finds the terminator; null when absent.
const char16_t* WStrChr(const char16_t* text, char16_t ch);

// WStrLen - characters before the terminator; 0 for null.
size_t WStrLen(const char16_t* text);

// WStrNCmp - difference of the first differing characters among the first n, 0 when equal
// (and when a or b is null or n is 0). WStrCmp compares the whole strings.
int WStrNCmp(const char16_t* a, const char16_t* b, size_t n);
int WStrCmp(const char16_t* a, const char16_t* b);

// WStrNCmpNoCase - WStrNCmp after folding A-Z to a-z.
int WStrNCmpNoCase(const char16_t* a, const char16_t* b, size_t n);
int WStrCmpNoCase(const char16_t* a, const char16_t* b);

// StrMatchWildcard - 1 when text matches a pattern of "*" and "?", else 0 (case-sensitive).
// The matching is greedy without backtracking: "*x" stops at the first x, except that "*."
// stops at the last dot; "*.*" also matches a name without a dot. A star whose next pattern
// character the text does not hold fails. An empty text matches every pattern; null
// arguments give 0.
int StrMatchWildcard(const char* pattern, const char* text);

// The same searches over text the caller may change: the result points into that text.
inline char* StrSkipSpace(char* text) {
  return const_cast<char*>(StrSkipSpace(static_cast<const char*>(text)));
}
inline char16_t* WStrSkipSpace(char16_t* text) {
  return const_cast<char16_t*>(WStrSkipSpace(static_cast<const char16_t*>(text)));
}
inline char* StrFindNoCase(char* text, const char* pattern) {
  return const_cast<char*>(StrFindNoCase(static_cast<const char*>(text), pattern));
}
inline char16_t* WStrFindNoCase(char16_t* text, const char16_t* pattern) {
  return const_cast<char16_t*>(WStrFindNoCase(static_cast<const char16_t*>(text), pattern));
}
inline char* StrFindNoCaseLoose(char* text, const char* pattern) {
  return const_cast<char*>(StrFindNoCaseLoose(static_cast<const char*>(text), pattern));
}
inline char16_t* WStrFindNoCaseLoose(char16_t* text, const char16_t* pattern) {
  return const_cast<char16_t*>(WStrFindNoCaseLoose(static_cast<const char16_t*>(text), pattern));
}
inline char16_t* WStrChr(char16_t* text, char16_t ch) {
  return const_cast<char16_t*>(WStrChr(static_cast<const char16_t*>(text), ch));
}

}  // namespace drelm::common
