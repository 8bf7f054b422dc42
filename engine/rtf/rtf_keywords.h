// rtf_keywords.h - the keyword table of the RTF reader.
//
// Each row names a control word or symbol, what it is (a character, a destination that is
// skipped, a property, or one of the special symbols), and its value: the character, the
// default of a property, and whether that default is always used. Lookup is case-sensitive and
// byte for byte, as RTF keywords are.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace drelm::engine::rtf {

enum class RtfKeywordKind : uint8_t { kCharacter = 0, kDestination = 1, kProperty = 2, kSpecial = 3 };

// The properties a row sets (kProperty) and the special actions (kSpecial).
enum class RtfProperty : uint8_t {
  kBold, kUnderline, kItalic,
  kLeftIndent, kRightIndent, kFirstIndent,
  kColumns, kSectionBreak, kPageNumberX, kPageNumberY, kPageNumberFormat,
  kJustification,
  kPaperWidth, kPaperHeight, kMarginLeft, kMarginRight, kMarginTop, kMarginBottom,
  kPageStart, kFacingPages, kLandscape,
  kUnicodeSkip,  // "uc": how many fallback characters follow each "u" character
};
enum class RtfSpecial : uint8_t { kBinary, kSkipDestination, kHex };

struct RtfKeyword {
  std::string_view name;
  int32_t value;        // the character, or the property's default
  bool alwaysDefault;   // a property ignores its parameter
  RtfKeywordKind kind;
  uint8_t index;        // RtfProperty or RtfSpecial by kind
};

// RtfKeywordTable - all rows, in table order.
[[nodiscard]] std::span<const RtfKeyword> RtfKeywordTable() noexcept;

// FindRtfKeyword - the row of a keyword, or null; an empty keyword matches no row.
[[nodiscard]] const RtfKeyword* FindRtfKeyword(std::string_view name) noexcept;

}  // namespace drelm::engine::rtf
