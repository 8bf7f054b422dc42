// utf.cpp - UTF-8 / UTF-16 / windows-1252 conversions.
#include "platform/text/utf.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace drelm::platform::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// DecodeUtf8At - decode one well-formed sequence at in[pos]; returns its length, or 0 when the
// bytes at pos do not start a well-formed sequence. On 0, bad receives the length of the
// maximal ill-formed prefix to skip (at least 1).
size_t DecodeUtf8At(std::string_view in, size_t pos, char32_t& cp, size_t& bad) noexcept {
  const auto b = [&](size_t i) -> unsigned { return static_cast<unsigned char>(in[pos + i]); };
  const size_t avail = in.size() - pos;
  const unsigned lead = b(0);
  bad = 1;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  size_t need;
  unsigned lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t i = 1; i < need; ++i) {
    if (i >= avail) return 0;
    const unsigned c = b(i);
    const unsigned l = (i == 1) ? lo : 0x80, h = (i == 1) ? hi : 0xBF;
    if (c < l || c > h) return 0;
    cp = (cp << 6) | (c & 0x3F);
    bad = i + 1;
  }
  return need;
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

const char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

std::u16string Utf8ToUtf16(std::string_view in, size_t* repairs) {
  std::u16string out;
  out.reserve(in.size());
  size_t fixed = 0;
  for (size_t pos = 0; pos < in.size();) {
    char32_t cp;
    size_t bad;
    const size_t n = DecodeUtf8At(in, pos, cp, bad);
    if (n == 0) {
      AppendUtf16(out, kReplacement);
      ++fixed;
      pos += bad;
    } else {
      AppendUtf16(out, cp);
      pos += n;
    }
  }
  if (repairs) *repairs = fixed;
  return out;
}

std::string Utf16ToUtf8(std::u16string_view in, size_t* repairs) {
  std::string out;
  out.reserve(in.size() + in.size() / 2);
  size_t fixed = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    char32_t cp = in[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
        in[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
      ++fixed;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  if (repairs) *repairs = fixed;
  return out;
}

char16_t Windows1252ToUnicode(unsigned char byte) noexcept {
  return (byte >= 0x80 && byte < 0xA0) ? kCp1252High[byte - 0x80] : static_cast<char16_t>(byte);
}

std::u16string AnsiToWide(std::string_view in) {
  std::u16string out;
  out.reserve(in.size());
  for (size_t pos = 0; pos < in.size();) {
    char32_t cp;
    size_t bad;
    const size_t n = DecodeUtf8At(in, pos, cp, bad);
    if (n == 0) {
      out.push_back(Windows1252ToUnicode(static_cast<unsigned char>(in[pos])));
      ++pos;
    } else {
      AppendUtf16(out, cp);
      pos += n;
    }
  }
  return out;
}

bool IsValidUtf8(std::string_view in) noexcept {
  for (size_t pos = 0; pos < in.size();) {
#if defined(__SSE2__)
    // Runs of ASCII pass 16 bytes a round.
    while (pos + 16 <= in.size() &&
           _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in.data() + pos))) == 0)
      pos += 16;
    if (pos == in.size()) break;
#endif
    char32_t cp;
    size_t bad;
    const size_t n = DecodeUtf8At(in, pos, cp, bad);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

size_t WideLength(const char16_t* text) noexcept {
  if (!text) return 0;
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

}  // namespace drelm::platform::text
