// hive_names.h - how the registry compares, hashes and stores key and value names.
//
// Key names compare without regard to case: both sides are upper-cased character by character
// (ASCII and the Latin-1 letters; other characters compare as they are) and then compared as
// 16-bit units. Subkey lists in a hive are sorted in that order, and "lh" lists carry a hash of
// the upper-cased name. A name whose characters all lie below U+0100 is stored "compressed",
// one byte a character; any other name is stored as UTF-16LE.
#pragma once

#include <cstdint>
#include <string_view>

namespace drelm::platform::hive {

// UpcaseNameChar - the upper-case form used for name comparison.
[[nodiscard]] char16_t UpcaseNameChar(char16_t c) noexcept;

// CompareNames - <0, 0, >0 comparing two names without regard to case.
[[nodiscard]] int CompareNames(std::u16string_view a, std::u16string_view b) noexcept;

// NameHash - the "lh" hash of a name: hash * 37 + upper-cased character, over the whole name.
[[nodiscard]] uint32_t NameHash(std::u16string_view name) noexcept;

// IsCompressibleName - true when every character fits in one byte (stored compressed).
[[nodiscard]] bool IsCompressibleName(std::u16string_view name) noexcept;

}  // namespace drelm::platform::hive
