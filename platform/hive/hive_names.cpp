// hive_names.cpp - name comparison, hashing and storage form for hive keys and values.
#include "platform/hive/hive_names.h"

#include <algorithm>

namespace drelm::platform::hive {

// UpcaseNameChar - ASCII and Latin-1 letters to upper case; everything else unchanged.
char16_t UpcaseNameChar(char16_t c) noexcept {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  // Latin-1 lower-case letters U+00E0..U+00FE map to U+00C0..U+00DE, except the division sign.
  if (c >= 0x00E0 && c <= 0x00FE && c != 0x00F7) return static_cast<char16_t>(c - 0x20);
  if (c == 0x00FF) return 0x0178;
  return c;
}

// CompareNames - compare upper-cased units, then lengths.
int CompareNames(std::u16string_view a, std::u16string_view b) noexcept {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = UpcaseNameChar(a[i]);
    const char16_t y = UpcaseNameChar(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// NameHash - the hash that "lh" subkey lists store beside each offset.
uint32_t NameHash(std::u16string_view name) noexcept {
  uint32_t hash = 0;
  for (char16_t c : name) hash = hash * 37 + UpcaseNameChar(c);
  return hash;
}

// IsCompressibleName - every character below U+0100.
bool IsCompressibleName(std::u16string_view name) noexcept {
  return std::all_of(name.begin(), name.end(), [](char16_t c) { return c < 0x100; });
}

}  // namespace drelm::platform::hive
