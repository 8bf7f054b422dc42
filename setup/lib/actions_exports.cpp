// actions_exports.cpp - the installer actions, CreateFolders and ExecuteSetupAgentCommand.
#include <string>

#include "common/strings/strings.h"
#include "setup/actions/install_folders.h"
#include "setup/actions/installer_actions.h"
#include "setup/actions/installer_session.h"
#include "setup/actions/setup_agent.h"
#include "setup/lib/c_guard.h"
#include "tessel.h"

namespace {

namespace ac = drelm::setup::actions;
using drelm::setup::lib::Guarded;
using drelm::setup::lib::kFatalActionError;

// The value does not fit a positive int32_t: the cast gives -2147467259, so callers can test for
// failure with result < 0.
constexpr int32_t kEFail = static_cast<int32_t>(0x80004005u);

// Action - an action's shell: an escaping exception gives onThrow (1603 only for the one
// action that may stop the installation).
template <class F>
uint32_t Action(TesselInstaller* installer, uint32_t onThrow, F&& fn) {
  // The session is built inside the guarded call, so an exception from its constructor becomes
  // onThrow just like one from the action. It is a temporary that lives until fn returns; an
  // action must not keep a reference to it.
  return Guarded(onThrow, [&] { return fn(ac::InstallerSession(installer)); });
}

}  // namespace

extern "C" {

// The 0 stands in only for an exception. A code that UpgradeSettings returns itself goes to the
// installer unchanged, and the same holds for the other actions.
uint32_t CheckSettings(TesselInstaller* installer) noexcept {
  return Action(installer, 0, [](const ac::InstallerSession& s) { return ac::UpgradeSettings(s); });
}
// An exception here counts as a failed validation, so an unfinished check is not taken for a pass.
uint32_t IISExchangeValidation(TesselInstaller* installer) noexcept {
  return Action(installer, kFatalActionError, [](const ac::InstallerSession& s) { return ac::ValidateMailServer(s); });
}
// Shares RegisterEngine with UnregisterDLL; the flag picks the direction, true to register and
// false to unregister.
uint32_t RegisterDLL(TesselInstaller* installer) noexcept {
  return Action(installer, 0, [](const ac::InstallerSession& s) { return ac::RegisterEngine(s, true); });
}
uint32_t UnregisterDLL(TesselInstaller* installer) noexcept {
  return Action(installer, 0, [](const ac::InstallerSession& s) { return ac::RegisterEngine(s, false); });
}
uint32_t RemoveEngine(TesselInstaller* installer) noexcept {
  return Action(installer, 0, [](const ac::InstallerSession& s) { return ac::RemoveEngine(s); });
}
uint32_t RemoveSettings(TesselInstaller* installer) noexcept {
  return Action(installer, 0, [](const ac::InstallerSession& s) { return ac::RemoveSettings(s); });
}
uint32_t RunManager(TesselInstaller* installer) noexcept {
  return Action(installer, 0, [](const ac::InstallerSession& s) { return ac::RunManager(s); });
}
uint32_t SetPermissions(TesselInstaller* installer) noexcept {
  return Action(installer, 0, [](const ac::InstallerSession& s) { return ac::SetPermissionsAction(s); });
}

// Takes no session and answers with an HRESULT, so an exception gives E_FAIL instead of an
// installer code.
int32_t CreateFolders(void) noexcept {
  return Guarded(kEFail, [] { return ac::CreateProductFolders(); });
}

int32_t ExecuteSetupAgentCommand(int32_t cmd, char* err, int32_t errSize) noexcept {
  return Guarded(kEFail, [&] {
    std::string error;
    const int32_t result = ac::RunSetupAgent(cmd, &error);
    // err is written only for a nonzero result. On success, or when RunSetupAgent throws, the
    // caller's buffer keeps what it held, so it should be initialised before the call. The size
    // test comes before the cast because a negative errSize would turn into a huge size_t.
    if (result != 0 && err != nullptr && errSize > 0)
      drelm::common::StrCopy(err, static_cast<size_t>(errSize), error.c_str());
    return result;
  });
}

}  // extern "C"
