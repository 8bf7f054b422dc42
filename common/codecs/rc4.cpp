// rc4.cpp - key scheduling and keystream of RC4.
#include "common/codecs/rc4.h"

#include <array>
#include <utility>

namespace drelm::common {
namespace {
constexpr char kDefaultKey[] = "TinRoofCatHouse";
}  // namespace

// Rc4Crypt - a fresh state per call: each stored value is enciphered on its own.
void Rc4Crypt(void* data, size_t length, const void* key, size_t key_length) noexcept {
  if (key == nullptr || key_length == 0) {
    key = kDefaultKey;
    key_length = sizeof(kDefaultKey) - 1;
  }
  const auto* k = static_cast<const unsigned char*>(key);
  std::array<unsigned char, 256> s{};
  for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
  unsigned j = 0;
  for (size_t i = 0; i < 256; ++i) {
    j = (j + k[i % key_length] + s[i]) & 0xFF;
    std::swap(s[i], s[j]);
  }
  if (data == nullptr) return;
  auto* bytes = static_cast<unsigned char*>(data);
  unsigned i = 0;
  j = 0;
  for (size_t n = 0; n < length; ++n) {
    i = (i + 1) & 0xFF;
    j = (j + s[i]) & 0xFF;
    std::swap(s[i], s[j]);
    bytes[n] ^= s[(s[i] + s[j]) & 0xFF];
  }
}

}  // namespace drelm::common
