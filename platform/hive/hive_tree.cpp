// hive_tree.cpp - helpers that build the stored bytes of the common value types.
#include "platform/hive/hive_tree.h"

#include "platform/hive/hive_layout.h"

namespace drelm::platform::hive {

// StringValueData - UTF-16LE text followed by a 16-bit terminator.
std::vector<uint8_t> StringValueData(std::u16string_view text) {
  std::vector<uint8_t> out((text.size() + 1) * 2, 0);
  for (size_t i = 0; i < text.size(); ++i) layout::Put16(out.data() + 2 * i, text[i]);
  return out;
}

// DwordValueData - four little-endian bytes.
std::vector<uint8_t> DwordValueData(uint32_t number) {
  std::vector<uint8_t> out(4);
  layout::Put32(out.data(), number);
  return out;
}

}  // namespace drelm::platform::hive
