// rtf_keywords.cpp - the rows of the RTF reader's keyword table.
#include "engine/rtf/rtf_keywords.h"

#include <array>

namespace drelm::engine::rtf {
namespace {

using K = RtfKeywordKind;
using P = RtfProperty;
using S = RtfSpecial;

constexpr RtfKeyword Prop(std::string_view name, int32_t value, bool always, P property) {
  return {name, value, always, K::kProperty, static_cast<uint8_t>(property)};
}
constexpr RtfKeyword Char(std::string_view name, int32_t value) {
  return {name, value, false, K::kCharacter, 0};
}
constexpr RtfKeyword Dest(std::string_view name) { return {name, 0, false, K::kDestination, 0}; }
constexpr RtfKeyword Special(std::string_view name, S special) {
  return {name, 0, false, K::kSpecial, static_cast<uint8_t>(special)};
}

constexpr std::array kTable = {
    Prop("b", 1, false, P::kBold),
    Prop("u", 1, false, P::kUnderline),
    Prop("i", 1, false, P::kItalic),
    Prop("li", 0, false, P::kLeftIndent),
    Prop("ri", 0, false, P::kRightIndent),
    Prop("fi", 0, false, P::kFirstIndent),
    Prop("cols", 1, false, P::kColumns),
    Prop("sbknone", 0, true, P::kSectionBreak),
    Prop("sbkcol", 1, true, P::kSectionBreak),
    Prop("sbkeven", 2, true, P::kSectionBreak),
    Prop("sbkodd", 3, true, P::kSectionBreak),
    Prop("sbkpage", 4, true, P::kSectionBreak),
    Prop("pgnx", 0, false, P::kPageNumberX),
    Prop("pgny", 0, false, P::kPageNumberY),
    Prop("pgndec", 0, true, P::kPageNumberFormat),
    Prop("pgnucrm", 1, true, P::kPageNumberFormat),
    Prop("pgnlcrm", 2, true, P::kPageNumberFormat),
    Prop("pgnucltr", 3, true, P::kPageNumberFormat),
    Prop("pgnlcltr", 4, true, P::kPageNumberFormat),
    Prop("qc", 2, true, P::kJustification),
    Prop("ql", 0, true, P::kJustification),
    Prop("qr", 1, true, P::kJustification),
    Prop("qj", 3, true, P::kJustification),
    Prop("paperw", 12240, false, P::kPaperWidth),
    Prop("paperh", 15480, false, P::kPaperHeight),
    Prop("margl", 1800, false, P::kMarginLeft),
    Prop("margr", 1800, false, P::kMarginRight),
    Prop("margt", 1440, false, P::kMarginTop),
    Prop("margb", 1440, false, P::kMarginBottom),
    Prop("pgnstart", 1, true, P::kPageStart),
    Prop("facingp", 1, true, P::kFacingPages),
    Prop("landscape", 1, true, P::kLandscape),
    // Unicode characters: "uc" is a property of the group; "u" with a parameter is read as a
    // character by the reader itself (without one it is the underline row above).
    Prop("uc", 1, false, P::kUnicodeSkip),
    Char("par", 10),
    Char("line", 10),
    Char("", 10),  // meant for a backslash before CR and LF; an empty row matches nothing
    Char("", 10),
    Char("tab", 9),
    Char("ldblquote", '"'),
    Char("rdblquote", '"'),
    Char("{", '{'),
    Char("}", '}'),
    Char("\\", '\\'),
    Special("bin", S::kBinary),
    Special("*", S::kSkipDestination),
    Special("'", S::kHex),
    Dest("author"), Dest("buptim"), Dest("colortbl"), Dest("comment"), Dest("creatim"),
    Dest("doccomm"), Dest("fonttbl"), Dest("footer"), Dest("footerf"), Dest("footerl"),
    Dest("footerr"), Dest("footnote"), Dest("ftncn"), Dest("ftnsep"), Dest("ftnsepc"),
    Dest("header"), Dest("headerf"), Dest("headerl"), Dest("headerr"), Dest("info"),
    Dest("keywords"), Dest("operator"), Dest("pict"), Dest("printim"), Dest("private1"),
    Dest("revtim"), Dest("rxe"), Dest("stylesheet"), Dest("subject"), Dest("tc"), Dest("title"),
    Dest("txe"), Dest("xe"),
};

}  // namespace

std::span<const RtfKeyword> RtfKeywordTable() noexcept { return kTable; }

const RtfKeyword* FindRtfKeyword(std::string_view name) noexcept {
  if (name.empty()) return nullptr;
  for (const RtfKeyword& row : kTable) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace drelm::engine::rtf
