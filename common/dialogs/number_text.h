// number_text.h - numbers and byte sizes written for people: grouped digits and size units.
//
// The bounded forms keep the callers' contract (size in characters, terminator included): a
// text that does not fit is not cut, the buffer is left empty and 0 is returned. The string
// forms have no limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace drelm::common {

// GroupedNumber - value in decimal with separator between groups of three digits
// ("-1,234,567"); the sign goes before the first group.
[[nodiscard]] std::u16string GroupedNumber(int64_t value, std::u16string_view separator);

// FormatGroupedNumber - GroupedNumber into buffer; its length, or 0 when buffer holds fewer than
// 4 characters or the text does not fit.
size_t FormatGroupedNumber(int64_t value, char16_t* buffer, size_t size, std::u16string_view separator);

// The modes of FormatByteSize.
enum class ByteSizeMode { kUnits = 0, kExactBytes = 1 };

// ByteSizeText - kUnits: sizes of 999 units and more of 2^30 bytes as whole "N GB", likewise
// "N MB" (2^20) and "N KB" (2^10), smaller sizes as "N bytes"; kExactBytes: always "N bytes".
// Numbers are grouped with separator.
[[nodiscard]] std::u16string ByteSizeText(uint64_t bytes, ByteSizeMode mode, std::u16string_view separator);

// FormatByteSize - ByteSizeText with the user's thousands separator into buffer; its length,
// or 0 when buffer holds fewer than 12 characters or the text does not fit.
size_t FormatByteSize(uint64_t bytes, char16_t* buffer, size_t size, ByteSizeMode mode = ByteSizeMode::kUnits);

// UserThousandsSeparator - the thousands separator of the user's locale (LC_NUMERIC from the
// environment); "," when the locale has none (the C locale).
[[nodiscard]] std::u16string UserThousandsSeparator();

}  // namespace drelm::common
