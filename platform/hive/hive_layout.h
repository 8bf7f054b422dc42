// hive_layout.h - the byte layout of regf hive files, shared by the writer and the reader.
//
// A hive file is a 4 KiB base block followed by hive bins ("hbin"), each a multiple of 4 KiB
// with a 32-byte header. Bins hold cells: a signed 32-bit size (negative while in use, always a
// multiple of 8) followed by the cell's payload. Cell offsets are relative to the first bin.
// Every multi-byte field is little-endian. This header is internal to the hive library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace drelm::platform::hive::layout {

inline constexpr size_t kBaseBlockSize = 4096;
inline constexpr size_t kBinAlign = 4096;
inline constexpr size_t kBinHeaderSize = 32;
inline constexpr size_t kCellAlign = 8;
inline constexpr uint32_t kNoCell = 0xFFFFFFFFu;

// Base block fields.
inline constexpr size_t kBaseSequence1 = 4;
inline constexpr size_t kBaseSequence2 = 8;
inline constexpr size_t kBaseTimestamp = 12;
inline constexpr size_t kBaseMajor = 20;
inline constexpr size_t kBaseMinor = 24;
inline constexpr size_t kBaseFileType = 28;
inline constexpr size_t kBaseFormat = 32;
inline constexpr size_t kBaseRootCell = 36;
inline constexpr size_t kBaseBinsSize = 40;
inline constexpr size_t kBaseClustering = 44;
inline constexpr size_t kBaseChecksum = 508;
inline constexpr uint32_t kMajorVersion = 1;
inline constexpr uint32_t kMinorVersion = 5;

// Bin header fields.
inline constexpr size_t kBinOffset = 4;
inline constexpr size_t kBinSize = 8;
inline constexpr size_t kBinTimestamp = 20;

// Key node ("nk") fields, relative to the payload (after the cell size).
inline constexpr size_t kNkFlags = 2;
inline constexpr size_t kNkTimestamp = 4;
inline constexpr size_t kNkParent = 16;
inline constexpr size_t kNkSubkeyCount = 20;
inline constexpr size_t kNkVolatileCount = 24;
inline constexpr size_t kNkSubkeyList = 28;
inline constexpr size_t kNkVolatileList = 32;
inline constexpr size_t kNkValueCount = 36;
inline constexpr size_t kNkValueList = 40;
inline constexpr size_t kNkSecurity = 44;
inline constexpr size_t kNkClass = 48;
inline constexpr size_t kNkMaxNameLen = 52;
inline constexpr size_t kNkMaxClassLen = 56;
inline constexpr size_t kNkMaxValueNameLen = 60;
inline constexpr size_t kNkMaxValueDataLen = 64;
inline constexpr size_t kNkNameLen = 72;
inline constexpr size_t kNkClassLen = 74;
inline constexpr size_t kNkName = 76;
inline constexpr uint16_t kKeyHiveEntry = 0x0004;
inline constexpr uint16_t kKeyNoDelete = 0x0008;
inline constexpr uint16_t kKeyCompressedName = 0x0020;

// Value ("vk") fields.
inline constexpr size_t kVkNameLen = 2;
inline constexpr size_t kVkDataLen = 4;
inline constexpr size_t kVkData = 8;
inline constexpr size_t kVkType = 12;
inline constexpr size_t kVkFlags = 16;
inline constexpr size_t kVkName = 20;
inline constexpr uint16_t kValueCompressedName = 0x0001;
inline constexpr uint32_t kDataResident = 0x80000000u;
inline constexpr size_t kResidentMax = 4;

// Big data ("db"): values longer than one segment are split into segments of 16,344 bytes.
inline constexpr size_t kBigDataSegment = 16344;
inline constexpr size_t kDbCount = 2;
inline constexpr size_t kDbList = 4;
inline constexpr size_t kDbSize = 12;

// Subkey index lists: "lh" (offset + name hash), "lf" (offset + name hint), "li" (offsets),
// "ri" (offsets of further lists).
inline constexpr size_t kListCount = 2;
inline constexpr size_t kListItems = 4;

// Security ("sk") fields.
inline constexpr size_t kSkNext = 4;
inline constexpr size_t kSkPrev = 8;
inline constexpr size_t kSkRefCount = 12;
inline constexpr size_t kSkDescriptorLen = 16;
inline constexpr size_t kSkDescriptor = 20;

// Windows limits on names.
inline constexpr size_t kMaxKeyNameChars = 255;
inline constexpr size_t kMaxValueNameChars = 16383;
inline constexpr unsigned kMaxDepth = 512;

// Get16 / Get32 / Get64 - little-endian loads from raw bytes.
[[nodiscard]] inline uint16_t Get16(const uint8_t* p) noexcept {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
[[nodiscard]] inline uint32_t Get32(const uint8_t* p) noexcept {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
[[nodiscard]] inline uint64_t Get64(const uint8_t* p) noexcept {
  return static_cast<uint64_t>(Get32(p)) | (static_cast<uint64_t>(Get32(p + 4)) << 32);
}

// Put16 / Put32 / Put64 - little-endian stores into raw bytes.
inline void Put16(uint8_t* p, uint16_t v) noexcept {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) noexcept {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Put64(uint8_t* p, uint64_t v) noexcept {
  Put32(p, static_cast<uint32_t>(v));
  Put32(p + 4, static_cast<uint32_t>(v >> 32));
}

// BaseBlockChecksum - XOR of the first 127 dwords, with 0 and ~0 avoided as Windows does.
[[nodiscard]] inline uint32_t BaseBlockChecksum(const uint8_t* base) noexcept {
  uint32_t sum = 0;
  for (size_t i = 0; i < kBaseChecksum; i += 4) sum ^= Get32(base + i);
  if (sum == 0xFFFFFFFFu) return 0xFFFFFFFEu;
  if (sum == 0) return 1;
  return sum;
}

}  // namespace drelm::platform::hive::layout
