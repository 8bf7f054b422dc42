// strings.cpp - bounded copy, append, move and formatting, and the time and errno texts.
//
// Narrow and wide forms share one template each; the exported functions only pick the
// character type. Lengths of destinations are always measured within their size, so a buffer
// that lost its terminator is never read past its end.
#include "common/strings/strings.h"

#include <cstring>
#include <ctime>
#include <string>

#include "common/strings/strings_detail.h"
#include "platform/text/utf.h"

namespace drelm::common {
namespace {

using detail::BoundedLength;
using detail::Length;

// The smaller of n and size - 1 caps both the scan and the copy, so src needs no terminator when n
// characters are readable. With size 4, "hello" becomes "hel" plus the terminator.
template <class Char>
Char* CopyN(Char* dst, size_t size, const Char* src, size_t n) {
  if (dst == nullptr || src == nullptr || size == 0) return nullptr;
  const size_t limit = n < size - 1 ? n : size - 1;
  const size_t len = BoundedLength(src, limit);
  // memmove rather than memcpy, so src may overlap dst.
  std::memmove(dst, src, len * sizeof(Char));
  dst[len] = 0;
  return dst;
}

template <class Char>
Char* AppendN(Char* dst, size_t size, const Char* src, size_t n) {
  if (dst == nullptr || src == nullptr || size == 0) return nullptr;
  // Scanning only size - 1 characters makes a full buffer and an unterminated one look the same:
  // both give used = size - 1 and return dst untouched. This test precedes the one for n, so a
  // full buffer returns dst even when n is 0.
  const size_t used = BoundedLength(dst, size - 1);
  if (used >= size - 1) return dst;
  if (n == 0) return nullptr;
  // With size 8 and "abcde" present, room is 2, so appending "xyz" gives "abcdexy".
  const size_t room = size - 1 - used;
  const size_t len = BoundedLength(src, n < room ? n : room);
  // len is fixed before this move overwrites the old terminator, so a buffer can be appended to
  // itself: "ab" becomes "abab" when there is room.
  std::memmove(dst + used, src, len * sizeof(Char));
  dst[used + len] = 0;
  return dst;
}

// Here n includes the terminator and the copy does not stop at one inside src, so min(n, size)
// characters of src must be readable. Moving "abc" with n = 3 leaves "ab", because the last copied
// character is overwritten.
template <class Char>
Char* Move(Char* dst, size_t size, const Char* src, size_t n) {
  if (dst == nullptr || src == nullptr || size == 0) return nullptr;
  const size_t count = n < size ? n : size;
  // Without this exit, count - 1 would wrap and the terminator would land outside the buffer.
  if (count == 0) {
    dst[0] = 0;
    return dst;
  }
  std::memmove(dst, src, count * sizeof(Char));
  dst[count - 1] = 0;
  return dst;
}

// Bound - the engine's size for a call limited to count characters.
size_t Bound(size_t size, size_t count) {
  // The extra one is room for the terminator: size 10 and count 3 give 4, while count 9 or more
  // gives the full 10. Callers rule out size 0 first, since size - 1 would wrap.
  return count != kNoCount && count < size - 1 ? count + 1 : size;
}

// ClearBehind - the narrow forms zero every character behind the text.
void ClearBehind(char* dst, size_t size, int written) {
  // A negative result clears from index 0, which also wipes whatever a failed call left behind.
  const size_t from = written < 0 ? 0 : static_cast<size_t>(written);
  std::memset(dst + from, 0, size - from);
}

// FormatNarrow - the narrow contract over the engine: limit, empty on failure, rest cleared.
template <class Run>
int FormatNarrow(char* dst, size_t size, size_t count, Run run) {
  if (dst == nullptr || size == 0) return run(dst, size);
  const size_t bound = Bound(size, count);
  const int written = run(dst, bound);
  // Clearing uses the full size, not bound, so characters beyond a count limit are zeroed too.
  ClearBehind(dst, size, written);
  return written;
}

template <class Run>
int FormatWide(char16_t* dst, size_t size, size_t count, Run run) {
  if (dst == nullptr || size == 0) return run(dst, size);
  const int written = run(dst, Bound(size, count));
  if (written < 0) dst[0] = 0;
  return written;
}

// AppendFormat - format into the room behind the present text.
template <class Char, class Format>
int AppendFormat(Char* dst, size_t size, Format format) {
  if (dst == nullptr || size == 0) return 0;
  // The result counts only the new characters. A failed format empties the part starting at dst +
  // used, where the old terminator stood, so the earlier text survives.
  const size_t used = BoundedLength(dst, size);
  if (used >= size) return 0;
  return format(dst + used, size - used);
}

// CTimeText - "Wed Jan 02 02:03:55 1980\n" for the local time, or empty on failure.
std::string CTimeText(int64_t time) {
  // Names sit three letters apart without separators, so weekday 3 starts at offset 9, "Wed"; the
  // "%.3s" precision stops the read after one name.
  static constexpr char kDays[] = "SunMonTueWedThuFriSat";
  static constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  if (time < 0) return {};
  const time_t t = static_cast<time_t>(time);
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr || tm.tm_year + 1900 > 9999) return {};
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "%.3s %.3s %02d %02d:%02d:%02d %04d\n",
                              kDays + tm.tm_wday * 3, kMonths + tm.tm_mon * 3, tm.tm_mday,
                              tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
  // The fixed layout is 3+1+3+1+2+1+8+1+4+1 = 25 characters, newline included. Years above 9999
  // are refused earlier because they would break this width.
  return n == 25 ? std::string(buf, n) : std::string();
}

// The 25 characters of the date text plus the terminator.
constexpr size_t kCTimeSize = 26;

template <class Char>
Char* CTime(int64_t time, Char* dst, size_t size) {
  if (dst == nullptr || size == 0) return nullptr;
  // A buffer that is too small takes the failure path, so a date is never cut short.
  const std::string text = size >= kCTimeSize ? CTimeText(time) : std::string();
  if (text.empty()) {
    dst[0] = 0;
    return nullptr;
  }
  for (size_t i = 0; i < text.size(); ++i) dst[i] = static_cast<Char>(text[i]);
  dst[text.size()] = 0;
  return dst;
}

// ErrnoText - the C library's message for an errno value.
std::string ErrnoText(int error) {
  char buf[256];
  // This relies on the GNU strerror_r, which returns the message pointer and may not use buf at
  // all. The std::string copies the text before buf goes out of scope.
  return strerror_r(error, buf, sizeof buf);
}

}  // namespace

