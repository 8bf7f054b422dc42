// compressed_rtf.h - the compressed RTF of TNEF bodies (PR_RTF_COMPRESSED), both ways.
//
// A stored value is a 16-byte header (compressed size = total length - 4, raw size, the magic
// "LZFu" or "MELA", a CRC) and the content: LZ77 tokens over a 4096-byte dictionary for "LZFu",
// the raw bytes for "MELA" (whose CRC field is 0 and is not checked). The CRC is the reflected
// CRC-32 table run from 0 with no final inversion, over the bytes after the header.
//
// The input is untrusted mail content: every size in the header is checked against the bytes
// actually given before anything is allocated, so a short value that declares a huge raw size
// is refused at once, and a value that ends early is refused, never padded.
//
// Compression emits the same bytes as the exhaustive longest-match search (earliest position
// of equal matches); the fast hash-chain finder is the default, the exhaustive one is kept to
// check it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace drelm::engine::rtf {

inline constexpr size_t kCompressedRtfHeaderSize = 16;

// Why a compressed value was refused.
enum class CompressedRtfError {
  kNone,
  kShortHeader,      // fewer than 16 bytes
  kSizeMismatch,     // compressed size is not the data length less 4
  kUnknownMagic,     // neither "LZFu" nor "MELA"
  kCrcMismatch,      // "LZFu" content does not match its CRC
  kRawSizeTooLarge,  // more raw bytes declared than the content can hold
  kTruncated,        // the tokens end (or the end marker comes) before raw size bytes
};

// The match finder a compression uses.
enum class RtfMatchFinder { kHashChain, kExhaustive };

// IsCompressedRtf - true when the header's magic is "LZFu" or "MELA".
[[nodiscard]] bool IsCompressedRtf(std::string_view data) noexcept;

// CompressedRtfCrc - the CRC of the header's last field, over data.
[[nodiscard]] uint32_t CompressedRtfCrc(std::string_view data) noexcept;

// DecompressRtf - the raw bytes (their count is the header's raw size; data() is terminated),
// or nothing with the reason in error.
[[nodiscard]] std::optional<std::string> DecompressRtf(std::string_view data,
                                                       CompressedRtfError* error = nullptr);

// CompressRtf - header and "LZFu" content for text; nothing only for text too large for the
// header's 32-bit sizes.
[[nodiscard]] std::optional<std::string> CompressRtf(
    std::string_view text, RtfMatchFinder finder = RtfMatchFinder::kHashChain);

// Byte-buffer forms of the same calls.
[[nodiscard]] inline std::string_view AsChars(std::span<const uint8_t> data) noexcept {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}
[[nodiscard]] inline bool IsCompressedRtf(std::span<const uint8_t> data) noexcept {
  return IsCompressedRtf(AsChars(data));
}
[[nodiscard]] inline std::optional<std::string> DecompressRtf(std::span<const uint8_t> data,
                                                              CompressedRtfError* error = nullptr) {
  return DecompressRtf(AsChars(data), error);
}

}  // namespace drelm::engine::rtf
