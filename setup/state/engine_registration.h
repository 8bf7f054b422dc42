// engine_registration.h - the engine library's class registration, written by the library.
//
// The mail host finds the engine through the class registry of the machine store, which the
// engine library writes itself (its DllRegisterServer). RegisterEngineLibrary loads the library
// in this process for the call, as a registration program would, and waits for its result.
#pragma once

#include <cstdint>
#include <string>

namespace drelm::setup::state {

// kEngineClassServerKey - the registration's key that names the library file.
inline constexpr char16_t kEngineClassServerKey[] =
    u"CLSID\\{64BD475F-EB20-404B-992A-B472F3EC9FE2}\\InprocServer32";

// EngineClassRegistered - whether the class registration names a library.
[[nodiscard]] bool EngineClassRegistered();

// RegisterEngineLibrary - calls DllRegisterServer (registering) or DllUnregisterServer of the
// library at path; its HRESULT, HRESULT_FROM_WIN32(2) when the library cannot be loaded.
int32_t RegisterEngineLibrary(const std::string& path, bool registering);

}  // namespace drelm::setup::state
