// format.cpp - the printf-style engine behind format.h.
//
// One core, templated on the output character type, the sink (a bounded buffer or an owned
// string) and the argument source (captured FormatArgs or a va_list). The core parses each
// conversion into a Spec, asks the source for the argument the conversion needs, and writes the
// converted text to the sink. Integers, text and characters are converted here; floating values
// get their digits from snprintf of the single number. The bounded sink stops at the first
// character that does not fit, and the caller then empties the buffer: all or nothing.
#include "platform/text/format.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "platform/text/format_args.h"
#include "platform/text/utf.h"

namespace drelm::platform::text {
namespace {

using format_detail::CapturedSource;
using format_detail::Len;
using format_detail::Spec;
using format_detail::Text;
using format_detail::VaSource;
using format_detail::WantsWide;

std::atomic<OverflowHook> g_overflow_hook{nullptr};

// CallOverflowHook - tell the installed handler that a bounded call failed.
void CallOverflowHook() {
  if (OverflowHook hook = g_overflow_hook.load(std::memory_order_acquire)) hook();
}

// BoundedSink - writes into dst[0..size-1); stops and remembers when a character does not fit.
template <class Char>
class BoundedSink {
 public:
  BoundedSink(Char* dst, size_t size) : dst_(dst), cap_(size - 1) {}
  bool Put(Char c) {
    if (n_ >= cap_) return full_ = false;
    dst_[n_++] = c;
    return true;
  }
  bool Put(const Char* s, size_t len) {
    if (len > cap_ - n_) return full_ = false;
    std::memcpy(dst_ + n_, s, len * sizeof(Char));
    n_ += len;
    return true;
  }
  bool Fill(Char c, size_t count) {
    if (count > cap_ - n_) return full_ = false;
    for (size_t i = 0; i < count; ++i) dst_[n_++] = c;
    return true;
  }
  bool ok() const { return full_; }
  size_t size() const { return n_; }

 private:
  Char* dst_;
  size_t cap_;
  size_t n_ = 0;
  bool full_ = true;
};

// StringSink - appends to an owned string without limit.
template <class Char>
class StringSink {
 public:
  explicit StringSink(std::basic_string<Char>& out) : out_(out) {}
  bool Put(Char c) {
    out_.push_back(c);
    return true;
  }
  bool Put(const Char* s, size_t len) {
    out_.append(s, len);
    return true;
  }
  bool Fill(Char c, size_t count) {
    out_.append(count, c);
    return true;
  }
  bool ok() const { return true; }

