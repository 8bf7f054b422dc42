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

// MeasureIgnorableRun - at the start of rest: -1 for a significant character, else the number
// of characters to skip minus one (0 when rest is empty). advancedFlags holds the kIgnore* bits.
[[nodiscard]] int MeasureIgnorableRun(std::u16string_view rest, DisclaimerBodyType type,
                                      uint32_t advancedFlags) noexcept;

// EntityLength - the length of a real character entity at the start of rest, 0 when none.
[[nodiscard]] size_t EntityLength(std::u16string_view rest) noexcept;

// TagLength - the length of a real tag at the start of rest (through its ">"), 0 when none.
[[nodiscard]] size_t TagLength(std::u16string_view rest) noexcept;

}  // namespace drelm::engine::insert
