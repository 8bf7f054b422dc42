// insert_text.cpp - case folding, case-insensitive searches and log text helpers.
#include "engine/insert/insert_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include <unicode/uchar.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace drelm::engine::insert {

// FoldCaseSlow - ICU simple lower case for the BMP outside ASCII; surrogates stay.
char16_t FoldCaseSlow(char16_t c) noexcept {
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  const UChar32 lower = u_tolower(static_cast<UChar32>(c));
  return lower <= 0xFFFF ? static_cast<char16_t>(lower) : c;
}

// FoldedCopy - fold every code unit.
std::u16string FoldedCopy(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = FoldCase(c);
  return out;
}

// StartsWithNoCase - compare the needle against the text at pos.
bool StartsWithNoCase(std::u16string_view text, size_t pos, std::u16string_view needle) noexcept {
  if (pos > text.size() || text.size() - pos < needle.size()) return false;
  for (size_t i = 0; i < needle.size(); ++i) {
    if (FoldCase(text[pos + i]) != FoldCase(needle[i])) return false;
  }
  return true;
}

CandidateUnits CaseVariants(char16_t folded) noexcept {
  const char16_t upper = folded >= u'a' && folded <= u'z' ? static_cast<char16_t>(folded - 32) : folded;
  CandidateUnits units;
  units.fill(folded);
  units[1] = upper;
  return units;
}

// CandidateScan - the distinct units, each broadcast into a whole vector (every compared value
// is a whole vector: a scalar operand makes clang 14 crash).
CandidateScan::CandidateScan(const CandidateUnits& units) noexcept {
  for (const char16_t unit : units) {
    if (std::find(units_.begin(), units_.begin() + count_, unit) != units_.begin() + count_) continue;
    units_[count_] = unit;
    wanted_[count_] = Lanes{} + static_cast<uint16_t>(unit);
    ++count_;
  }
}

// Next - eight lanes at a time (GCC vector extensions: SSE2 or NEON), then the lane.
size_t CandidateScan::Next(std::u16string_view text, size_t from) const noexcept {
  using Mask = int16_t __attribute__((vector_size(16)));
  const Lanes high = Lanes{} + static_cast<uint16_t>(0x80);
  const char16_t* data = text.data();
  const size_t size = text.size();
  const size_t count = count_;
  size_t i = from;
  for (; i + 8 <= size; i += 8) {
    Lanes v;
    std::memcpy(&v, data + i, sizeof v);
    Mask hit = v >= high;
    for (size_t k = 0; k < count; ++k) hit |= v == wanted_[k];
    uint64_t halves[2];
    std::memcpy(halves, &hit, sizeof halves);
    if ((halves[0] | halves[1]) != 0) break;
  }
  for (; i < size; ++i) {
    const char16_t c = data[i];
    if (c >= 0x80) return i;
    for (size_t k = 0; k < count; ++k) {
      if (c == units_[k]) return i;
    }
  }
  return size;
}

bool CandidateScan::IsCandidate(char16_t c) const noexcept {
  if (c >= 0x80) return true;
  for (size_t k = 0; k < count_; ++k) {
    if (c == units_[k]) return true;
  }
  return false;
}

// BlockBits - four vectors of eight lanes; each lane's mask bytes become two bits.
uint64_t CandidateScan::BlockBits(std::u16string_view text, size_t from) const noexcept {
  const char16_t* data = text.data();
  uint64_t bits = 0;
  if (from + 32 > text.size()) {
    for (size_t i = from; i < text.size(); ++i) {
      if (IsCandidate(data[i])) bits |= uint64_t{3} << (2 * (i - from));
    }
    return bits;
  }
  using Mask = int16_t __attribute__((vector_size(16)));
  const Lanes high = Lanes{} + static_cast<uint16_t>(0x80);
  for (size_t j = 0; j < 4; ++j) {
    Lanes v;
    std::memcpy(&v, data + from + 8 * j, sizeof v);
    Mask hit = v >= high;
    for (size_t k = 0; k < count_; ++k) hit |= v == wanted_[k];
#if defined(__SSE2__)
    const uint64_t lanes = static_cast<uint32_t>(_mm_movemask_epi8(reinterpret_cast<__m128i>(hit)));
#else
    uint64_t lanes = 0;
    for (int k = 0; k < 8; ++k) {
      if (hit[k] != 0) lanes |= uint64_t{3} << (2 * k);
    }
#endif
    bits |= lanes << (16 * j);
  }
  return bits;
}

