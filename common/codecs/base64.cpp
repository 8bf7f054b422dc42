// base64.cpp - bounded Base64 encoder and decoder.
#include "common/codecs/base64.h"

#include <array>
#include <cstring>

namespace drelm::common {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kPad = 64;
constexpr int kInvalid = -1;

// MakeDecodeTable - the 6-bit value of each alphabet byte, kPad for "=", kInvalid otherwise.
constexpr std::array<int, 256> MakeDecodeTable() {
  std::array<int, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  table['='] = kPad;
  return table;
}

constexpr std::array<int, 256> kDecode = MakeDecodeTable();

}  // namespace

// Base64Encode - whole groups of four, each only when it fits with the terminator.
size_t Base64Encode(char* out, size_t out_size, const void* data, size_t length) noexcept {
  if (out == nullptr || out_size == 0 || data == nullptr || length == 0) return 0;
  const auto* in = static_cast<const unsigned char*>(data);
  size_t written = 0;
  for (size_t i = 0; i < length; i += 3) {
    if (written + 4 >= out_size) {
      out[0] = 0;
      return 0;
    }
    const size_t left = length - i;
    const unsigned b0 = in[i];
    const unsigned b1 = left > 1 ? in[i + 1] : 0;
    const unsigned b2 = left > 2 ? in[i + 2] : 0;
    out[written++] = kAlphabet[b0 >> 2];
    out[written++] = kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
    out[written++] = left > 1 ? kAlphabet[((b1 & 0x0F) << 2) | (b2 >> 6)] : '=';
    out[written++] = left > 2 ? kAlphabet[b2 & 0x3F] : '=';
  }
  out[written] = 0;
  return written;
}

// Base64Decode - the group reader; see the header for where decoding stops.
ptrdiff_t Base64Decode(void* out, size_t out_size, const char* text, size_t text_length) noexcept {
  if (out == nullptr || text == nullptr) return -1;
  auto* dst = static_cast<unsigned char*>(out);
  const size_t len = strnlen(text, text_length);
  size_t pos = 0;
  if (len >= 2 && text[0] == '+' && text[1] == ' ') pos = 2;
  size_t written = 0;
  const auto terminate = [&] {
    if (written < out_size) dst[written] = 0;
  };
  if (pos == len || text[pos] == '\r') {
    terminate();
    return 0;
  }
  for (;;) {
    if (len - pos < 4) return -1;
    int v[4];
    for (int k = 0; k < 4; ++k) v[k] = kDecode[static_cast<unsigned char>(text[pos + k])];
    if (v[0] == kInvalid || v[1] == kInvalid || v[2] == kInvalid || v[3] == kInvalid) return -1;
    if (v[0] == kPad || v[1] == kPad) return -1;
    // "=" in the third place must be followed by "=": "QQ=B" is not a group any encoder makes.
    if (v[2] == kPad && v[3] != kPad) return -1;
    const int count = v[2] == kPad ? 1 : v[3] == kPad ? 2 : 3;
    const unsigned bits = (static_cast<unsigned>(v[0]) << 18) |
                          (static_cast<unsigned>(v[1]) << 12) |
                          (static_cast<unsigned>(count > 1 ? v[2] : 0) << 6) |
                          static_cast<unsigned>(count > 2 ? v[3] : 0);
    for (int k = 0; k < count; ++k) {
      if (written >= out_size) return -1;
      dst[written++] = static_cast<unsigned char>(bits >> (16 - 8 * k));
    }
    pos += 4;
    if (count < 3 || pos == len || text[pos] == '\r') break;
  }
  terminate();
  return static_cast<ptrdiff_t>(written);
}

// Base64EncodeToString - sized exactly: four characters per started group of three.
std::string Base64EncodeToString(std::string_view bytes) {
  if (bytes.empty()) return {};
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  out.resize(Base64Encode(out.data(), out.size(), bytes.data(), bytes.size()));
  return out;
}

// Base64DecodeToString - at most three bytes per group of four characters.
std::optional<std::string> Base64DecodeToString(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 1, '\0');
  const ptrdiff_t n = Base64Decode(out.data(), out.size(), text.data(), text.size());
  if (n < 0) return std::nullopt;
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace drelm::common
