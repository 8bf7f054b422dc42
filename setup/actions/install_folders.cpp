// install_folders.cpp - log, archive and mail-details folders.
#include "setup/actions/install_folders.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "common/log/daily_log.h"
#include "common/registry/registry.h"
#include "platform/registry/registry.h"
#include "platform/security/security.h"
#include "platform/text/hresult.h"
#include "setup/progress/product_key.h"

namespace drelm::setup::actions {
namespace {

namespace fs = std::filesystem;
namespace sec = platform::security;
using platform::registry::HKEY_LOCAL_MACHINE;

// Win32 error 6 in HRESULT form; the cast to a signed type makes it negative, as a failing HRESULT
// must be.
constexpr int32_t kEHandle = static_cast<int32_t>(0x80070006u);
constexpr char kLogGrantFailed[] = "Failed to add 'NETWORK SERVICE' to the log folder permissions.\n";
constexpr char kRegistryGrantFailed[] = "Failed to add 'NETWORK SERVICE' to the registry permissions.\n";

// The buffer starts zeroed and the call's status is not looked at, so a read that writes nothing
// gives an empty text.
std::string ReadSettingsText(const char16_t* name, const std::string& def) {
  char text[4096] = {};
  common::RegReadStringADefault(HKEY_LOCAL_MACHINE, kProductSettingsKey, name, text, sizeof text, def.c_str());
  return text;
}

// MakeFolder - the folder and its parents; a new one gets the group and mode 2770. 0, or the
// Win32 code of the failure.
uint32_t MakeFolder(const std::string& path) {
  // The error_code overload does not throw: a path that cannot be examined counts as no directory,
  // and the creation below then reports the reason.
  std::error_code ec;
  // An existing folder is left exactly as it is, so its mode and group are not brought into line
  // here.
  if (fs::is_directory(path, ec)) return 0;
  return sec::CreateDirectoryWithSecurity(path, kGroupFolderMode, kProductGroup);
}

// GrantProductGroup - full rights on a folder for the agent mode's account.
bool GrantProductGroup(const std::string& path) {
  // The call reports 0 for success, which becomes true here; MakeFolder keeps the number, so there
  // a non-zero result means failure.
  return sec::GrantAccessToNamedObject(path.c_str(), sec::ObjectType::kFile, kProductGroup,
                                       sec::kGenericAllFileRights, sec::AccessMode::kGrant, 3) == 0;
}

}  // namespace

std::string RootedPath(std::string_view path) {
  const char* root = std::getenv("DRELM_ROOT");
  // Trailing slashes go because the path brings its own: "/srv/test/" gives
  // "/srv/test/var/log/drelm", and a root of "/" shrinks to nothing and gives "/var/log/drelm". No
  // separator is added, so the path must start with one.
  std::string rooted = root != nullptr ? root : "";
  while (!rooted.empty() && rooted.back() == '/') rooted.pop_back();
  return rooted + std::string(path);
}

std::string ProductLogFolder() { return RootedPath("/var/log/drelm"); }

std::string ProductText(const char16_t* name) {
  char text[4096] = {};
  common::RegReadStringAOrEmpty(HKEY_LOCAL_MACHINE, kProductKey, name, text, sizeof text);
  return text;
}

uint32_t MailDeliveryType() { return common::RegReadDword(HKEY_LOCAL_MACHINE, kProductKey, kMailDeliveryTypeValue, 0); }

bool IsAgentMode(uint32_t deliveryType) noexcept { return deliveryType == 3 || deliveryType == 4; }

uint32_t SetPermissionsAction(const InstallerSession& session) {
  const std::string folder = ProductLogFolder();
  // A failure is only logged; the grants below are still tried and the properties still set.
  if (uint32_t error = MakeFolder(folder)) common::LogPrintf(1, "Failed to create the log folder %s (%u)", folder.c_str(), error);
  // Outside the agent mode both stay false, so the properties become "no" without any warning
  // being shown.
  bool logGranted = false;
  bool registryGranted = false;
  if (IsAgentMode(MailDeliveryType())) {
    logGranted = GrantProductGroup(folder);
    if (!logGranted) session.Message(kLogGrantFailed, kIconWarning);
    // The store has no per-key rights: its file, group "drelm" and mode 0660, holds them all.
    const uint32_t error = sec::GrantRegistryKeyAccess("MACHINE\\Software\\Hollinar\\Drelm Disclaimer", kProductGroup);
    // Code 50 counts as granted as well, since the group's access comes from the store file's own
    // permissions.
    registryGranted = error == 0 || error == 50;
    if (!registryGranted) session.Message(kRegistryGrantFailed, kIconWarning);
  }
  (void)session.SetProperty("LogPermissions", logGranted ? "yes" : "no");
  (void)session.SetProperty("RegistryPermissions", registryGranted ? "yes" : "no");
  return kActionSuccess;
}

int32_t CreateProductFolders() {
  const std::string install = ProductText(kInstallationPathValue);
  // Checked before anything is made, because the default archive folder is built from this path.
  if (install.empty()) return kEHandle;
  const bool agentMode = IsAgentMode(MailDeliveryType());
  std::vector<std::string> folders;
  // The default equals the value that means no folder, so a missing setting adds nothing; the
  // mail-details setting below works the same way with 1.
  if (common::RegReadDword(HKEY_LOCAL_MACHINE, kProductSettingsKey, u"Archive mail", 4) != 4)
    folders.push_back(ReadSettingsText(u"Archive folder", install + "Mail archive"));
  if (common::RegReadDword(HKEY_LOCAL_MACHINE, kProductSettingsKey, u"Save mail details", 1) != 1)
    folders.push_back(ReadSettingsText(u"Save mail details folder", ""));
  int32_t result = platform::text::kSOk;
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;  // nothing configured: nothing to make
    if (uint32_t error = MakeFolder(folder)) {
      common::LogPrintf(1, "Failed to create the folder %s (%u)", folder.c_str(), error);
      // The failure is remembered while the loop goes on, so one bad folder does not keep the
      // others from being made, and a later success does not clear it.
      result = platform::text::kEFail;
      continue;
    }
    // A failed grant is logged but leaves the result alone; only a folder that could not be made
    // turns it into E_FAIL.
    if (agentMode && !GrantProductGroup(folder)) common::LogPrintf(2, "Failed to grant rights on %s", folder.c_str());
  }
  return result;
}

}  // namespace drelm::setup::actions
