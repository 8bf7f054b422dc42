// insert_text.h - the small text helpers of disclaimer insertion.
//
// Case-insensitive comparison folds one UTF-16 code unit at a time (ASCII directly, other BMP
// characters through ICU's simple lower-case mapping); surrogates compare as they are. The
// searches are plain left-to-right scans: their needles are markers and separator words, a few
// dozen characters at most, so the cost stays linear in the text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace drelm::engine::insert {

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
