// checksum.h - the CRC-32 that guards a configuration in transit.
//
// The standard CRC-32 of ISO-HDLC, Ethernet and zlib: reflected polynomial 0xEDB88320, initial
// value and final exclusive-or 0xFFFFFFFF. UpdateCrc32 continues a running value, so a buffer fed
// in pieces gives the same result as in one piece; starting from 0 gives the CRC of the data
// alone. The lookup table is a compile-time constant, so there is no first-use race.
#pragma once

#include <cstddef>
#include <cstdint>

namespace drelm::common {

// UpdateCrc32 - the CRC-32 continued over data; a length of 0 (or no data) returns crc unchanged.
[[nodiscard]] uint32_t UpdateCrc32(uint32_t crc, const void* data, size_t length) noexcept;

// Crc32 - the CRC-32 of the data alone.
[[nodiscard]] inline uint32_t Crc32(const void* data, size_t length) noexcept {
  return UpdateCrc32(0, data, length);
}

}  // namespace drelm::common