char* StrCopyN(char* dst, size_t size, const char* src, size_t n) {
  return CopyN(dst, size, src, n);
}
char16_t* WStrCopyN(char16_t* dst, size_t size, const char16_t* src, size_t n) {
  return CopyN(dst, size, src, n);
}
char* StrCopy(char* dst, size_t size, const char* src) { return CopyN(dst, size, src, kNoCount); }
char16_t* WStrCopy(char16_t* dst, size_t size, const char16_t* src) {
  return CopyN(dst, size, src, kNoCount);
}

char* StrAppendN(char* dst, size_t size, const char* src, size_t n) {
  return AppendN(dst, size, src, n);
}
char16_t* WStrAppendN(char16_t* dst, size_t size, const char16_t* src, size_t n) {
  return AppendN(dst, size, src, n);
}
char* StrAppend(char* dst, size_t size, const char* src) {
  return AppendN(dst, size, src, Length(src));
}
char16_t* WStrAppend(char16_t* dst, size_t size, const char16_t* src) {
  return AppendN(dst, size, src, Length(src));
}

char* StrMove(char* dst, size_t size, const char* src, size_t n) { return Move(dst, size, src, n); }
char16_t* WStrMove(char16_t* dst, size_t size, const char16_t* src, size_t n) {
  return Move(dst, size, src, n);
}
char* StrMoveAll(char* dst, size_t size, const char* src) {
  // The added one covers the terminator, so when everything fits, Move overwrites only that and no
  // text is lost.
  return src == nullptr ? nullptr : Move(dst, size, src, Length(src) + 1);
}
char16_t* WStrMoveAll(char16_t* dst, size_t size, const char16_t* src) {
  return src == nullptr ? nullptr : Move(dst, size, src, Length(src) + 1);
}

