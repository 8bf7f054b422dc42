// insert_text.h - the small text helpers of disclaimer insertion.
//
// Case-insensitive comparison folds one UTF-16 code unit at a time (ASCII directly, other BMP
// characters through ICU's simple lower-case mapping); surrogates compare as they are. The
// searches are scans in one direction: their needles are markers and separator words, a few
// dozen characters at most, so the cost stays linear in the text; they test a rare unit or two
// of the needle for many places at once and compare in full only where those stand.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace drelm::engine::insert {

// WideScans - whether the scans below test their 32 code units a round with AVX2 (where the
// processor has it; nothing else changes) rather than SSE2. SetWideScans turns that off and on
// again (tests cover both); it returns the setting before the call and takes effect only where
// the processor has AVX2.
[[nodiscard]] bool WideScans() noexcept;
bool SetWideScans(bool wide) noexcept;

// FoldCaseSlow - the lower-case form of a code unit outside ASCII.
[[nodiscard]] char16_t FoldCaseSlow(char16_t c) noexcept;

// FoldCase - the lower-case form of one code unit (inline: the searches call it per character).
[[nodiscard]] inline char16_t FoldCase(char16_t c) noexcept {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  return FoldCaseSlow(c);
}

// FoldedCopy - the text with every code unit folded.
[[nodiscard]] std::u16string FoldedCopy(std::u16string_view text);

// StartsWithNoCase - true when text[pos...] begins with the needle, ignoring case.
[[nodiscard]] bool StartsWithNoCase(std::u16string_view text, size_t pos,
                                    std::u16string_view needle) noexcept;

// CandidateUnits - the code units a search must stop at (repeat one to use fewer).
using CandidateUnits = std::array<char16_t, 12>;

// CandidateScan - a search's stop units made ready once (each distinct unit broadcast into a
// vector of eight lanes), so that a search that jumps from candidate to candidate pays for them
// once, not at every jump. Next gives the first position at or after from whose code unit is
// one of the units or lies outside ASCII (it may fold to any of them); text.size() when none.
// Eight code units are tested at once, so the searches pass over the text between candidates at
// the speed of a plain scan.
class CandidateScan {
 public:
  explicit CandidateScan(const CandidateUnits& units) noexcept;
  [[nodiscard]] size_t Next(std::u16string_view text, size_t from) const noexcept;

 private:
  using Lanes = uint16_t __attribute__((vector_size(16)));
  friend class CandidateCursor;
  // BlockBits - two bits per code unit of text[from, from + 32) (cut at the text's end), set
  // for the candidates.
  [[nodiscard]] uint64_t BlockBits(std::u16string_view text, size_t from) const noexcept;
  [[nodiscard]] bool IsCandidate(char16_t c) const noexcept;

  CandidateUnits units_{};
  std::array<Lanes, std::tuple_size_v<CandidateUnits>> wanted_{};
  size_t count_ = 0;  // distinct units in units_ and wanted_
};

// CandidateCursor - CandidateScan::Next over one text for a search that stops often: the
// candidates of a block of 32 code units are found at once and kept, so the next stop in the
// same block costs a bit count, not another pass over the block.
class CandidateCursor {
 public:
  CandidateCursor(const CandidateScan& scan, std::u16string_view text) noexcept : scan_(scan), text_(text) {}
  [[nodiscard]] size_t Next(size_t from) noexcept;

 private:
  static constexpr size_t kBlock = 32;
  const CandidateScan& scan_;
  std::u16string_view text_;
  size_t blockStart_ = std::u16string_view::npos;
  uint64_t bits_ = 0;
};

// FoldedScan - a scan for the code units that fold to one of a few ASCII units: a letter is
// compared with its case bit set (which matches it in both cases and nothing else), any other
// unit as it is, and the two units outside ASCII that fold into ASCII ("\u0130" to "i", the
// Kelvin sign to "k") are looked for where their letter is. Unlike CandidateScan it does not stop
// at every unit outside ASCII, so text in any script passes at the speed of a plain scan.
class FoldedScan {
 public:
  static constexpr size_t kMaxUnits = 8;
  // Make - the scan for the folded units (repeats allowed); nullopt when one lies outside ASCII
  // or more than kMaxUnits distinct ones are asked for.
  [[nodiscard]] static std::optional<FoldedScan> Make(std::u16string_view folded);
  // Next - the first position at or after from whose unit folds to one of the units;
  // text.size() when none.
  [[nodiscard]] size_t Next(std::u16string_view text, size_t from) const noexcept;

 private:
  static constexpr size_t kBlock = 32;
  FoldedScan() = default;
  [[nodiscard]] bool Holds(char16_t c) const noexcept;
  [[nodiscard]] uint32_t BlockBits(const char16_t* at) const noexcept;
  // NextBy - Next with bits(at) giving BlockBits; NextWide - Next with AVX2.
  template <class Bits>
  [[nodiscard]] size_t NextBy(std::u16string_view text, size_t from, const Bits& bits) const noexcept;
  [[nodiscard]] size_t NextWide(std::u16string_view text, size_t from) const noexcept;

