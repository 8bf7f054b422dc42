// rc4.h - the RC4 stream cipher that, with Base64, protects passwords stored in the registry.
//
// RC4 is not a strong cipher; it is kept because stored values written by earlier installations
// must still read back. Encryption and decryption are the same operation, done in place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace drelm::common {

// Rc4Crypt - enciphers or deciphers data in place. With no key (null or length 0) the built-in
// default key "TinRoofCatHouse" is used.
void Rc4Crypt(void* data, size_t length, const void* key, size_t key_length) noexcept;

}  // namespace drelm::common