 private:
  std::basic_string<Char>& out_;
};

// PutAscii - write ASCII text widened to the output type.
template <class Char, class Sink>
bool PutAscii(Sink& sink, const char* s, size_t len) {
  if constexpr (std::is_same_v<Char, char>) {
    return sink.Put(s, len);
  } else {
    for (size_t i = 0; i < len; ++i) {
      if (!sink.Put(static_cast<Char>(static_cast<unsigned char>(s[i])))) return false;
    }
    return true;
  }
}

// PadAround - write `body` (len characters) padded to the conversion's width with spaces.
template <class Char, class Sink>
bool PadAround(Sink& sink, const Spec& spec, const Char* body, size_t len) {
  const size_t pad = spec.width > 0 && static_cast<size_t>(spec.width) > len ? spec.width - len : 0;
  if (!spec.left && !sink.Fill(Char(' '), pad)) return false;
  if (!sink.Put(body, len)) return false;
  return !spec.left || sink.Fill(Char(' '), pad);
}

// WriteInteger - d i u x X o p: sign, prefix, precision zeros, digits, padding.
template <class Char, class Sink>
bool WriteInteger(Sink& sink, const Spec& spec, uint64_t bits, bool is_signed) {
  char digits[24];
  size_t n = 0;
  const char conv = spec.conv;
  const bool negative = is_signed && static_cast<int64_t>(bits) < 0;
  uint64_t mag = negative ? (~bits + 1) : bits;
  const unsigned base = (conv == 'x' || conv == 'X' || conv == 'p') ? 16 : conv == 'o' ? 8 : 10;
  const char* alphabet = (conv == 'x') ? "0123456789abcdef" : "0123456789ABCDEF";
  const bool value_zero = mag == 0;
  if (!(value_zero && spec.precision == 0)) {
    // Digits are produced from the end; constant divisors keep the divisions cheap.
    char* end = digits + sizeof digits;
    char* p = end;
    if (base == 10) {
      do {
        *--p = static_cast<char>('0' + mag % 10);
        mag /= 10;
      } while (mag != 0);
    } else {
      const unsigned shift = base == 16 ? 4 : 3;
      do {
        *--p = alphabet[mag & (base - 1)];
        mag >>= shift;
      } while (mag != 0);
    }
    n = static_cast<size_t>(end - p);
    std::memmove(digits, p, n);
  }
  size_t zeros =
      spec.precision > 0 && static_cast<size_t>(spec.precision) > n ? spec.precision - n : 0;
  if (conv == 'o' && spec.alt && zeros == 0 && (n == 0 || digits[0] != '0')) zeros = 1;

  char prefix[2];
  size_t prefix_len = 0;
  if (negative) {
    prefix[prefix_len++] = '-';
  } else if (is_signed && spec.plus) {
    prefix[prefix_len++] = '+';
  } else if (is_signed && spec.space) {
    prefix[prefix_len++] = ' ';
  } else if ((conv == 'x' || conv == 'X') && spec.alt && !value_zero) {
    prefix[prefix_len++] = '0';
    prefix[prefix_len++] = conv;
  }
  const size_t body = prefix_len + zeros + n;
  size_t pad = spec.width > 0 && static_cast<size_t>(spec.width) > body ? spec.width - body : 0;
  if (spec.zero && !spec.left && spec.precision < 0) {
    zeros += pad;
    pad = 0;
  }
  if (!spec.left && !sink.Fill(Char(' '), pad)) return false;
  if (!PutAscii<Char>(sink, prefix, prefix_len) || !sink.Fill(Char('0'), zeros) ||
      !PutAscii<Char>(sink, digits, n)) {
    return false;
  }
  return !spec.left || sink.Fill(Char(' '), pad);
}

// WriteDouble - e E f g G through snprintf of the single value, so the digits match the C
// library's rounding; the conversion is rebuilt from its parsed parts.
template <class Char, class Sink>
bool WriteDouble(Sink& sink, const Spec& spec, double value) {
  char fmt[32];
  char* f = fmt;
  *f++ = '%';
  if (spec.left) *f++ = '-';
  if (spec.plus) *f++ = '+';
  if (spec.space) *f++ = ' ';
  if (spec.alt) *f++ = '#';
  if (spec.zero) *f++ = '0';
  *f++ = '*';
  *f++ = '.';
  *f++ = '*';
  *f++ = spec.conv;
  *f = 0;
  const int precision = spec.precision < 0 ? 6 : spec.precision;
  char local[128];
  const int n = std::snprintf(local, sizeof local, fmt, spec.width, precision, value);
  if (n < 0) return false;
  if (static_cast<size_t>(n) < sizeof local) return PutAscii<Char>(sink, local, n);
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), fmt, spec.width, precision, value);
  return PutAscii<Char>(sink, big.data(), n);
}

