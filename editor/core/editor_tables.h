// editor_tables.h - the editor's fixed tables: the fields it inserts and its modes and tabs.
//
// The page draws menus, bars and tabs from these tables, so the command ids, labels and mode
// rules live in one place. A field is inserted as "{label}"; the directory fields come first
// (1201-1230, 1230 being "More..." for any attribute of the directory's user class), then the
// server and message fields (1231-1245). An empty label is a menu separator.
//
// Modes are the five view commands. Each mode of the editor (HTML or plain text) has its own
// tabs; a view command selects its tab and names it in the status bar's mode pane. In
// plain-text mode there is no HTML editor, source or HTML preview, so their commands do
// nothing there, and "Plain text edit" is the editor's own command.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "editor/core/command_line.h"

namespace drelm::editor {

// FieldName - one entry of the field table.
struct FieldName {
  uint32_t id;
  std::u16string_view label;  // empty: a separator
};

inline constexpr uint32_t kFirstDirectoryField = 1201;
inline constexpr uint32_t kMoreDirectoryFields = 1230;
inline constexpr uint32_t kFirstServerField = 1231;
inline constexpr uint32_t kLastField = 1245;

// FieldNameTable - ids 1201 to 1245 in order.
[[nodiscard]] std::span<const FieldName> FieldNameTable();

// The view commands.
inline constexpr uint32_t kModeHtmlEdit = 32802;
inline constexpr uint32_t kModeSourceEdit = 32803;
inline constexpr uint32_t kModeHtmlPreview = 32804;
inline constexpr uint32_t kModePlainPreview = 32805;
inline constexpr uint32_t kModePlainEdit = 32806;

// ModeCommand - one view command: its menu text, accelerator and status text.
struct ModeCommand {
  uint32_t id;
  std::u16string_view menu_text;
  std::u16string_view accelerator;
  std::u16string_view status;
};

[[nodiscard]] std::span<const ModeCommand> ModeCommands();

// ViewTab - one tab of a mode: its label, tooltip, the view it shows and its view command.
struct ViewTab {
  std::u16string_view label;
  std::u16string_view tooltip;
  std::string_view view;  // "html", "source", "html-preview", "plain", "plain-preview"
  uint32_t mode;
};

// ViewTabs - the tabs of a mode, tab 0 first.
[[nodiscard]] std::span<const ViewTab> ViewTabs(EditorMode mode);

// TabOfMode - the tab a view command selects in a mode; -1 when the mode has no such view.
[[nodiscard]] int TabOfMode(EditorMode mode, uint32_t command) noexcept;

// RemovedCommands - the menu items a mode takes out of the main menu.
[[nodiscard]] std::vector<uint32_t> RemovedCommands(EditorMode mode);

}  // namespace drelm::editor
