// hidden_headers.cpp - hiding and restoring the eight address headers.
#include "engine/resend/hidden_headers.h"

#include <optional>

#include "engine/message/header_lines.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::engine::resend {

using platform::text::FormatString;

// Carries address headers through a resend by putting copies of them, first letter changed to Q,
// in front of the content and later turning the copies back into the real headers. HideHeaders
// does the first half, HasHiddenHeaders detects its result, and RestoreHiddenHeaders does the
// second half. HiddenName gives the latter two the name to look for.
std::string HiddenName(std::string_view name) {
  std::string hidden(name);
  if (!hidden.empty()) hidden[0] = 'Q';
  return hidden;
}

std::string HideHeaders(std::string_view content) {
  const std::string_view headers = content.substr(0, message::FindHeaderEnd(content));
  std::string prefix;
  for (std::string_view name : kHiddenHeaders) {
    std::optional<std::string> line = message::GetHeaderValueEx(headers, name, true, true);
    if (!line || line->empty()) continue;
    (*line)[0] = 'Q';
    prefix.insert(0, *line);
  }
  return prefix + std::string(content);
}

bool HasHiddenHeaders(std::string_view content) {
  const std::string_view headers = content.substr(0, message::FindHeaderEnd(content));
  for (std::string_view name : kHiddenHeaders) {
    if (message::FindHeaderOffset(headers, HiddenName(name))) return true;
  }
  return false;
}

void RestoreHiddenHeaders(std::string& content, insert::InsertSink& sink) {
  for (std::string_view name : kHiddenHeaders) {
    const std::u16string wide = platform::text::Utf8ToUtf16(name);
    size_t size = message::FindHeaderEnd(content);
    const size_t before = size;
    if (message::RemoveHeader(content.data(), size, name)) {
      // RemoveHeader closes the gap inside the block and lowers size; the leftover tail is cut
      // here. With before 100 and size 80, 20 bytes go at offset 80.
      content.erase(size, before - size);
    } else {
      sink.LogMsg(3, FormatString(u"Failed to find the IM header %ls", wide.c_str()));
    }
    // The copy is looked for only now: restored earlier, it would bear the very name that
    // RemoveHeader takes out.
    const std::string hidden = HiddenName(name);
    const std::string_view headers(content.data(), message::FindHeaderEnd(content));
    if (const std::optional<size_t> at = message::FindHeaderOffset(headers, hidden)) {
      content[*at] = name[0];
    } else {
      sink.LogMsg(3, FormatString(u"Failed to find the special IM header %ls", wide.c_str()));
    }
  }
}

}  // namespace drelm::engine::resend
