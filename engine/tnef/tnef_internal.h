// tnef_internal.h - little-endian byte access and logging shared by the codec's files.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "engine/tnef/tnef_stream.h"
#include "platform/text/format.h"

namespace drelm::engine::tnef::detail {

[[nodiscard]] inline uint16_t Le16(const uint8_t* p) noexcept {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
[[nodiscard]] inline uint32_t Le32(const uint8_t* p) noexcept {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void PutLe16(uint8_t* p, uint16_t v) noexcept {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t v) noexcept {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void AppendLe16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void AppendLe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

[[nodiscard]] constexpr uint64_t Pad4(uint64_t n) noexcept { return (n + 3) & ~uint64_t{3}; }

// Checksum - the sum of the bytes modulo 65536.
[[nodiscard]] inline uint16_t Checksum(std::span<const uint8_t> data) noexcept {
  uint32_t sum = 0;
  for (uint8_t b : data) sum += b;
  return static_cast<uint16_t>(sum);
}

// Log - one "TN:" line at a level through the stream's sink.
template <class... Args>
void Log(const TnefStream& stream, int level, const char16_t* format, const Args&... args) {
  stream.hooks.sink->LogMsg(level, platform::text::FormatString(format, args...));
}

// HtmlTextKind - the text kind of an HTML body by the charset it names.
[[nodiscard]] TnefTextKind HtmlTextKind(std::span<const uint8_t> text) noexcept;

// HandleAttribute - TnefHandleAttribute; a value that keeps the whole attribute takes its
// bytes from owned (which is then left empty) instead of copying them.
[[nodiscard]] int HandleAttribute(TnefStream& stream, uint32_t id, const uint8_t* data,
                                  uint32_t length, std::vector<uint8_t>* owned);

// IndexMessageProperties - builds the index of the message property component; false when the
// block is unusable in a way that is fatal at the stream's strictness.
[[nodiscard]] bool IndexMessageProperties(TnefStream& stream, size_t componentIndex);

}  // namespace drelm::engine::tnef::detail
