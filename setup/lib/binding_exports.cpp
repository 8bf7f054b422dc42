// binding_exports.cpp - the engine's bindings to the mail host's instances.
#include "setup/lib/c_guard.h"
#include "tessel.h"

using drelm::setup::lib::kNotImplemented;

extern "C" {

int32_t CountSmtpVirtualServers(int32_t) noexcept { return 0; }
int32_t GetSinkBindingState(int32_t, int32_t, int32_t*, int32_t*) noexcept { return kNotImplemented; }
int32_t GetSinkBindingStateAll(int32_t, int32_t*, int32_t*) noexcept { return kNotImplemented; }
int32_t EnableSinkBinding(int32_t, int32_t, int32_t) noexcept { return kNotImplemented; }
int32_t EnableSinkBindingAll(int32_t, int32_t) noexcept { return kNotImplemented; }
int32_t UnregisterSinkBinding(int32_t, int32_t) noexcept { return kNotImplemented; }
int32_t UnregisterSinkBindingAll(int32_t) noexcept { return kNotImplemented; }
int32_t RegisterSinkBinding(int32_t, int32_t, const char*, int32_t) noexcept { return kNotImplemented; }
int32_t RegisterSinkBindingAll(int32_t, const char*, int32_t) noexcept { return kNotImplemented; }
const char* GetSinkLastError(void) noexcept { return ""; }

}  // extern "C"
