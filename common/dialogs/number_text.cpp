// number_text.cpp - grouped numbers and byte sizes.
#include "common/dialogs/number_text.h"

#include <langinfo.h>
#include <locale.h>

#include <cstring>

#include "platform/text/utf.h"

namespace drelm::common {
namespace {

// CopyOut - text into buffer when it fits with its terminator; its length, else 0 and empty.
size_t CopyOut(const std::u16string& text, char16_t* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  if (text.size() >= size) {
    buffer[0] = u'\0';
    return 0;
  }
  std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
  buffer[text.size()] = u'\0';
  return text.size();
}

// GroupDigits - a magnitude grouped by threes, with the sign written once before the first
// group (grouping a negative value as a whole would put a sign in every group).
std::u16string GroupDigits(uint64_t magnitude, bool negative, std::u16string_view separator) {
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  std::u16string text = negative ? u"-" : u"";
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) text += separator;
    text += digits[i];
  }
  return text;
}

}  // namespace

std::u16string GroupedNumber(int64_t value, std::u16string_view separator) {
  // Unsigned, so the most negative value has a magnitude too.
  const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  return GroupDigits(magnitude, value < 0, separator);
}

size_t FormatGroupedNumber(int64_t value, char16_t* buffer, size_t size, std::u16string_view separator) {
  if (size < 4) {
    if (buffer && size) buffer[0] = u'\0';
    return 0;
  }
  return CopyOut(GroupedNumber(value, separator), buffer, size);
}

std::u16string ByteSizeText(uint64_t bytes, ByteSizeMode mode, std::u16string_view separator) {
  struct Unit {
    int shift;
    const char16_t* name;
  };
  static constexpr Unit kUnits[] = {{30, u" GB"}, {20, u" MB"}, {10, u" KB"}};
  auto grouped = [separator](uint64_t n) { return GroupDigits(n, false, separator); };
  if (mode == ByteSizeMode::kUnits) {
    for (const Unit& unit : kUnits) {
      if (bytes >> unit.shift >= 999) return grouped(bytes >> unit.shift) + unit.name;
    }
  }
  return grouped(bytes) + u" bytes";
}

size_t FormatByteSize(uint64_t bytes, char16_t* buffer, size_t size, ByteSizeMode mode) {
  if (size < 12) {
    if (buffer && size) buffer[0] = u'\0';
    return 0;
  }
  return CopyOut(ByteSizeText(bytes, mode, UserThousandsSeparator()), buffer, size);
}

std::u16string UserThousandsSeparator() {
  locale_t numeric = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
  if (numeric == static_cast<locale_t>(0)) return u",";
  const char* separator = nl_langinfo_l(THOUSEP, numeric);
  std::u16string text = separator ? platform::text::Utf8ToUtf16(separator) : u"";
  freelocale(numeric);
  return text.empty() ? u"," : text;
}

}  // namespace drelm::common
