// console_modals.h - the modal parts of the web console: boxes, dialogs, property sheets and
// wizards, the directory picker, the file upload of an open dialog and the timed dialog.
//
// A Modal is what the page shows over the console while the console's thread waits in its
// modal loop. Its description (Json) is taken on the console's thread after each of its
// events and read by the page through the mirror.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/dialogs/file_dialog_web.h"
#include "console/core/dialog_page.h"
#include "console/web/web_console_host.h"

namespace drelm::console::web {

struct WebConsoleHost::Modal {
  uint64_t id = 0;
  std::string kind;  // "box", "dialog", "sheet", "wizard", "picker", "file", "timed"
  nlohmann::json info;  // what does not change: texts, buttons, the picker's kinds
  int result = 0;
  // Dialogs, sheets, wizards: the pages (not owned) and where the administrator is.
  std::vector<DialogPage*> pages;
  std::vector<bool> initialized;
  int current = 0;
  bool changed = false;
  unsigned wizard_buttons = wizard::kNext;
  std::vector<CNodesBase*> changed_nodes;  // property-change notices to send
  nlohmann::json described;                // the pages as last described
  std::map<std::pair<int, int>, std::string> previews;  // (page, control) -> HTML
  // The picker.
  std::vector<common::DirectoryObjectInfo> found;
  std::optional<common::DirectoryObjectInfo> chosen;
  // The file dialog: what it asks for, the chosen or uploaded file, or a download instead.
  common::FileDialogRequest file_request;
  std::optional<std::u16string> uploaded;
  bool download = false;
  // The timed dialog.
  std::map<int, int> positions;
  std::map<int, std::string> texts;
};

// ModalJson - the page's view of a modal (the host's lock held).
[[nodiscard]] nlohmann::json ModalJson(const WebConsoleHost::Modal& modal);
// PageJson - one page's controls (passwords never carry their text).
[[nodiscard]] nlohmann::json PageJson(const DialogPage& page);
// ApplyValues - the page's input copied into the controls: {"id": {"text"|"checked"|"selected"}}.
void ApplyValues(DialogPage& page, const nlohmann::json& values);
// NegativeAnswer - the answer a box gets when nobody answers it.
[[nodiscard]] int NegativeAnswer(unsigned style) noexcept;

}  // namespace drelm::console::web
