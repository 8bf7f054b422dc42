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
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define DRELM_WIDE_SCANS 1
// The functions built for AVX2 beside the baseline; they run only where the processor has it.
#define DRELM_AVX2 __attribute__((target("avx2")))
#endif

namespace drelm::engine::insert {
namespace {

#if defined(DRELM_WIDE_SCANS)
// Set as the library loads (the processor's features read first, whatever the order of the
// initialisers); until then the scans take the SSE2 blocks.
bool wideScans = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

// Narrowed32 - the 32 code units from at as bytes, in order (saturated as the SSE2 scans do:
// a unit above 0xFF reads as 0xFF, one from 0x8000 on as 0). The pack works within each half
// of the register; the permute puts the four quarters back in order.
DRELM_AVX2 inline __m256i Narrowed32(const char16_t* at) noexcept {
  const __m256i packed = _mm256_packus_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)),
                                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 16)));
  return _mm256_permute4x64_epi64(packed, 0xD8);
}
#endif

}  // namespace

bool WideScans() noexcept {
#if defined(DRELM_WIDE_SCANS)
  return wideScans;
#else
  return false;
#endif
}

bool SetWideScans(bool wide) noexcept {
#if defined(DRELM_WIDE_SCANS)
  const bool before = wideScans;
  wideScans = wide && __builtin_cpu_supports("avx2");
  return before;
#else
  static_cast<void>(wide);
  return false;
#endif
}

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

namespace {

// The units outside ASCII whose simple lower case lies in ASCII.
constexpr char16_t kCapitalIWithDot = 0x0130;  // to "i"
constexpr char16_t kKelvinSign = 0x212A;         // to "k"

}  // namespace

std::optional<FoldedScan> FoldedScan::Make(std::u16string_view folded) {
  FoldedScan scan;
  const auto narrow = [&](char16_t unit) {
#if defined(__SSE2__)
    scan.narrowOthers_[scan.narrowCount_++] = _mm_set1_epi8(static_cast<char>(unit));
#endif
  };
  for (const char16_t unit : folded) {
    if (unit >= 0x80 || (unit >= u'A' && unit <= u'Z')) return std::nullopt;
    if (scan.folded_.find(unit) != std::u16string::npos) continue;
    if (scan.folded_.size() == kMaxUnits) return std::nullopt;
    scan.folded_.push_back(unit);
    if (IsAsciiAlpha(unit)) {
#if defined(__SSE2__)
      scan.narrowLetters_[scan.letterCount_++] = _mm_set1_epi8(static_cast<char>(unit));
#endif
    } else {
      narrow(unit);
    }
  }
  // Narrowed, the units outside ASCII that fold to "i" and "k" read as 0xFF, and those from
  // 0x8000 on as 0: both are checked one by one.
  const bool outside = scan.folded_.find_first_of(u"ik") != std::u16string::npos;
  if (outside) narrow(0xFF);
  scan.checks_ = outside || scan.folded_.find(u'\0') != std::u16string::npos;
  return scan;
}

bool FoldedScan::Holds(char16_t c) const noexcept {
  if (c == kCapitalIWithDot) c = u'i';
  if (c == kKelvinSign) c = u'k';
  return c < 0x80 && folded_.find(FoldCase(c)) != std::u16string::npos;
}

// BlockBits - one bit per code unit of text[at, at + 32) for the units that may fold to one of
// the units: with SSE2 the units are narrowed to bytes first (with saturation, so a unit above
// 0xFF reads as 0xFF or 0, which Next then checks), and sixteen are compared at once.
uint32_t FoldedScan::BlockBits(const char16_t* at) const noexcept {
#if defined(__SSE2__)
  const __m128i caseBit = _mm_set1_epi8(0x20);
  uint32_t bits = 0;
  for (size_t half = 0; half < 2; ++half) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * half));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * half + 8));
    const __m128i bytes = _mm_packus_epi16(low, high);
    const __m128i lower = _mm_or_si128(bytes, caseBit);
    __m128i hit = _mm_setzero_si128();
    for (size_t k = 0; k < letterCount_; ++k) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(lower, narrowLetters_[k]));
    for (size_t k = 0; k < narrowCount_; ++k) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(bytes, narrowOthers_[k]));
    bits |= static_cast<uint32_t>(_mm_movemask_epi8(hit)) << (16 * half);
  }
  return bits;
