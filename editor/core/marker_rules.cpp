// marker_rules.cpp - marker presence and the caret rule.
#include "editor/core/marker_rules.h"

#include <optional>

#include "common/strings/strings.h"
#include "editor/core/editor_strings.h"

namespace drelm::editor {
namespace {

constexpr char16_t kBodyMarker[] = u"{MESSAGE BODY}";
constexpr char16_t kReplyMarker[] = u"{MESSAGE REPLY}";

// MarkerStart - where the marker begins in text, or nothing.
std::optional<size_t> MarkerStart(const std::u16string& text, const char16_t* marker) {
  const char16_t* found = common::WStrFindNoCaseLoose(text.c_str(), marker);
  if (found == nullptr) return std::nullopt;
  return static_cast<size_t>(found - text.c_str());
}

}  // namespace

MarkerPresence FindMarkers(std::u16string_view text) {
  const std::u16string owned(text);
  return {MarkerStart(owned, kBodyMarker).has_value(), MarkerStart(owned, kReplyMarker).has_value()};
}

// InsertMarkerAt - the body marker may not follow the reply marker's start, the reply marker
// may not come before (or at) the body marker's start.
MarkerInsertion InsertMarkerAt(std::u16string_view text, size_t caret, uint32_t command, bool html) {
  const std::u16string owned(text);
  const std::optional<size_t> body = MarkerStart(owned, kBodyMarker);
  const std::optional<size_t> reply = MarkerStart(owned, kReplyMarker);
  MarkerInsertion result;
  const char16_t* marker = nullptr;
  if (command == kInsertBodyMarker) {
    if (body) return result;
    if (reply && *reply < caret) {
      result.refusal = kIdsBodyMarkerPlace;
      return result;
    }
    marker = kBodyMarker;
  } else if (command == kInsertReplyMarker) {
    if (reply) return result;
    if (body && *body >= caret) {
      result.refusal = kIdsReplyMarkerPlace;
      return result;
    }
    marker = kReplyMarker;
  } else {
    return result;
  }
  result.text = html ? u"<p>" + std::u16string(marker) + u"</p>\r\n" : std::u16string(marker) + u"\r\n";
  return result;
}

uint32_t MarkerOrderRefusal(std::u16string_view html, uint32_t command) {
  const std::u16string owned(html);
  const std::optional<size_t> body = MarkerStart(owned, kBodyMarker);
  const std::optional<size_t> reply = MarkerStart(owned, kReplyMarker);
  if (!body || !reply || *body < *reply) return 0;
  if (command == kInsertBodyMarker) return kIdsBodyMarkerPlace;
  if (command == kInsertReplyMarker) return kIdsReplyMarkerPlace;
  return 0;
}

}  // namespace drelm::editor
