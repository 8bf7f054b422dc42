// class_registration.cpp - RegisterEngine, the module lock count and the class object.
#include "engine/core/class_registration.h"

#include <dlfcn.h>

#include <atomic>
#include <string>

#include "common/registry/registry.h"
#include "engine/config/config_values.h"
#include "engine/core/engine_start.h"
#include "engine/report/engine_log.h"
#include "platform/registry/registry.h"
#include "platform/text/format.h"
#include "platform/text/hresult.h"
#include "platform/text/utf.h"

namespace drelm::engine::core {
namespace {

namespace reg = platform::registry;

std::atomic<int32_t> lockCount{0};
std::atomic<ClassObjectProvider> classObjectProvider{nullptr};

std::u16string ClassKey(std::u16string_view name) {
  std::u16string key = kClassesKey;
  key += u"\\";
  key += name;
  return key;
}

std::u16string ClsidKey() { return ClassKey(u"CLSID\\") + kEngineClassId; }

// Default - the unnamed value of key\subkey (subkey may be empty); false when not written.
bool Default(const std::u16string& key, const char16_t* subkey, const std::u16string& text) {
  return common::RegWriteDefaultString(reg::HKEY_LOCAL_MACHINE, key.c_str(),
                                       *subkey != 0 ? subkey : nullptr, text.c_str()) == 1;
}

// WriteRegistration - the class id's key and both ProgIDs; false at the first failed write.
bool WriteRegistration() {
  const std::u16string clsid = ClsidKey();
  const std::u16string progId = ClassKey(kEngineProgId);
  const std::u16string independent = ClassKey(kEngineVersionIndependentProgId);
  const std::u16string server = clsid + u"\\InprocServer32";
  return Default(clsid, u"", kEngineClassName) && Default(clsid, u"ProgID", kEngineProgId) &&
         Default(clsid, u"VersionIndependentProgID", kEngineVersionIndependentProgId) &&
         Default(server, u"", EngineLibraryPath()) &&
         common::RegWriteString(reg::HKEY_LOCAL_MACHINE, server.c_str(), u"ThreadingModel",
                                kThreadingModel) == 1 &&
         Default(progId, u"", kEngineClassName) && Default(progId, u"CLSID", kEngineClassId) &&
         Default(independent, u"", kEngineClassName) &&
         Default(independent, u"CLSID", kEngineClassId) &&
         Default(independent, u"CurVer", kEngineProgId);
}

// RemoveRegistration - the three keys; a missing key is no failure.
bool RemoveRegistration() {
  bool removed = true;
  for (const std::u16string& key :
       {ClsidKey(), ClassKey(kEngineProgId), ClassKey(kEngineVersionIndependentProgId)}) {
    const reg::LONG result = common::RegDeleteKeyTree(reg::HKEY_LOCAL_MACHINE, key.c_str());
    if (result != 0 && result != 2) removed = false;  // 2: ERROR_FILE_NOT_FOUND
  }
  return removed;
}

}  // namespace

std::u16string EngineLibraryPath() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&EngineLibraryPath), &info) == 0 ||
      info.dli_fname == nullptr)
    return {};
  return platform::text::Utf8ToUtf16(info.dli_fname);
}

std::u16string RegistrationFailureText(bool registering, int32_t result) {
  const char16_t* action = registering ? u"complete the registration" : u"remove the entries";
  std::u16string reason;
  switch (static_cast<uint32_t>(result)) {
    case 0x8007000Eu: reason = u"out of memory"; break;
    case 0x80040201u:
      reason = platform::text::FormatString(
          u"the server was unable to %s of all the object classes", action);
      break;
    case 0x80040200u:
      reason = platform::text::FormatString(
          u"the server was unable to %s of all the type libraries used by its classes", action);
      break;
    case 0x8000FFFFu: reason = u"unexpected error"; break;
    default: reason = platform::text::FormatString(u"%X", static_cast<uint32_t>(result)); break;
  }
  return platform::text::FormatString(u"%s: Failed to %sregister the disclaimer engine (",
                                      kProductName, registering ? u"" : u"un") +
         reason + u").";
}

int32_t RegisterEngine(bool registering) {
  report::LogLine(3, registering ? "Registering the disclaimer engine"
                                 : "Unregistering the disclaimer engine");
  int32_t result = 0;
  try {
    // The class's type library has no counterpart here: the class registry is all there is.
    const bool done = registering ? WriteRegistration() : RemoveRegistration();
    if (!done) result = kSelfRegClassFailed;
  } catch (const std::bad_alloc&) {
    result = kOutOfMemory;
  } catch (...) {
    result = kUnexpected;
  }
  if (result < 0) report::LogLine(1, "%ls", RegistrationFailureText(registering, result));
  return result;
}

int32_t UnregisterServer() {
  common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, config::kLiveKey, u"Status", 0);
  return RegisterEngine(false);
}

void ModuleLock() noexcept { ++lockCount; }
void ModuleUnlock() noexcept { --lockCount; }
int32_t ModuleLockCount() noexcept { return lockCount; }

int32_t CanUnloadNow() {
  const int32_t count = lockCount;
  report::LogLine(4, "Can%s unload %ls DLL now (%d)", count != 0 ? " NOT" : "", kProductName,
                  count);
  return count == 0 ? 0 : 1;
}

void SetClassObjectProvider(ClassObjectProvider provider) noexcept {
  classObjectProvider = provider;
}

int32_t GetClassObject(std::u16string_view classId, const void* interfaceId, void** object) {
  if (object == nullptr) return kPointerInvalid;
  *object = nullptr;
  const ClassObjectProvider provider = classObjectProvider;
  if (provider == nullptr || classId.size() != std::u16string_view(kEngineClassId).size())
    return kClassNotAvailable;
  for (size_t i = 0; i < classId.size(); ++i) {
    char16_t a = classId[i], b = kEngineClassId[i];
    if (a >= u'a' && a <= u'f') a = static_cast<char16_t>(a - u'a' + u'A');
    if (a != b) return kClassNotAvailable;
  }
  return provider(interfaceId, object);
}

}  // namespace drelm::engine::core