#else
  uint32_t bits = 0;
  for (size_t k = 0; k < 32; ++k) {
    if (Holds(at[k])) bits |= uint32_t{1} << k;
  }
  return bits;
#endif
}

// NextBy - 32 code units a round; a bit for a unit that is only maybe one (narrowed) is
// checked.
template <class Bits>
[[gnu::always_inline]] inline size_t FoldedScan::NextBy(std::u16string_view text, size_t from,
                                                        const Bits& blockBits) const noexcept {
  const char16_t* data = text.data();
  const size_t size = text.size();
  size_t i = from;
  for (; i + kBlock <= size; i += kBlock) {
    for (uint32_t bits = blockBits(data + i); bits != 0; bits &= bits - 1) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(bits));
      if (!checks_ || Holds(data[at])) return at;
    }
  }
  for (; i < size; ++i) {
    if (Holds(data[i])) return i;
  }
  return size;
}

// NextWide - NextBy with the 32 units compared at once.
#if defined(DRELM_WIDE_SCANS)
DRELM_AVX2 size_t FoldedScan::NextWide(std::u16string_view text, size_t from) const noexcept {
  __m256i letters[kMaxUnits];
  __m256i others[kMaxUnits + 1];
  for (size_t k = 0; k < letterCount_; ++k) letters[k] = _mm256_broadcastsi128_si256(narrowLetters_[k]);
  for (size_t k = 0; k < narrowCount_; ++k) others[k] = _mm256_broadcastsi128_si256(narrowOthers_[k]);
  const __m256i caseBit = _mm256_set1_epi8(0x20);
  return NextBy(text, from, [&](const char16_t* at) DRELM_AVX2 {
    const __m256i bytes = Narrowed32(at);
    const __m256i lower = _mm256_or_si256(bytes, caseBit);
    __m256i hit = _mm256_setzero_si256();
    for (size_t k = 0; k < letterCount_; ++k) hit = _mm256_or_si256(hit, _mm256_cmpeq_epi8(lower, letters[k]));
    for (size_t k = 0; k < narrowCount_; ++k) hit = _mm256_or_si256(hit, _mm256_cmpeq_epi8(bytes, others[k]));
    return static_cast<uint32_t>(_mm256_movemask_epi8(hit));
  });
}
#else
size_t FoldedScan::NextWide(std::u16string_view text, size_t from) const noexcept { return Next(text, from); }
#endif

size_t FoldedScan::Next(std::u16string_view text, size_t from) const noexcept {
  if (WideScans()) return NextWide(text, from);
  return NextBy(text, from, [this](const char16_t* at) { return BlockBits(at); });
}

namespace {

// RarityTable - UnitRarity of each ASCII unit, made once by the compiler (the needle and
// separator choices ask for it many times a message).
constexpr std::array<int, 128> RarityTable() {
  constexpr std::u16string_view kLetterOrder = u"zqxjkvbpygfwmucldrhsnioate";
  constexpr std::u16string_view kCommonPunctuation = u",.;/()=&\"'";
  std::array<int, 128> table{};
  for (char16_t c = 0; c < 128; ++c) {
    int rank = 0;
    if (c == u'<' || c == u'>') {
      rank = 60;
    } else if (kCommonPunctuation.find(c) != std::u16string_view::npos) {
      rank = 50;
    } else if (IsAsciiDigit(c)) {
      rank = 30;
    } else if (const size_t at = kLetterOrder.find(c); at != std::u16string_view::npos) {
      rank = 2 + static_cast<int>(at);
    }
    table[c] = rank;
  }
  return table;
}
constexpr std::array<int, 128> kRarity = RarityTable();

}  // namespace

int UnitRarity(char16_t c) noexcept { return c >= 0x80 ? 1 : kRarity[c]; }

NeedleFinder::NeedleFinder(std::u16string_view needle) noexcept : needle_(needle) {
  const auto rarest = [&](size_t skip) {
    size_t best = std::u16string_view::npos;
    for (size_t k = 0; k < needle.size(); ++k) {
      const char16_t folded = FoldCase(needle[k]);
      if (k == skip || folded >= 0x80) continue;
      if (best == std::u16string_view::npos || UnitRarity(folded) < UnitRarity(FoldCase(needle[best]))) best = k;
    }
    return best;
  };
  const size_t first = rarest(std::u16string_view::npos);
  if (first == std::u16string_view::npos) return;
  size_t second = rarest(first);
  if (second == std::u16string_view::npos) second = first;
  probes_ = {Probe{first, FoldCase(needle[first])}, Probe{second, FoldCase(needle[second])}};
  probed_ = true;
}

