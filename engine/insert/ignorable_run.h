// ignorable_run.h - what the search for old untagged disclaimers may skip.
//
// An old disclaimer is often re-wrapped or re-formatted by the mail clients it passed through:
// line breaks, blanks, quotes, "<br>" and "&nbsp;" come and go. `MeasureIgnorableRun` tells,
// at one position, how many characters are not significant for the comparison. Runs are
// bounded: an "&" is ignorable only as a real entity ("&name;", "&#123;", "&#x1F;") and a "<"
// only as a real tag (a name, "/" or "!" after it and a ">" before any further "<"), so user text
// is never swallowed and the scan of a whole body stays linear.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/insert/insert_types.h"

namespace drelm::engine::insert {

// MayStartIgnorableRun - the characters any ignorable run can begin with; every other
// character is significant at once.
[[nodiscard]] constexpr bool MayStartIgnorableRun(char16_t c) noexcept {
  switch (c) {
    case u'<': case u'&': case u'\\': case u'{': case u'\r': case u'\n': case u'\t': case 0:
    case u' ': case u'\'': case u'"': case u'>': case u'-': case u'_':
      return true;
    default:
      return false;
  }
}

// MeasureSpecialRun - MeasureIgnorableRun for a non-empty rest whose first character may start
// a run.
[[nodiscard]] int MeasureSpecialRun(std::u16string_view rest, DisclaimerBodyType type,
                                    uint32_t advancedFlags) noexcept;

// MeasureIgnorableRun - at the start of rest: -1 for a significant character, else the number
// of characters to skip minus one (0 when rest is empty). advancedFlags holds the kIgnore* bits.
// Inline because the untagged search asks for every character of a body.
[[nodiscard]] inline int MeasureIgnorableRun(std::u16string_view rest, DisclaimerBodyType type,
                                             uint32_t advancedFlags) noexcept {
  if (rest.empty()) return 0;
  if (!MayStartIgnorableRun(rest[0])) return -1;
  return MeasureSpecialRun(rest, type, advancedFlags);
}

// EntityLength - the length of a real character entity at the start of rest, 0 when none.
[[nodiscard]] size_t EntityLength(std::u16string_view rest) noexcept;

// TagLength - the length of a real tag at the start of rest (through its ">"), 0 when none.
[[nodiscard]] size_t TagLength(std::u16string_view rest) noexcept;

}  // namespace drelm::engine::insert
