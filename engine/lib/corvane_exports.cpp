// corvane_exports.cpp - the library's own exports: start and stop, the class registration
// entry points and the settings getters, each a thin noexcept shell over the engine's C++
// code. (The log exports are the engine log's own, linked in as objects.)
#include "corvane.h"

#include <string>

#include "engine/config/settings_callouts.h"
#include "engine/lib/c_guard.h"
#include "engine/config/settings_state.h"
#include "engine/core/class_registration.h"
#include "engine/core/engine_start.h"
#include "engine/report/engine_sink.h"
#include "platform/text/format.h"

namespace {

namespace core = drelm::engine::core;
namespace config = drelm::engine::config;
using drelm::engine::lib::Guarded;
using drelm::engine::report::TheEngineSink;

constexpr int32_t kEFail = static_cast<int32_t>(0x80004005u);

// ClassIdText - a GUID in the registry's "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" form.
std::u16string ClassIdText(const CorvaneGuid& id) {
  const uint8_t* d = id.data4;
  return drelm::platform::text::FormatString(
      u"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", id.data1, id.data2, id.data3, d[0],
      d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
}

}  // namespace

extern "C" {

void StartDisclaimerEngine(const char* logLine, const char* logFolder) noexcept {
  Guarded(0, [&] {
    core::StartEngine(logLine, logFolder);
    return 0;
  });
}

int32_t StopDisclaimerEngine(void) noexcept {
  return Guarded(0, [] { return core::StopEngine(); });
}

int32_t GetAttachmentListItem(int32_t item, int32_t disclaimerIndex, char16_t* path,
                              uint32_t pathSize, char16_t* contentId,
                              uint32_t contentIdSize) noexcept {
  return Guarded(kEFail, [&] {
    return config::GetAttachmentListItem(item, disclaimerIndex, path, pathSize, contentId,
                                         contentIdSize, TheEngineSink());
  });
}

int32_t CheckForExemptText(const char16_t* body) noexcept {
  return Guarded(0, [&] { return config::CheckForExemptText(body, TheEngineSink()); });
}

uint32_t ConvertPTToHTML(void) noexcept {
  return Guarded(0u, [] { return config::ConvertPTToHTML(); });
}

uint32_t ConvertRTF(void) noexcept {
  return Guarded(0u, [] { return config::ConvertRTF(); });
}

uint32_t GetRemoveOldEmbeddedImages(void) noexcept {
  return Guarded(0u, [] { return config::GetRemoveOldEmbeddedImages(); });
}

int32_t GetMaximumDisclaimerSize(void) noexcept {
  return Guarded(0, [] { return config::GetMaximumDisclaimerSize(); });
}

int32_t DllGetClassObject(const CorvaneGuid* clsid, const CorvaneGuid* iid,
                          void** object) noexcept {
  return Guarded(core::kUnexpected, [&] {
    if (clsid == nullptr) return core::kPointerInvalid;
    return core::GetClassObject(ClassIdText(*clsid), iid, object);
  });
}

int32_t DllCanUnloadNow(void) noexcept {
  return Guarded(1, [] { return core::CanUnloadNow(); });
}

int32_t DllRegisterServer(void) noexcept {
  return Guarded(core::kUnexpected, [] { return core::RegisterEngine(true); });
}

int32_t DllUnregisterServer(void) noexcept {
  return Guarded(core::kUnexpected, [] { return core::UnregisterServer(); });
}

}  // extern "C"
