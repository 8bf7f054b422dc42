// encoded_word.h - MIME encoded words (RFC 2047, "Q" encoding) for header texts.
//
// BuildEncodedWord turns one or more 8-bit texts, read one after the other, into a header text
// of encoded words in the given character set, joined by header folds ("?=\r\n =?"). Each word
// is at most 75 characters, and for UTF-8 a word never splits a character, so every word
// decodes to valid text on its own (an ill-formed byte is its own unit).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace drelm::common {

// NeedsEncodedWord - 1 when the text holds a character outside "!".."~" (a space counts), or
// when it looks like an encoded word itself (begins "=?" and ends "?="); else 0.
[[nodiscard]] int NeedsEncodedWord(std::string_view text) noexcept;

// BuildEncodedWord - the Q-encoded header text of the texts in charset.
[[nodiscard]] std::string BuildEncodedWord(std::span<const std::string_view> texts,
                                           std::string_view charset);

}  // namespace drelm::common
