// engine_registration.cpp - loading the engine library for its registration calls.
#include "setup/state/engine_registration.h"

#include <dlfcn.h>

#include "common/registry/registry.h"
#include "setup/log/process_log.h"

namespace drelm::setup::state {

namespace {

// Tells whether the engine's class key exists, and runs the library's own registration entry
// points inside this process. A failed load or a missing export becomes a fixed negative HRESULT,
// so a caller needs only to test for a result below zero.
constexpr int32_t kLibraryNotLoaded = static_cast<int32_t>(0x80070002u);
constexpr int32_t kEntryMissing = static_cast<int32_t>(0x8007007Fu);

}  // namespace

bool EngineClassRegistered() {
  return common::RegKeyExists(platform::registry::HKEY_CLASSES_ROOT, kEngineClassServerKey) == 1;
}

int32_t RegisterEngineLibrary(const std::string& path, bool registering) {
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = ::dlerror();
    log::LogLine(1, "Failed to load the disclaimer engine '%s': %s", path.c_str(),
                 reason != nullptr ? reason : "");
    return kLibraryNotLoaded;
  }
  using Entry = int32_t (*)();
  const auto entry = reinterpret_cast<Entry>(
      ::dlsym(library, registering ? "DllRegisterServer" : "DllUnregisterServer"));
  // The call has to finish before dlclose, since entry points into the library's mapped code.
  const int32_t result = entry != nullptr ? entry() : kEntryMissing;
  ::dlclose(library);
  return result;
}

}  // namespace drelm::setup::state
