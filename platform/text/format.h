// format.h - the printf-style formatting engine for narrow and wide (char16_t) output.
//
// Why our own: Linux wchar_t is 32-bit, so the C library cannot format char16_t text, and the
// system's bounded formatting must be all-or-nothing (text that does not fit yields an empty
// buffer and a call of the overflow hook), which snprintf does not do.
//
// Conversions: %s %ls %hs %S %d %i %u %x %X %o %c %p %e %E %f %g %G %I64d %I64u %I64x %lld %llu
// %lu %ld %hd %% with the flags "-+ #0", width and precision (both may be "*"). In narrow output
// %s takes narrow text and %S wide text; in wide output %s takes wide text and %S narrow text;
// %ls is always wide and %hs always narrow. Narrow text taken into wide output is read as the
// platform's ANSI text (UTF-8, else windows-1252 per byte). A precision on text counts the
// argument's own characters and never splits a UTF-8 sequence or a surrogate pair; a null text
// prints "(null)". %p prints the pointer as 16 upper-case hex digits. Arguments narrower than
// int are promoted to int first, as in a C call.
//
// Contract of every bounded call (dst, size in characters, terminator included):
//   - the result fits: the text and its terminator are written, the result is the number of
//     characters written (terminator not counted);
//   - it does not fit, or size is 0, or the format is bad: dst[0] = 0 when size > 0, the
//     overflow hook is called, the result is -1.
// The type-safe templates check each argument against its conversion; a mismatch is a bad
// format. The va_list forms exist only for the C exports.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace drelm::platform::text {

// FormatArg - one argument of a type-safe call, captured with its kind.
struct FormatArg {
  enum class Kind : uint8_t { kInt, kUInt, kDouble, kNarrow, kWide, kPointer };
  Kind kind;
  union {
    int64_t i;
    uint64_t u;
    double d;
    const char* narrow;
    const char16_t* wide;
    const void* p;
  };
  // Signed width of the original integer type (1, 2, 4, 8), so %x of -1 as int prints ffffffff.
  uint8_t bytes = 8;

  FormatArg(int v) : kind(Kind::kInt), i(v), bytes(4) {}
  FormatArg(long v) : kind(Kind::kInt), i(v), bytes(sizeof(long)) {}
  FormatArg(long long v) : kind(Kind::kInt), i(v), bytes(8) {}
  FormatArg(short v) : kind(Kind::kInt), i(v), bytes(2) {}
  FormatArg(signed char v) : kind(Kind::kInt), i(v), bytes(1) {}
  FormatArg(unsigned v) : kind(Kind::kUInt), u(v), bytes(4) {}
  FormatArg(unsigned long v) : kind(Kind::kUInt), u(v), bytes(sizeof(long)) {}
  FormatArg(unsigned long long v) : kind(Kind::kUInt), u(v), bytes(8) {}
  FormatArg(unsigned short v) : kind(Kind::kUInt), u(v), bytes(2) {}
  FormatArg(unsigned char v) : kind(Kind::kUInt), u(v), bytes(1) {}
  FormatArg(char v) : kind(Kind::kInt), i(v), bytes(1) {}
  FormatArg(char16_t v) : kind(Kind::kUInt), u(v), bytes(2) {}
  FormatArg(bool v) : kind(Kind::kInt), i(v), bytes(4) {}
  FormatArg(double v) : kind(Kind::kDouble), d(v) {}
  FormatArg(float v) : kind(Kind::kDouble), d(v) {}
  FormatArg(const char* v) : kind(Kind::kNarrow), narrow(v) {}
  FormatArg(char* v) : kind(Kind::kNarrow), narrow(v) {}
  FormatArg(const char16_t* v) : kind(Kind::kWide), wide(v) {}
  FormatArg(char16_t* v) : kind(Kind::kWide), wide(v) {}
  FormatArg(const std::string& v) : kind(Kind::kNarrow), narrow(v.c_str()) {}
  FormatArg(const std::u16string& v) : kind(Kind::kWide), wide(v.c_str()) {}
  FormatArg(const void* v) : kind(Kind::kPointer), p(v) {}
  FormatArg(std::nullptr_t) : kind(Kind::kPointer), p(nullptr) {}
};

// FormatArgs - a view of the captured arguments.
struct FormatArgs {
  const FormatArg* args;
  size_t count;
};

// The engine. Each returns the characters written, or -1 under the contract above.
int FormatArgsTo(char* dst, size_t size, const char* format, FormatArgs args);
int FormatArgsTo(char16_t* dst, size_t size, const char16_t* format, FormatArgs args);

// va_list forms for the C exports: the arguments are read as the conversions say.
int FormatV(char* dst, size_t size, const char* format, va_list ap);
int FormatV(char16_t* dst, size_t size, const char16_t* format, va_list ap);

// Unbounded forms: the whole result as an owned string; ok, when given, is false for a bad
// format (the result is then empty).
std::string FormatArgsToString(const char* format, FormatArgs args, bool* ok = nullptr);
std::u16string FormatArgsToString(const char16_t* format, FormatArgs args, bool* ok = nullptr);
std::string FormatVToString(const char* format, va_list ap, bool* ok = nullptr);
std::u16string FormatVToString(const char16_t* format, va_list ap, bool* ok = nullptr);

// Format - type-safe bounded formatting.
template <class Char, class... Args>
int Format(Char* dst, size_t size, const Char* format, const Args&... args) {
  const FormatArg captured[sizeof...(Args) + 1] = {FormatArg(args)..., FormatArg(0)};
  return FormatArgsTo(dst, size, format, FormatArgs{captured, sizeof...(Args)});
}

// FormatString - type-safe formatting into an owned string.
template <class Char, class... Args>
std::basic_string<Char> FormatString(const Char* format, const Args&... args) {
  const FormatArg captured[sizeof...(Args) + 1] = {FormatArg(args)..., FormatArg(0)};
  return FormatArgsToString(format, FormatArgs{captured, sizeof...(Args)});
}

// The overflow hook stands in for the run time's invalid-parameter handler: it is called once
// for every bounded call that did not fit. The common library installs the handler that logs
// "IPH ignored"; by default nothing is called. Returns the previous hook.
using OverflowHook = void (*)();
OverflowHook SetOverflowHook(OverflowHook hook) noexcept;

}  // namespace drelm::platform::text
