// md5.cpp - RFC 1321, written from the RFC's description: four rounds of sixteen steps over
// 64-byte blocks, little-endian words, the length in bits appended after the padding.
#include "engine/util/md5.h"

#include <cstring>

namespace drelm::engine::util {
namespace {

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr uint32_t RotateLeft(uint32_t x, int n) noexcept { return (x << n) | (x >> (32 - n)); }

uint32_t LoadLe(const uint8_t* p) noexcept {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void StoreLe(uint8_t* p, uint32_t v) noexcept {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// Md5Init - the RFC's initial chaining words.
void Md5Init(Md5Context& context) noexcept {
  context.state[0] = 0x67452301;
  context.state[1] = 0xEFCDAB89;
  context.state[2] = 0x98BADCFE;
  context.state[3] = 0x10325476;
  context.count[0] = context.count[1] = 0;
  std::memset(context.buffer, 0, sizeof context.buffer);
}

// Md5Transform - the 64 steps; round i picks the function and the message word order.
void Md5Transform(uint32_t state[4], const uint8_t block[64]) noexcept {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLe(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (b & d) | (c & ~d);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    const uint32_t rotated = RotateLeft(a + f + kSine[i] + x[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    b = b + rotated;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

// Md5Update - fills the partial block, transforms whole blocks straight from the input.
void Md5Update(Md5Context& context, const void* data, size_t length) noexcept {
  if (data == nullptr || length == 0) return;
  const auto* in = static_cast<const uint8_t*>(data);
  size_t used = (context.count[0] >> 3) & 63;
  const uint64_t bits =
      (uint64_t{context.count[1]} << 32 | context.count[0]) + uint64_t{length} * 8;
  context.count[0] = static_cast<uint32_t>(bits);
  context.count[1] = static_cast<uint32_t>(bits >> 32);
  size_t i = 0;
  if (used + length >= 64) {
    i = 64 - used;
    std::memcpy(context.buffer + used, in, i);
    Md5Transform(context.state, context.buffer);
    for (; i + 63 < length; i += 64) Md5Transform(context.state, in + i);
    used = 0;
  }
  std::memcpy(context.buffer + used, in + i, length - i);
}

// Md5Final - a 0x80 byte, zeros up to 56 mod 64, then the bit count little-endian.
void Md5Final(Md5Digest& digest, Md5Context& context) noexcept {
  uint8_t bits[8];
  StoreLe(bits, context.count[0]);
  StoreLe(bits + 4, context.count[1]);
  const size_t used = (context.count[0] >> 3) & 63;
  static constexpr uint8_t kPadding[64] = {0x80};
  Md5Update(context, kPadding, used < 56 ? 56 - used : 120 - used);
  Md5Update(context, bits, 8);
  for (int i = 0; i < 4; ++i) StoreLe(digest.data() + 4 * i, context.state[i]);
  std::memset(&context, 0, sizeof context);
}

// Md5Of - see the header.
Md5Digest Md5Of(std::string_view data) noexcept {
  Md5Context context;
  Md5Init(context);
  Md5Update(context, data.data(), data.size());
  Md5Digest digest;
  Md5Final(digest, context);
  return digest;
}

// Md5HexOfString - "%02x" per byte.
std::string Md5HexOfString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const Md5Digest digest = Md5Of(text);
  std::string hex;
  hex.reserve(32);
  for (uint8_t byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

}  // namespace drelm::engine::util
