// CRC-32 against zlib's crc32(), the reference the stored transfer format was made with.
#include "common/codecs/checksum.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

namespace drelm::common {
namespace {

uint32_t ZlibCrc(const std::string& s) {
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

std::string RandomBytes(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

TEST(Crc32Test, KnownValues) {
  EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Crc32("", 0), 0u);
  EXPECT_EQ(UpdateCrc32(0x12345678u, "abc", 0), 0x12345678u);
}

TEST(Crc32Test, MatchesZlibWholeAndInPieces) {
  std::mt19937 rng(1234);
  for (size_t n : {1u, 2u, 3u, 255u, 256u, 1000u, 65537u}) {
    const std::string data = RandomBytes(rng, n);
    ASSERT_EQ(Crc32(data.data(), data.size()), ZlibCrc(data)) << "length " << n;
    // Any split point must give the same running value as one call.
    const size_t cut = rng() % n;
    const uint32_t first = UpdateCrc32(0, data.data(), cut);
    EXPECT_EQ(UpdateCrc32(first, data.data() + cut, n - cut), ZlibCrc(data)) << "cut " << cut;
  }
}

}  // namespace
}  // namespace drelm::common