// Next - the kept block's bits from from on, else the blocks that follow.
size_t CandidateCursor::Next(size_t from) noexcept {
  const size_t size = text_.size();
  if (from >= blockStart_ && from - blockStart_ < kBlock) {
    const uint64_t rest = bits_ & (~uint64_t{0} << (2 * (from - blockStart_)));
    if (rest != 0) return blockStart_ + static_cast<size_t>(__builtin_ctzll(rest)) / 2;
    from = blockStart_ + kBlock;
  }
  for (; from < size; from += kBlock) {
    blockStart_ = from;
    bits_ = scan_.BlockBits(text_, from);
    if (bits_ != 0) return from + static_cast<size_t>(__builtin_ctzll(bits_)) / 2;
  }
  return size;
}

int UnitRarity(char16_t c) noexcept {
  constexpr std::u16string_view kLetterOrder = u"zqxjkvbpygfwmucldrhsnioate";
  constexpr std::u16string_view kCommonPunctuation = u",.;/()=&\"'";
  if (c >= 0x80) return 1;
  if (c == u'<' || c == u'>') return 60;
  if (kCommonPunctuation.find(c) != std::u16string_view::npos) return 50;
  if (IsAsciiDigit(c)) return 30;
  if (const size_t at = kLetterOrder.find(c); at != std::u16string_view::npos) return 2 + static_cast<int>(at);
  return 0;
}

// FindNoCase - jump from one place of the needle's rarest unit to the next, then compare the
// needle where it would start.
size_t FindNoCase(std::u16string_view text, std::u16string_view needle, size_t from) noexcept {
  if (needle.empty()) return from <= text.size() ? from : std::u16string_view::npos;
  if (from >= text.size() || text.size() - from < needle.size()) return std::u16string_view::npos;
  size_t offset = 0;
  for (size_t k = 1; k < needle.size(); ++k) {
    if (UnitRarity(FoldCase(needle[k])) < UnitRarity(FoldCase(needle[offset]))) offset = k;
  }
  const char16_t anchor = FoldCase(needle[offset]);
  const CandidateScan scan(CaseVariants(anchor));
  CandidateCursor cursor(scan, text);
  const size_t last = text.size() - needle.size();
  for (size_t at = cursor.Next(from + offset); at - offset <= last; at = cursor.Next(at + 1)) {
    if (FoldCase(text[at]) == anchor && StartsWithNoCase(text, at - offset, needle)) return at - offset;
  }
  return std::u16string_view::npos;
}

// StartsTag - a name match that does not run on into a longer name.
bool StartsTag(std::u16string_view text, size_t pos, std::u16string_view lessAndName) noexcept {
  if (!StartsWithNoCase(text, pos, lessAndName)) return false;
  const size_t after = pos + lessAndName.size();
  if (after == text.size()) return true;
  const char16_t c = text[after];
  return IsHtmlSpace(c) || c == u'>' || c == u'/';
}

// FindOpeningTag - skip matches that run on into a longer name.
size_t FindOpeningTag(std::u16string_view text, std::u16string_view lessAndName, size_t from) noexcept {
  for (size_t at = FindNoCase(text, lessAndName, from); at != std::u16string_view::npos;
       at = FindNoCase(text, lessAndName, at + 1)) {
    if (StartsTag(text, at, lessAndName)) return at;
  }
  return std::u16string_view::npos;
}

// NumberText - decimal digits, with a sign when negative.
std::u16string NumberText(long long value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace drelm::engine::insert