// Utf8PrefixLength - the longest prefix of s[0..max) that does not end inside a well-formed
// UTF-8 sequence (so a precision never splits a character).
size_t Utf8PrefixLength(const char* s, size_t max) {
  size_t cut = max;
  size_t back = 0;
  const auto continuation = [&](size_t i) {
    return (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
  };
  while (back < 3 && back < cut && continuation(cut - back - 1)) ++back;
  if (back >= cut) return cut;
  const unsigned lead = static_cast<unsigned char>(s[cut - back - 1]);
  const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return (need > 1 && back + 1 < need) ? cut - back - 1 : cut;
}

// BoundedLength - characters before the terminator, reading at most max of them.
template <class C>
size_t BoundedLength(const C* s, int precision) {
  const size_t max =
      precision < 0 ? std::numeric_limits<size_t>::max() : static_cast<size_t>(precision);
  size_t n = 0;
  while (n < max && s[n] != 0) ++n;
  return n;
}

// WriteText - s S: the argument text, limited by the precision (counted in the argument's own
// characters, never splitting one) and converted to the output type.
template <class Char, class Sink>
bool WriteText(Sink& sink, const Spec& spec, const Text& text, bool wide) {
  if (wide ? text.wide == nullptr : text.narrow == nullptr) {
    static constexpr char16_t kNull[] = u"(null)";
    const size_t len = BoundedLength(kNull, spec.precision);
    Char body[6];
    for (size_t i = 0; i < len; ++i) body[i] = static_cast<Char>(kNull[i]);
    return PadAround(sink, spec, body, len);
  }
  if (wide) {
    size_t len = BoundedLength(text.wide, spec.precision);
    if (spec.precision >= 0 && len > 0 && len == static_cast<size_t>(spec.precision) &&
        text.wide[len - 1] >= 0xD800 && text.wide[len - 1] <= 0xDBFF &&
        text.wide[len] >= 0xDC00 && text.wide[len] <= 0xDFFF) {
      --len;
    }
    if constexpr (std::is_same_v<Char, char16_t>) {
      return PadAround(sink, spec, text.wide, len);
    } else {
      const std::string converted = Utf16ToUtf8(std::u16string_view(text.wide, len));
      return PadAround(sink, spec, converted.data(), converted.size());
    }
  }
  size_t len = BoundedLength(text.narrow, spec.precision);
  if (spec.precision >= 0) len = Utf8PrefixLength(text.narrow, len);
  if constexpr (std::is_same_v<Char, char>) {
    return PadAround(sink, spec, text.narrow, len);
  } else {
    const std::u16string converted = AnsiToWide(std::string_view(text.narrow, len));
    return PadAround(sink, spec, converted.data(), converted.size());
  }
}

// WriteCharacter - c C: one character converted to the output type.
template <class Char, class Sink>
bool WriteCharacter(Sink& sink, const Spec& spec, uint32_t value, bool wide) {
  if constexpr (std::is_same_v<Char, char>) {
    if (!wide) {
      const char c = static_cast<char>(value & 0xFF);
      return PadAround(sink, spec, &c, 1);
    }
    const char16_t unit = static_cast<char16_t>(value & 0xFFFF);
    const std::string converted = Utf16ToUtf8(std::u16string_view(&unit, 1));
    return PadAround(sink, spec, converted.data(), converted.size());
  } else {
    const char16_t c = wide ? static_cast<char16_t>(value & 0xFFFF)
                            : Windows1252ToUnicode(static_cast<unsigned char>(value & 0xFF));
    return PadAround(sink, spec, &c, 1);
  }
}

// ParseNumber - a run of decimal digits; false when it does not fit an int.
template <class Char>
bool ParseNumber(const Char*& p, int& out) {
  int64_t v = 0;
  while (*p >= Char('0') && *p <= Char('9')) {
    v = v * 10 + (*p - Char('0'));
    if (v > std::numeric_limits<int>::max()) return false;
    ++p;
  }
  out = static_cast<int>(v);
  return true;
}

// ParseLength - the length modifier at p, if any.
template <class Char>
Len ParseLength(const Char*& p) {
  switch (*p) {
    case Char('h'):
      ++p;
      if (*p == Char('h')) return ++p, Len::kHH;
      return Len::kH;
    case Char('l'):
      ++p;
      if (*p == Char('l')) return ++p, Len::kLL;
      return Len::kL;
    case Char('w'): return ++p, Len::kW;
    case Char('z'):
    case Char('j'):
    case Char('t'): return ++p, Len::kSize;
    case Char('I'):
      if (p[1] == Char('6') && p[2] == Char('4')) return p += 3, Len::kI64;
      if (p[1] == Char('3') && p[2] == Char('2')) return p += 3, Len::kI32;
      return ++p, Len::kSize;
    default: return Len::kNone;
  }
}

// ParseSpec - flags, width, precision and length after a '%'; '*' values come from src.
template <class Char, class Source>
bool ParseSpec(const Char*& p, Source& src, Spec& spec) {
  for (;; ++p) {
    if (*p == Char('-')) spec.left = true;
    else if (*p == Char('+')) spec.plus = true;
    else if (*p == Char(' ')) spec.space = true;
    else if (*p == Char('#')) spec.alt = true;
    else if (*p == Char('0')) spec.zero = true;
    else break;
  }
  if (*p == Char('*')) {
    ++p;
    if (!src.Star(spec.width)) return false;
    if (spec.width < 0) {
      spec.left = true;
      spec.width = -spec.width;
    }
  } else if (!ParseNumber(p, spec.width)) {
    return false;
  }
  if (*p == Char('.')) {
    ++p;
    if (*p == Char('*')) {
      ++p;
      if (!src.Star(spec.precision)) return false;
      if (spec.precision < 0) spec.precision = -1;
    } else if (!ParseNumber(p, spec.precision)) {
      return false;
    }
  }
  spec.len = ParseLength(p);
  const Char c = *p;
  if (c == 0 || c > 0x7F) return false;
  spec.conv = static_cast<char>(c);
  ++p;
  return true;
}

// Convert - one conversion; false for a bad conversion or when the sink is full.
template <class Char, class Sink, class Source>
bool Convert(Sink& sink, const Spec& spec, Source& src, bool& bad) {
  switch (spec.conv) {
    case '%': return sink.Put(Char('%'));
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
    case 'o': {
      const bool is_signed = spec.conv == 'd' || spec.conv == 'i';
      uint64_t v;
      if (!src.Integer(spec, is_signed, v)) break;
      return WriteInteger<Char>(sink, spec, v, is_signed);
    }
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G': {
      double v;
      if (!src.Double(v)) break;
      return WriteDouble<Char>(sink, spec, v);
    }
    case 's':
    case 'S': {
      const bool wide = WantsWide<Char>(spec);
      Text text;
      if (!src.String(wide, text)) break;
      return WriteText<Char>(sink, spec, text, wide);
    }
    case 'c':
    case 'C': {
      const bool wide = WantsWide<Char>(spec);
      uint32_t v;
      if (!src.Character(v)) break;
      return WriteCharacter<Char>(sink, spec, v, wide);
    }
    case 'p': {
      // Pointers print as the full 64-bit value in upper-case hex, as Windows' printf prints %p.
      const void* v;
      if (!src.Pointer(v)) break;
      Spec hex = spec;
      hex.precision = 16;
      hex.alt = false;
      return WriteInteger<Char>(sink, hex, reinterpret_cast<uintptr_t>(v), false);
    }
    default: break;
  }
  bad = true;
  return false;
}

