// install_folders.h - the folders the product writes in, with their owners and modes.
//
// Machine paths follow DRELM_ROOT (unset: "/"). The log folder ($DRELM_ROOT/var/log/drelm) and
// the engine's archive and mail-details folders belong to the group "drelm" with mode 2770:
// the service, the mail host and the console (members of the group) write there, nobody else
// reads. The Windows account "NETWORK SERVICE" that the agent mode runs under is that group
// here, so granting it rights means giving the group full rights.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "setup/actions/installer_session.h"

namespace drelm::setup::actions {

inline constexpr char kProductGroup[] = "drelm";
inline constexpr unsigned kGroupFolderMode = 02770;

// RootedPath - $DRELM_ROOT joined with an absolute machine path ("/var/log/drelm").
[[nodiscard]] std::string RootedPath(std::string_view path);

// ProductLogFolder - $DRELM_ROOT/var/log/drelm.
[[nodiscard]] std::string ProductLogFolder();

// ProductText - a text value of the product key (empty when missing).
[[nodiscard]] std::string ProductText(const char16_t* name);

// MailDeliveryType - the product key's "Mail delivery type" (0 when missing).
[[nodiscard]] uint32_t MailDeliveryType();
// IsAgentMode - delivery types 3 and 4.
[[nodiscard]] bool IsAgentMode(uint32_t deliveryType) noexcept;

// SetPermissionsAction - SetPermissions: the log folder, rights for the agent mode's account,
// the properties "LogPermissions" and "RegistryPermissions"; always 0.
uint32_t SetPermissionsAction(const InstallerSession& session);

// CreateProductFolders - CreateFolders: S_OK, E_HANDLE without "Installation path", E_FAIL
// when a folder could not be made.
[[nodiscard]] int32_t CreateProductFolders();

}  // namespace drelm::setup::actions
