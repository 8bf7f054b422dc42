// RC4 against the RFC 6229 keystream vectors (all-zero plaintext, so output = keystream).
#include "common/codecs/rc4.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace drelm::common {
namespace {

// Turns each pair of hex digits into one byte, so "0102030405" gives five bytes. An unpaired last
// digit is dropped, and a pair that starts with a non-hex character makes std::stoi throw.
std::vector<unsigned char> FromHex(const std::string& hex) {
  std::vector<unsigned char> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

struct KeystreamCase {
  const char* key;
  size_t offset;
  const char* stream;
};

TEST(Rc4Test, Rfc6229Keystreams) {
  const KeystreamCase cases[] = {
      {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
      {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
      {"01020304050607", 0, "293f02d47f37c9b633f2af5285feb46b"},
      {"0102030405060708", 0, "97ab8a1bf0afb96132f2f67258da15a8"},
      {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
  };
  for (const auto& c : cases) {
    const auto key = FromHex(c.key);
    // The keystream can only be reached from its start, so the buffer also covers the bytes before
    // the offset: offset 16 encrypts 32 zero bytes and compares the last 16.
    std::vector<unsigned char> data(c.offset + 16, 0);
    Rc4Crypt(data.data(), data.size(), key.data(), key.size());
    const std::vector<unsigned char> tail(data.begin() + static_cast<long>(c.offset), data.end());
    EXPECT_EQ(tail, FromHex(c.stream)) << c.key << " at " << c.offset;
  }
}

TEST(Rc4Test, TwiceRestoresAndEmptyKeyMeansDefaultKey) {
  const std::string plain = "Password: s3cr\xC3\xA9t";
  std::string data = plain;
  Rc4Crypt(data.data(), data.size(), "k", 1);
  EXPECT_NE(data, plain);
  // Restoring works because each call restarts the keystream from the key and XORs it in again.
  Rc4Crypt(data.data(), data.size(), "k", 1);
  EXPECT_EQ(data, plain);

  std::string with_default = plain;
  std::string with_named = plain;
  Rc4Crypt(with_default.data(), with_default.size(), nullptr, 0);
  Rc4Crypt(with_named.data(), with_named.size(), "TinRoofCatHouse", 15);
  EXPECT_EQ(with_default, with_named);
  // Equality alone would also hold if both calls left the text untouched.
  EXPECT_NE(with_default, plain);
}

}  // namespace
}  // namespace drelm::common
