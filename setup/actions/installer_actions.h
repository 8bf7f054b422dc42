// installer_actions.h - the installer's custom actions over an installation session.
//
// Each action takes the running installation and returns 0, or 1603 for a fatal error; only
// IISExchangeValidation can fail the installation, the others show or log their failures and
// go on. The actions that work on the product's configuration read the product key of the
// machine store on every call.
#pragma once

#include <cstdint>

#include "setup/actions/installer_session.h"

namespace drelm::setup::actions {

// The mail server key the detection reads, below HKEY_LOCAL_MACHINE.
inline constexpr char16_t kExchangeSetupKey[] = u"SOFTWARE\\Microsoft\\Exchange\\Setup";

// IISExchangeValidation - detect the mail server; set "Exchange", "TitleExt", "AgentDir" and
// the product key's "Mail delivery type".
uint32_t ValidateMailServer(const InstallerSession& session);
// CheckSettings - upgrade the disclaimers and groups of an older configuration.
uint32_t UpgradeSettings(const InstallerSession& session);
// RegisterDLL / UnregisterDLL - the engine library's class registration ("CustomActionData"
// names the library; the installed one when it is empty), waited for.
uint32_t RegisterEngine(const InstallerSession& session, bool registering);
// RunManager - start the management console from the installation folder, not waited for.
uint32_t RunManager(const InstallerSession& session);
// RemoveSettings - with "Full installation" not 0, delete the product key in the machine and
// the user store.
uint32_t RemoveSettings(const InstallerSession& session);
// RemoveEngine - with "Full installation" not 0: "Status" 0, then the agent uninstalled or the
// bindings removed and the mail host restarted.
uint32_t RemoveEngine(const InstallerSession& session);

}  // namespace drelm::setup::actions