char16_t* WStrAppendChar(char16_t* dst, char16_t ch, size_t size) {
  if (dst == nullptr || size == 0) return nullptr;
  const size_t used = BoundedLength(dst, size);
  // Both ch and the terminator need a place: with size 4, "ab" can grow but "abc" cannot. An
  // unterminated buffer gives used = size and is refused here as well.
  if (used + 1 >= size) return nullptr;
  dst[used] = ch;
  dst[used + 1] = 0;
  return dst;
}

int StrFormatV(char* dst, size_t size, const char* format, va_list ap) {
  return StrFormatVL(dst, size, kNoCount, format, ap);
}

int WStrFormatV(char16_t* dst, size_t size, const char16_t* format, va_list ap) {
  return WStrFormatVL(dst, size, kNoCount, format, ap);
}

int StrFormatVL(char* dst, size_t size, size_t count, const char* format, va_list ap) {
  // The helper calls this lambda exactly once on every path, which matters because a va_list
  // cannot be walked twice. Callers must not reuse ap afterwards.
  return FormatNarrow(dst, size, count, [&](char* d, size_t s) {
    return platform::text::FormatV(d, s, format, ap);
  });
}

int WStrFormatVL(char16_t* dst, size_t size, size_t count, const char16_t* format, va_list ap) {
  return FormatWide(dst, size, count, [&](char16_t* d, size_t s) {
    return platform::text::FormatV(d, s, format, ap);
  });
}

int StrFormatArgs(char* dst, size_t size, size_t count, const char* format, FormatArgs args) {
  return FormatNarrow(dst, size, count, [&](char* d, size_t s) {
    return platform::text::FormatArgsTo(d, s, format, args);
  });
}

int WStrFormatArgs(char16_t* dst, size_t size, size_t count, const char16_t* format,
                   FormatArgs args) {
  return FormatWide(dst, size, count, [&](char16_t* d, size_t s) {
    return platform::text::FormatArgsTo(d, s, format, args);
  });
}

int StrAppendFormatArgs(char* dst, size_t size, const char* format, FormatArgs args) {
  return AppendFormat(dst, size, [&](char* d, size_t s) {
    // Going through StrFormatArgs also zeroes the rest of the buffer behind the appended text.
    return StrFormatArgs(d, s, kNoCount, format, args);
  });
}

int WStrAppendFormatArgs(char16_t* dst, size_t size, const char16_t* format, FormatArgs args) {
  return AppendFormat(dst, size, [&](char16_t* d, size_t s) {
    return WStrFormatArgs(d, s, kNoCount, format, args);
  });
}

char* StrCTime(int64_t time, char* dst, size_t size) { return CTime(time, dst, size); }
char16_t* WStrCTime(int64_t time, char16_t* dst, size_t size) { return CTime(time, dst, size); }

char16_t* WStrCTimeBounded(char16_t* dst, size_t size, int64_t time) {
  char16_t* result = CTime(time, dst, size);
  // In a buffer of 40 this sets index 39 and leaves the characters between the date's terminator
  // and there untouched. It runs after a failed conversion too.
  if (dst != nullptr && size > 0) dst[size - 1] = 0;
  return result;
}

char* StrErrnoText(char* dst, size_t size, int error) {
  if (dst == nullptr || size == 0) return nullptr;
  const std::string text = ErrnoText(error);
  StrCopy(dst, size, text.c_str());
  dst[size - 1] = 0;
  return dst;
}

char16_t* WStrErrnoText(char16_t* dst, size_t size, int error) {
  if (dst == nullptr || size == 0) return nullptr;
  // The whole message is converted before the cut, so size counts UTF-16 units and no UTF-8
  // sequence is split ahead of conversion.
  const std::u16string text = platform::text::Utf8ToUtf16(ErrnoText(error));
  WStrCopy(dst, size, text.c_str());
  dst[size - 1] = 0;
  return dst;
}

}  // namespace drelm::common
