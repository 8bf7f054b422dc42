// format_args.h - the engine's parsed conversion and its two argument sources (captured
// FormatArgs and a va_list). Internal to the formatting engine.
//
// Both sources answer the same questions (the next integer, '*' value, double, text,
// character or pointer) and return false when they cannot; the captured source also refuses
// a missing argument and one of the wrong kind, so a type-safe call never reads past its
// arguments.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "platform/text/format.h"

namespace drelm::platform::text::format_detail {

// Length modifiers; kSize covers I, z, j and t (64-bit on this platform).
enum class Len : uint8_t { kNone, kHH, kH, kL, kLL, kI32, kI64, kSize, kW };

// Spec - one parsed conversion.
struct Spec {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  int width = 0;
  int precision = -1;  // -1: none given
  Len len = Len::kNone;
  char conv = 0;
};

// LenBytes - the integer width a length modifier names; 0 when it names none.
inline size_t LenBytes(Len len) {
  switch (len) {
    case Len::kHH: return 1;
    case Len::kH: return 2;
    case Len::kL: return sizeof(long);
    case Len::kI32: return 4;
    case Len::kLL:
    case Len::kI64:
    case Len::kSize: return 8;
    default: return 0;
  }
}

// TruncateSigned / TruncateUnsigned - reduce a value to the low `bytes` bytes, as C would.
inline int64_t TruncateSigned(int64_t v, size_t bytes) {
  switch (bytes) {
    case 1: return static_cast<int8_t>(v);
    case 2: return static_cast<int16_t>(v);
    case 4: return static_cast<int32_t>(v);
    default: return v;
  }
}
inline uint64_t TruncateUnsigned(uint64_t v, size_t bytes) {
  return bytes >= 8 ? v : v & ((uint64_t{1} << (bytes * 8)) - 1);
}

// Text - a text argument: exactly one of narrow/wide is used, as the conversion asked.
struct Text {
  const char* narrow = nullptr;
  const char16_t* wide = nullptr;
};

// WantsWide - whether a %s/%c style conversion takes wide text in output of type Char.
template <class Char>
bool WantsWide(const Spec& spec) {
  if (spec.len == Len::kH || spec.len == Len::kHH) return false;
  if (spec.len == Len::kL || spec.len == Len::kW) return true;
  const bool upper = spec.conv == 'S' || spec.conv == 'C';
  return std::is_same_v<Char, char16_t> != upper;
}

// CapturedSource - arguments of a type-safe call; a missing or mismatched one is an error.
class CapturedSource {
 public:
  explicit CapturedSource(FormatArgs args) : args_(args) {}

  // Integer - the next integer, reduced to the width of the modifier or of its own type.
  bool Integer(const Spec& spec, bool is_signed, uint64_t& out) {
    const FormatArg* a = Take();
    if (!a || (a->kind != FormatArg::Kind::kInt && a->kind != FormatArg::Kind::kUInt)) return false;
    // Narrower types are promoted to int first, as C passes them; a modifier then narrows.
    size_t bytes = a->bytes < 4 ? 4 : a->bytes;
    if (size_t named = LenBytes(spec.len); named != 0 && named < bytes) bytes = named;
    out = is_signed ? static_cast<uint64_t>(TruncateSigned(a->i, bytes))
                    : TruncateUnsigned(a->u, bytes);
    return true;
  }
  // Star - a '*' width or precision.
  bool Star(int& out) {
    const FormatArg* a = Take();
    if (!a || (a->kind != FormatArg::Kind::kInt && a->kind != FormatArg::Kind::kUInt)) return false;
    const bool fits = a->kind == FormatArg::Kind::kUInt
                          ? a->u <= static_cast<uint64_t>(std::numeric_limits<int>::max())
                          : a->i <= std::numeric_limits<int>::max() &&
                                a->i >= -std::numeric_limits<int>::max();
    if (!fits) return false;
    out = static_cast<int>(a->i);
    return true;
  }
  bool Double(double& out) {
    const FormatArg* a = Take();
    if (!a || a->kind != FormatArg::Kind::kDouble) return false;
    out = a->d;
    return true;
  }
  // String - text of the wanted width; a null pointer of any pointer kind is accepted.
  bool String(bool wide, Text& out) {
    const FormatArg* a = Take();
    if (!a) return false;
    if (a->kind == FormatArg::Kind::kPointer && a->p == nullptr) return true;
    if (wide && a->kind == FormatArg::Kind::kWide) {
      out.wide = a->wide;
      return true;
    }
    if (!wide && a->kind == FormatArg::Kind::kNarrow) {
      out.narrow = a->narrow;
      return true;
    }
    return false;
  }
  bool Character(uint32_t& out) {
    const FormatArg* a = Take();
    if (!a || (a->kind != FormatArg::Kind::kInt && a->kind != FormatArg::Kind::kUInt)) return false;
    out = static_cast<uint32_t>(a->u);
    return true;
  }
  bool Pointer(const void*& out) {
    const FormatArg* a = Take();
    if (!a) return false;
    switch (a->kind) {
      case FormatArg::Kind::kPointer: out = a->p; return true;
      case FormatArg::Kind::kNarrow: out = a->narrow; return true;
      case FormatArg::Kind::kWide: out = a->wide; return true;
      default: return false;
    }
  }

 private:
  const FormatArg* Take() { return next_ < args_.count ? &args_.args[next_++] : nullptr; }

  FormatArgs args_;
  size_t next_ = 0;
};

// VaSource - arguments of a C call, read with the types the conversions name.
class VaSource {
 public:
  explicit VaSource(va_list ap) { va_copy(ap_, ap); }
  ~VaSource() { va_end(ap_); }
  VaSource(const VaSource&) = delete;
  VaSource& operator=(const VaSource&) = delete;

  bool Integer(const Spec& spec, bool is_signed, uint64_t& out) {
    switch (spec.len) {
      case Len::kL:
        out = is_signed ? static_cast<uint64_t>(va_arg(ap_, long)) : va_arg(ap_, unsigned long);
        break;
      case Len::kLL:
      case Len::kI64:
      case Len::kSize:
        out = is_signed ? static_cast<uint64_t>(va_arg(ap_, long long))
                        : va_arg(ap_, unsigned long long);
        break;
      default: {
        const size_t bytes =
            spec.len == Len::kNone || spec.len == Len::kI32 ? 4 : LenBytes(spec.len);
        out = is_signed ? static_cast<uint64_t>(TruncateSigned(va_arg(ap_, int), bytes))
                        : TruncateUnsigned(va_arg(ap_, unsigned), bytes);
      }
    }
    return true;
  }
  bool Star(int& out) {
    out = va_arg(ap_, int);
    return out != std::numeric_limits<int>::min();
  }
  bool Double(double& out) {
    out = va_arg(ap_, double);
    return true;
  }
  bool String(bool wide, Text& out) {
    if (wide) {
      out.wide = va_arg(ap_, const char16_t*);
    } else {
      out.narrow = va_arg(ap_, const char*);
    }
    return true;
  }
  bool Character(uint32_t& out) {
    out = va_arg(ap_, unsigned);
    return true;
  }
  bool Pointer(const void*& out) {
    out = va_arg(ap_, const void*);
    return true;
  }

 private:
  va_list ap_;
};

}  // namespace drelm::platform::text::format_detail