// Run - the whole format; false when the format is bad or the sink is full.
template <class Char, class Sink, class Source>
bool Run(Sink& sink, const Char* format, Source& src) {
  if (format == nullptr) return false;
  const Char* p = format;
  while (*p != 0) {
    const Char* run = p;
    while (*p != 0 && *p != Char('%')) ++p;
    if (p != run && !sink.Put(run, static_cast<size_t>(p - run))) return false;
    if (*p == 0) break;
    ++p;
    Spec spec;
    bool bad = false;
    if (!ParseSpec(p, src, spec) || !Convert<Char>(sink, spec, src, bad)) return false;
  }
  return true;
}

// Bounded - the bounded contract around Run.
template <class Char, class Source>
int Bounded(Char* dst, size_t size, const Char* format, Source& src) {
  if (dst == nullptr || size == 0 || size > static_cast<size_t>(std::numeric_limits<int>::max())) {
    if (dst != nullptr && size > 0) dst[0] = 0;
    CallOverflowHook();
    return -1;
  }
  BoundedSink<Char> sink(dst, size);
  bool good = false;
  try {
    good = Run<Char>(sink, format, src);
  } catch (const std::bad_alloc&) {
    good = false;  // a converted argument too large for memory cannot fit either
  }
  if (!good) {
    // Nothing of a failed call stays behind, not even past the terminator.
    std::fill(dst, dst + sink.size() + 1, Char(0));
    CallOverflowHook();
    return -1;
  }
  dst[sink.size()] = 0;
  return static_cast<int>(sink.size());
}

// Unbounded - the owned-string form around Run.
template <class Char, class Source>
std::basic_string<Char> Unbounded(const Char* format, Source& src, bool* ok) {
  std::basic_string<Char> out;
  StringSink<Char> sink(out);
  bool good = false;
  try {
    good = Run<Char>(sink, format, src);
  } catch (const std::bad_alloc&) {
    good = false;  // a width or text too large for memory: reported like a bad format
  } catch (const std::length_error&) {
    good = false;
  }
  if (ok) *ok = good;
  if (!good) std::basic_string<Char>().swap(out);
  return out;
}

}  // namespace

int FormatArgsTo(char* dst, size_t size, const char* format, FormatArgs args) {
  CapturedSource src(args);
  return Bounded(dst, size, format, src);
}

int FormatArgsTo(char16_t* dst, size_t size, const char16_t* format, FormatArgs args) {
  CapturedSource src(args);
  return Bounded(dst, size, format, src);
}

int FormatV(char* dst, size_t size, const char* format, va_list ap) {
  VaSource src(ap);
  return Bounded(dst, size, format, src);
}

int FormatV(char16_t* dst, size_t size, const char16_t* format, va_list ap) {
  VaSource src(ap);
  return Bounded(dst, size, format, src);
}

std::string FormatArgsToString(const char* format, FormatArgs args, bool* ok) {
  CapturedSource src(args);
  return Unbounded(format, src, ok);
}

std::u16string FormatArgsToString(const char16_t* format, FormatArgs args, bool* ok) {
  CapturedSource src(args);
  return Unbounded(format, src, ok);
}

std::string FormatVToString(const char* format, va_list ap, bool* ok) {
  VaSource src(ap);
  return Unbounded(format, src, ok);
}

std::u16string FormatVToString(const char16_t* format, va_list ap, bool* ok) {
  VaSource src(ap);
  return Unbounded(format, src, ok);
}

OverflowHook SetOverflowHook(OverflowHook hook) noexcept {
  return g_overflow_hook.exchange(hook, std::memory_order_acq_rel);
}

}  // namespace drelm::platform::text
