// base64.h - Base64 (RFC 4648 alphabet, "=" padding, no line breaks) on byte buffers.
//
// Used with Rc4Crypt for passwords stored in the registry and for binary values in transit.
// Bounded forms keep the stored format's contract: sizes are in bytes, the terminator counted.
//   Base64Encode writes whole groups only: before each group of four characters there must be
//   room for them and a terminator, else the result is 0 and the output is left empty.
//   Base64Decode skips a leading "+ ", reads groups of four, stops after a group that is
//   followed by the end of the text, a terminator or a carriage return, or that ends in "=";
//   any character outside the alphabet, a group cut short or a full output gives -1.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace drelm::common {

// Base64Encode - characters written (terminator not counted); 0 for null or empty arguments
// or when the output is too small.
[[nodiscard]] size_t Base64Encode(char* out, size_t out_size, const void* data,
                                  size_t length) noexcept;

// Base64Decode - bytes written, or -1 for invalid input or a too small output. The output is
// terminated with a 0 byte when there is room.
[[nodiscard]] ptrdiff_t Base64Decode(void* out, size_t out_size, const char* text,
                                     size_t text_length) noexcept;

// Base64EncodeToString - the encoding of bytes as an owned string.
[[nodiscard]] std::string Base64EncodeToString(std::string_view bytes);

// Base64DecodeToString - the decoded bytes, or nothing when the text is invalid.
[[nodiscard]] std::optional<std::string> Base64DecodeToString(std::string_view text);

}  // namespace drelm::common
