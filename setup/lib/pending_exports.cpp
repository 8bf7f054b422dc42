// pending_exports.cpp - exports whose code is not written yet: each fails with E_NOTIMPL, 1603
// or nothing. An entry goes when its real definition arrives.
#include "setup/lib/c_guard.h"
#include "tessel.h"

using drelm::setup::lib::kFatalActionError;
using drelm::setup::lib::kNotImplemented;

extern "C" {

uint32_t CheckSettings(TesselInstaller*) noexcept { return kFatalActionError; }
uint32_t IISExchangeValidation(TesselInstaller*) noexcept { return kFatalActionError; }
uint32_t RegisterDLL(TesselInstaller*) noexcept { return kFatalActionError; }
uint32_t RemoveEngine(TesselInstaller*) noexcept { return kFatalActionError; }
uint32_t RemoveSettings(TesselInstaller*) noexcept { return kFatalActionError; }
uint32_t RunManager(TesselInstaller*) noexcept { return kFatalActionError; }
uint32_t SetPermissions(TesselInstaller*) noexcept { return kFatalActionError; }
uint32_t UnregisterDLL(TesselInstaller*) noexcept { return kFatalActionError; }

int32_t CreateFolders(void) noexcept { return kNotImplemented; }
int32_t ExecuteSetupAgentCommand(int32_t, char*, int32_t) noexcept { return kNotImplemented; }



}  // extern "C"
