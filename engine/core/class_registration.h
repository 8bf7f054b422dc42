// class_registration.h - the engine's class in the machine store's class registry, the module's
// lock count, and the class object the sink module provides.
//
// The mail host finds the engine the way the mail server finds a COM server: the ProgIDs
// "DrelmDisclaimer.AddDisclaimer.1" and "DrelmDisclaimer.AddDisclaimer" name the class id,
// whose "InprocServer32" key names the library file and the threading model "Free". These
// keys live in the machine store under "SOFTWARE\Classes", as on Windows. The event sink class
// itself is built by the sink module, which hands its class object in with
// SetClassObjectProvider; until it does, the library offers no class.
#pragma once

#include <cstdint>
#include <string>

namespace drelm::engine::core {

// The class id of the engine's event sink class, its ProgIDs and the registry keys.
inline constexpr char16_t kEngineClassId[] = u"{64BD475F-EB20-404B-992A-B472F3EC9FE2}";
inline constexpr char16_t kEngineProgId[] = u"DrelmDisclaimer.AddDisclaimer.1";
inline constexpr char16_t kEngineVersionIndependentProgId[] = u"DrelmDisclaimer.AddDisclaimer";
inline constexpr char16_t kEngineClassName[] = u"AddDisclaimer Class";
inline constexpr char16_t kClassesKey[] = u"SOFTWARE\\Classes";
inline constexpr char16_t kThreadingModel[] = u"Free";

// HRESULTs of registration and of the class object.
inline constexpr int32_t kSelfRegClassFailed = static_cast<int32_t>(0x80040201u);
inline constexpr int32_t kSelfRegTypeLibFailed = static_cast<int32_t>(0x80040200u);
inline constexpr int32_t kClassNotAvailable = static_cast<int32_t>(0x80040111u);
inline constexpr int32_t kOutOfMemory = static_cast<int32_t>(0x8007000Eu);
inline constexpr int32_t kUnexpected = static_cast<int32_t>(0x8000FFFFu);
inline constexpr int32_t kPointerInvalid = static_cast<int32_t>(0x80004003u);

// EngineLibraryPath - the file of the library this code is linked into.
[[nodiscard]] std::u16string EngineLibraryPath();

// RegisterEngine - writes (register true) or removes the class registration; an HRESULT. A
// failure is logged at level 1 with its reason.
int32_t RegisterEngine(bool registering);

// RegistrationFailureText - the log text of a failed registration or unregistration.
[[nodiscard]] std::u16string RegistrationFailureText(bool registering, int32_t result);

// UnregisterServer - DllUnregisterServer: "Status" 0 first, then RegisterEngine(false).
int32_t UnregisterServer();

// ModuleLock / ModuleUnlock - count an object of the library in use, and its release.
void ModuleLock() noexcept;
void ModuleUnlock() noexcept;
[[nodiscard]] int32_t ModuleLockCount() noexcept;

// CanUnloadNow - DllCanUnloadNow: logs the question at level 4; 0 (S_OK) at lock count 0,
// else 1 (S_FALSE).
int32_t CanUnloadNow();

// ClassObjectProvider - gives the class object of the event sink class for an interface id
// (as DllGetClassObject): an HRESULT and *object.
using ClassObjectProvider = int32_t (*)(const void* interfaceId, void** object);

// SetClassObjectProvider - the sink module's provider (null: none).
void SetClassObjectProvider(ClassObjectProvider provider) noexcept;

// GetClassObject - DllGetClassObject for a class id in registry text form; kPointerInvalid for
// a null object place, kClassNotAvailable for another class or without a provider.
int32_t GetClassObject(std::u16string_view classId, const void* interfaceId, void** object);

}  // namespace drelm::engine::core
