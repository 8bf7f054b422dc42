// rich_text_placement.h - placing disclaimers into rich-text (RTF) bodies.
//
// A rich-text disclaimer is one RTF group ("{\pard\plain ...\par }", made from the plain-text
// disclaimer when the settings are loaded). The group goes in as it is, at three points that
// the RTF reader finds in the body's visible text: the top group before the first visible
// character, the signature group at the start of the first line that matches a reply
// separator, and the bottom group before the body's last "}" (the end of the document). When no
// line matches a separator, the signature group goes before the last "}" too, and a bottom
// group follows it there.
//
// Nothing else of the body changes: every character outside the inserted groups is copied as
// it is. RTF travels as 8-bit text; RtfBytesToText and RtfTextToBytes carry its bytes through
// the UTF-16 insertion code one byte per character, so no code page is involved and a body's
// bytes come back exactly.
//
// The body must read as well-formed RTF before anything is placed (groups balanced, nesting
// within the reader's bound, valid escapes); otherwise the placement fails with E_FAIL and the
// body is left alone. The new body is read again after the placement; a failure there places
// nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/insert/insert_types.h"

namespace drelm::engine::richtext {

// PlaceRtfDisclaimers - the body with the RTF groups of texts placed as positioning says (an
// empty text places nothing). nullopt when nothing could be placed (logged); a placement whose
// result is E_FAIL when the body is not well-formed RTF.
[[nodiscard]] std::optional<insert::RichTextPlacement> PlaceRtfDisclaimers(
    std::u16string_view body, const insert::DisclaimerTexts& rtfTexts, uint32_t positioning,
    const insert::ReplySeparatorTable& separators, insert::InsertSink& sink);

// RtfBytesToText - each byte of an RTF body as one character (0-255).
[[nodiscard]] std::u16string RtfBytesToText(std::string_view bytes);

// RtfTextToBytes - the bytes back; nullopt when a character lies above 255 (not RTF bytes).
[[nodiscard]] std::optional<std::string> RtfTextToBytes(std::u16string_view text);

}  // namespace drelm::engine::richtext
