// root_pages.h - the root's pages and dialogs: General and Versions, the computer choice (as a
// dialog and as the first-run page) and the delivery type.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "console/core/console_module.h"
#include "console/core/dialog_page.h"

namespace drelm::console {

// Dialogs and pages of the root.
inline constexpr int kGeneralPage = 159;
inline constexpr int kVersionsPage = 160;
inline constexpr int kComputerChoiceDialog = 2013;
inline constexpr int kSelectComputerPage = 2001;
inline constexpr int kDeliveryTypeDialog = 2021;

// Controls of the General page (159) and the Versions page (160).
inline constexpr int kUserNameControl = 1018;
inline constexpr int kCompanyControl = 1020;
inline constexpr int kVersionControl = 1169;
inline constexpr int kComputerControl = 1036;
inline constexpr int kStateControl = 1167;
inline constexpr int kConsoleVersionControl = 1022;
inline constexpr int kEngineVersionControl = 1026;
inline constexpr int kServiceVersionControl = 1097;
inline constexpr int kAgentVersionControl = 1004;

// Controls of the computer choice (2013, 2001).
inline constexpr int kThisComputerRadio = 2002;
inline constexpr int kAnotherComputerRadio = 2003;
inline constexpr int kComputerNameEdit = 2004;
inline constexpr int kBrowseComputerButton = 2005;
inline constexpr int kAllowChangeCheck = 2006;

// Controls of the delivery type dialog (2021).
inline constexpr int kExternalOnlyRadio = 1079;
inline constexpr int kInternalExternalRadio = 1094;

// GeneralPageData - what the General page shows.
struct GeneralPageData {
  std::u16string computer;  // the administered computer, or this one's DNS name
  std::u16string state;     // the engine state word of the mail-servers child
  bool remote = false;
};

// FileVersionReader - the four numbers of a program's file version; nothing when unknown.
using FileVersionReader = std::function<std::optional<std::array<int, 4>>(const std::string& path)>;

// MakeGeneralPage / MakeVersionsPage - pages 159 and 160.
[[nodiscard]] std::unique_ptr<DialogPage> MakeGeneralPage(GeneralPageData data);
[[nodiscard]] std::unique_ptr<DialogPage> MakeVersionsPage(bool remote, FileVersionReader read_version);

// ComputerChoice - the record the computer choice edits.
struct ComputerChoice {
  std::u16string name;
  bool local = true;
  bool allow_change = false;
};

// ServiceProbe - whether the service of a pipe answers.
using ServiceProbe = std::function<bool(const std::string& pipe)>;

// MakeComputerChoiceDialog - dialog 2013: on OK the choice is checked (a name that is a host
// name, a service that answers there) and written to the user's Remote key.
[[nodiscard]] std::unique_ptr<DialogPage> MakeComputerChoiceDialog(ComputerChoice choice, ServiceProbe probe);
// MakeSelectComputerPage - page 2001: on Finish the name and "Allow remote computer change".
[[nodiscard]] std::unique_ptr<DialogPage> MakeSelectComputerPage(ComputerChoice choice);

// MakeDeliveryTypeDialog - dialog 2021 over the working copy's "Mail SMTP type".
[[nodiscard]] std::unique_ptr<DialogPage> MakeDeliveryTypeDialog();

// IsValidComputerName - letters, digits, "." and "-", at most 253 characters.
[[nodiscard]] bool IsValidComputerName(std::u16string_view name) noexcept;

}  // namespace drelm::console