bool NeedleFinder::At(std::u16string_view text, size_t at) const noexcept {
  return FoldCase(text[at + probes_[0].offset]) == probes_[0].folded && StartsWithNoCase(text, at, needle_);
}

// BlockBits - a bit for each of the 32 places from at whose units at the probes' offsets may
// fold to the probes' values: a letter is compared with the case bit set, another unit as it
// is; narrowed, the units outside ASCII that fold to "i" and "k" read as 0xFF and those from
// 0x8000 on as 0, so 0xFF stands for a maybe "i" or "k" (At checks every place in full).
uint32_t NeedleFinder::BlockBits(const char16_t* at) const noexcept {
#if defined(__SSE2__)
  const auto narrowed = [](const char16_t* from) {
    return _mm_packus_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 8)));
  };
  const auto matches = [](__m128i bytes, char16_t folded) {
    if (!IsAsciiAlpha(folded)) return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(folded)));
    __m128i hit = _mm_cmpeq_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), _mm_set1_epi8(static_cast<char>(folded)));
    if (folded == u'i' || folded == u'k') hit = _mm_or_si128(hit, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(-1)));
    return hit;
  };
  uint32_t bits = 0;
  for (size_t half = 0; half < 2; ++half) {
    const char16_t* places = at + 16 * half;
    const __m128i hit = _mm_and_si128(matches(narrowed(places + probes_[0].offset), probes_[0].folded),
                                      matches(narrowed(places + probes_[1].offset), probes_[1].folded));
    bits |= static_cast<uint32_t>(_mm_movemask_epi8(hit)) << (16 * half);
  }
  return bits;
#else
  uint32_t bits = 0;
  for (size_t k = 0; k < kBlock; ++k) {
    if (FoldCase(at[k + probes_[0].offset]) == probes_[0].folded &&
        FoldCase(at[k + probes_[1].offset]) == probes_[1].folded) {
      bits |= uint32_t{1} << k;
    }
  }
  return bits;
#endif
}

// FindWithoutProbes - jump from one place of the needle's rarest unit to the next, then compare
// the needle where it would start.
size_t NeedleFinder::FindWithoutProbes(std::u16string_view text, size_t from) const noexcept {
  size_t offset = 0;
  for (size_t k = 1; k < needle_.size(); ++k) {
    if (UnitRarity(FoldCase(needle_[k])) < UnitRarity(FoldCase(needle_[offset]))) offset = k;
  }
  const char16_t anchor = FoldCase(needle_[offset]);
  const CandidateScan scan(CaseVariants(anchor));
  CandidateCursor cursor(scan, text);
  const size_t last = text.size() - needle_.size();
  for (size_t at = cursor.Next(from + offset); at - offset <= last; at = cursor.Next(at + 1)) {
    if (FoldCase(text[at]) == anchor && StartsWithNoCase(text, at - offset, needle_)) return at - offset;
  }
  return std::u16string_view::npos;
}

// FindBy - blocks of 32 places while the probes' units lie in the text, then place by place.
template <class Bits>
[[gnu::always_inline]] inline size_t NeedleFinder::FindBy(std::u16string_view text, size_t from,
                                                          const Bits& blockBits) const noexcept {
  if (needle_.empty()) return from <= text.size() ? from : std::u16string_view::npos;
  if (from >= text.size() || text.size() - from < needle_.size()) return std::u16string_view::npos;
  if (!probed_) return FindWithoutProbes(text, from);
  const size_t end = text.size() - needle_.size() + 1;  // past the last place
  size_t at = from;
  for (; end - at >= kBlock; at += kBlock) {
    for (uint32_t bits = blockBits(text.data() + at); bits != 0; bits &= bits - 1) {
      const size_t place = at + static_cast<size_t>(__builtin_ctz(bits));
      if (At(text, place)) return place;
    }
  }
  for (; at < end; ++at) {
    if (At(text, at)) return at;
  }
  return std::u16string_view::npos;
}