  std::u16string folded_;  // the distinct units
  bool checks_ = false;    // whether a bit of BlockBits may stand for a unit that is not one
#if defined(__SSE2__)
  __m128i narrowLetters_[kMaxUnits]{};    // lower-case letters, as bytes
  size_t letterCount_ = 0;
  __m128i narrowOthers_[kMaxUnits + 1]{};  // other units (and 0xFF), as bytes
  size_t narrowCount_ = 0;
#endif
};

// NeedleFinder - FindNoCase made ready for one needle: two of its ASCII units (the rarest and
// the rarest of the rest) are tested at their offsets for 32 places at once, the units narrowed
// to bytes, so that only places that hold both (or a unit outside ASCII that may fold to one)
// are compared in full. A needle without ASCII units is searched by CandidateScan's jumps.
class NeedleFinder {
 public:
  // The finder reads the needle where it lies: it must outlive the finder.
  explicit NeedleFinder(std::u16string_view needle) noexcept;
  // Find - the first position at or after from where the needle starts, ignoring case; npos
  // when none.
  [[nodiscard]] size_t Find(std::u16string_view text, size_t from = 0) const noexcept;
  // FindBefore - the last position before end where the needle starts; npos when none.
  [[nodiscard]] size_t FindBefore(std::u16string_view text, size_t end) const noexcept;

 private:
  static constexpr size_t kBlock = 32;
  // Probe - one tested unit: its offset in the needle and its folded value.
  struct Probe {
    size_t offset = 0;
    char16_t folded = 0;
  };
  [[nodiscard]] bool At(std::u16string_view text, size_t at) const noexcept;
  [[nodiscard]] uint32_t BlockBits(const char16_t* at) const noexcept;
  [[nodiscard]] size_t FindWithoutProbes(std::u16string_view text, size_t from) const noexcept;
  // FindBy / FindBeforeBy - the block loops, bits(at) giving BlockBits; the Wide ones with AVX2.
  template <class Bits>
  [[nodiscard]] size_t FindBy(std::u16string_view text, size_t from, const Bits& bits) const noexcept;
  template <class Bits>
  [[nodiscard]] size_t FindBeforeBy(std::u16string_view text, size_t end, const Bits& bits) const noexcept;
  [[nodiscard]] size_t FindWide(std::u16string_view text, size_t from) const noexcept;
  [[nodiscard]] size_t FindBeforeWide(std::u16string_view text, size_t end) const noexcept;

  std::u16string_view needle_;
  std::array<Probe, 2> probes_{};
  bool probed_ = false;  // the needle has an ASCII unit
};

// UnitRarity - a rank of how often a folded code unit stands in ordinary mail text, lower for
// rarer ones: ASCII symbols, then units outside ASCII (a candidate scan stops at them anyway),
// letters by their English frequency, digits, common punctuation, and "<" and ">" last.
// Searches anchor on a needle's rarest unit so that they stop less often.
[[nodiscard]] int UnitRarity(char16_t folded) noexcept;

// CaseVariants - units holding the folded ASCII letter and its capital (else c alone).
[[nodiscard]] CandidateUnits CaseVariants(char16_t folded) noexcept;

// FindNoCase - the first position at or after from where the needle starts, ignoring case;
// npos when none.
[[nodiscard]] size_t FindNoCase(std::u16string_view text, std::u16string_view needle,
                                size_t from = 0) noexcept;

// IsHtmlSpace - blank, tab, CR, LF or form feed.
[[nodiscard]] constexpr bool IsHtmlSpace(char16_t c) noexcept {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f';
}

// IsAsciiAlpha / IsAsciiDigit - ASCII classes.
[[nodiscard]] constexpr bool IsAsciiAlpha(char16_t c) noexcept {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
[[nodiscard]] constexpr bool IsAsciiDigit(char16_t c) noexcept { return c >= u'0' && c <= u'9'; }

// StartsTag - true when text[pos...] is "<" + name, ignoring case, and the name ends there (the
// next character is white space, ">", "/" or the end of the text).
[[nodiscard]] bool StartsTag(std::u16string_view text, size_t pos, std::u16string_view lessAndName) noexcept;

// FindOpeningTag - the first "<name" at or after from that StartsTag accepts, or npos.
[[nodiscard]] size_t FindOpeningTag(std::u16string_view text, std::u16string_view lessAndName,
                                    size_t from = 0) noexcept;

// NumberText - the decimal form of a number.
[[nodiscard]] std::u16string NumberText(long long value);

// Cat - joins text pieces into one owned string (for log lines).
template <class... Pieces>
[[nodiscard]] std::u16string Cat(const Pieces&... pieces) {
  std::u16string out;
  (out.append(std::u16string_view(pieces)), ...);
  return out;
}

}  // namespace drelm::engine::insert
