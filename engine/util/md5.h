// md5.h - the MD5 message digest (RFC 1321).
//
// Only non-security uses: the MIME boundary of a rebuilt TNEF message is made from the digest of
// a text, so the same text always gives the same boundary. Feed data with Md5Update in any
// pieces; Md5Final pads, writes the 16-byte digest and leaves the context unusable until the
// next Md5Init.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace drelm::engine::util {

// Md5Context - the four chaining words, the bit count (low, high) and the partial block.
struct Md5Context {
  uint32_t state[4];
  uint32_t count[2];
  uint8_t buffer[64];
};

using Md5Digest = std::array<uint8_t, 16>;

// Md5Init - a context ready for data.
void Md5Init(Md5Context& context) noexcept;
// Md5Update - more data; length 0 (or null data) changes nothing.
void Md5Update(Md5Context& context, const void* data, size_t length) noexcept;
// Md5Final - pads, writes the digest and wipes the context.
void Md5Final(Md5Digest& digest, Md5Context& context) noexcept;
// Md5Transform - one 64-byte block into the chaining words.
void Md5Transform(uint32_t state[4], const uint8_t block[64]) noexcept;

// Md5Of - the digest of a whole text.
[[nodiscard]] Md5Digest Md5Of(std::string_view data) noexcept;
// Md5HexOfString - 32 lower-case hexadecimal digits of the digest of text (no terminator).
[[nodiscard]] std::string Md5HexOfString(std::string_view text);

}  // namespace drelm::engine::util
