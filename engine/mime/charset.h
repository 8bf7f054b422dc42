// charset.h - text in a MIME character set to UTF-16 and back, through ICU.
//
// Decoding is strict: bytes the character set does not define are a failure, not a silent
// U+FFFD, so a part whose text cannot be read faithfully is never rewritten from a damaged copy.
// Encoding is strict too: a character the set cannot hold makes EncodeCharset fail, and the
// caller picks a set that can (UTF-8) instead of writing "?".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace drelm::engine::mime {

// IsAscii - true when no byte has its high bit set.
[[nodiscard]] bool IsAscii(std::string_view bytes) noexcept;

// IsKnownCharset - true when ICU has a converter for the name.
[[nodiscard]] bool IsKnownCharset(std::string_view charset);

// DecodeCharset - the text of bytes in charset; nullopt for an unknown set or invalid bytes.
// The text has room for room more characters without moving.
[[nodiscard]] std::optional<std::u16string> DecodeCharset(std::string_view bytes,
                                                          std::string_view charset, size_t room = 0);

// EncodeCharset - text as bytes of charset; nullopt for an unknown set or a character it lacks.
[[nodiscard]] std::optional<std::string> EncodeCharset(std::u16string_view text,
                                                       std::string_view charset);

// SameCharset - true when both names are the same set, whatever their spelling and case.
[[nodiscard]] bool SameCharset(std::string_view a, std::string_view b);

}  // namespace drelm::engine::mime
