// marker_rules.h - the message markers as the text views insert them.
//
// A disclaimer's text holds "{MESSAGE BODY}" (where the sender's text goes) and "{MESSAGE
// REPLY}" (where the quoted earlier message goes), the body marker first. A view offers a
// marker only while the text does not hold it, and refuses to put the body marker after the
// reply marker or the reply marker before the body marker (strings 508 and 509). Markers are
// found as the disclaimer's split finds them: case-insensitively, white space loosely.
//
// The text views insert at the caret: the plain-text view the marker and a line break, the
// HTML source view the marker in a paragraph of its own, as the joined HTML record has it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace drelm::editor {

// Command ids of the two marker commands.
inline constexpr uint32_t kInsertBodyMarker = 32615;
inline constexpr uint32_t kInsertReplyMarker = 32616;

// MarkerPresence - which markers a text holds.
struct MarkerPresence {
  bool body = false;
  bool reply = false;
};

[[nodiscard]] MarkerPresence FindMarkers(std::u16string_view text);

// MarkerInsertion - what a marker command does at a caret: the text to insert there, or the
// id of the message that refuses it; neither when the marker is already there.
struct MarkerInsertion {
  std::u16string text;
  uint32_t refusal = 0;
};

// InsertMarkerAt - the marker command (kInsertBodyMarker or kInsertReplyMarker) at caret
// (UTF-16 units into text, the start of the selection); html picks the source view's form.
[[nodiscard]] MarkerInsertion InsertMarkerAt(std::u16string_view text, size_t caret,
                                             uint32_t command, bool html);

// MarkerOrderRefusal - the HTML view inserts a marker where the selection is and then asks
// whether the document may keep it: the id of the message that refuses the result (the body
// marker found after the reply marker's start), or 0. command is the marker command that ran.
[[nodiscard]] uint32_t MarkerOrderRefusal(std::u16string_view html, uint32_t command);

}  // namespace drelm::editor
