// editor_strings.cpp - texts of the editor's string table.
#include "editor/core/editor_strings.h"

#include "common/strings/message_format.h"
#include "common/messages/string_table.h"

namespace drelm::editor {

// EditorString - a missing entry is an empty text, never a crash.
std::u16string EditorString(uint32_t id) {
  return common::LoadModuleString(id).value_or(std::u16string());
}

// EditorMessage - a template the formatter refuses is shown as it stands.
std::u16string EditorMessage(uint32_t id, std::u16string_view insert) {
  const std::u16string templ = EditorString(id);
  const std::u16string value(insert);
  return common::FormatMessageText(std::u16string_view(templ), value).value_or(templ);
}

}  // namespace drelm::editor
