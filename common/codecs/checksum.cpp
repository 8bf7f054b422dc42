// checksum.cpp - table-driven CRC-32 (reflected, polynomial 0xEDB88320).
#include "common/codecs/checksum.h"

#include <array>

namespace drelm::common {
namespace {

// MakeCrcTable - the 256 remainders of the reflected polynomial, one per byte value.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

// UpdateCrc32 - pre- and post-inverted so that running values chain.
uint32_t UpdateCrc32(uint32_t crc, const void* data, size_t length) noexcept {
  if (data == nullptr || length == 0) return crc;
  const auto* bytes = static_cast<const unsigned char*>(data);
  uint32_t c = crc ^ 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) c = kCrcTable[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

}  // namespace drelm::common
