// state_exports.cpp - GetServiceState, SetServiceState, GetServiceCount.
#include "setup/lib/c_guard.h"
#include "tessel.h"

using drelm::setup::lib::kNotImplemented;

extern "C" {

int32_t GetServiceState(char*, int32_t) noexcept { return 0; }
int32_t SetServiceState(uint32_t, char*, int32_t) noexcept { return kNotImplemented; }
int32_t GetServiceCount(char*, int32_t) noexcept { return 0; }

}  // extern "C"