// FindBeforeBy - the same from the end backwards: blocks from the last place down, then the
// places before the first block.
template <class Bits>
[[gnu::always_inline]] inline size_t NeedleFinder::FindBeforeBy(std::u16string_view text, size_t end,
                                                                const Bits& blockBits) const noexcept {
  if (text.size() < needle_.size()) return std::u16string_view::npos;
  size_t stop = std::min(end, text.size() - needle_.size() + 1);  // past the last place
  if (needle_.empty()) return stop > 0 ? stop - 1 : std::u16string_view::npos;
  if (probed_) {
    for (; stop >= kBlock; stop -= kBlock) {
      const size_t at = stop - kBlock;
      for (uint32_t bits = blockBits(text.data() + at); bits != 0;) {
        const size_t high = 31 - static_cast<size_t>(__builtin_clz(bits));
        if (At(text, at + high)) return at + high;
        bits &= ~(uint32_t{1} << high);
      }
    }
  }
  while (stop > 0) {
    --stop;
    if (StartsWithNoCase(text, stop, needle_)) return stop;
  }
  return std::u16string_view::npos;
}

#if defined(DRELM_WIDE_SCANS)
// ProbeMatch - a probe's test made ready for AVX2: a letter with the case bit set (and 0xFF as
// a maybe "i" or "k"), another unit as it is - as BlockBits tests it.
struct ProbeMatch {
  __m256i caseBit;
  __m256i folded;
  bool maybeOutside;
};

DRELM_AVX2 inline ProbeMatch MakeProbeMatch(char16_t folded) noexcept {
  return {_mm256_set1_epi8(IsAsciiAlpha(folded) ? 0x20 : 0), _mm256_set1_epi8(static_cast<char>(folded)),
          folded == u'i' || folded == u'k'};
}

DRELM_AVX2 inline __m256i Matches(const ProbeMatch& probe, __m256i bytes) noexcept {
  const __m256i hit = _mm256_cmpeq_epi8(_mm256_or_si256(bytes, probe.caseBit), probe.folded);
  if (!probe.maybeOutside) return hit;
  return _mm256_or_si256(hit, _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(-1)));
}

// WideProbes - NeedleFinder's BlockBits with AVX2: both probes tested for 32 places at once.
struct WideProbes {
  ProbeMatch first, second;
  size_t firstOffset, secondOffset;
  DRELM_AVX2 uint32_t operator()(const char16_t* at) const noexcept {
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(
        Matches(first, Narrowed32(at + firstOffset)), Matches(second, Narrowed32(at + secondOffset)))));
  }
};

// FindWide / FindBeforeWide - FindBy and FindBeforeBy with the 32 places tested at once.
DRELM_AVX2 size_t NeedleFinder::FindWide(std::u16string_view text, size_t from) const noexcept {
  return FindBy(text, from, WideProbes{MakeProbeMatch(probes_[0].folded), MakeProbeMatch(probes_[1].folded),
                                       probes_[0].offset, probes_[1].offset});
}

DRELM_AVX2 size_t NeedleFinder::FindBeforeWide(std::u16string_view text, size_t end) const noexcept {
  return FindBeforeBy(text, end, WideProbes{MakeProbeMatch(probes_[0].folded), MakeProbeMatch(probes_[1].folded),
                                            probes_[0].offset, probes_[1].offset});
}
#else
size_t NeedleFinder::FindWide(std::u16string_view text, size_t from) const noexcept { return Find(text, from); }
size_t NeedleFinder::FindBeforeWide(std::u16string_view text, size_t end) const noexcept {
  return FindBefore(text, end);
}
#endif

size_t NeedleFinder::Find(std::u16string_view text, size_t from) const noexcept {
  if (WideScans()) return FindWide(text, from);
  return FindBy(text, from, [this](const char16_t* at) { return BlockBits(at); });
}

size_t NeedleFinder::FindBefore(std::u16string_view text, size_t end) const noexcept {
  if (WideScans()) return FindBeforeWide(text, end);
  return FindBeforeBy(text, end, [this](const char16_t* at) { return BlockBits(at); });
}

// FindNoCase - one search with a finder made for it.
size_t FindNoCase(std::u16string_view text, std::u16string_view needle, size_t from) noexcept {
  return NeedleFinder(needle).Find(text, from);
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
  const NeedleFinder finder(lessAndName);
  for (size_t at = finder.Find(text, from); at != std::u16string_view::npos; at = finder.Find(text, at + 1)) {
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
