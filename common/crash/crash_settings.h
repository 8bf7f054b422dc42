// crash_settings.h - the crash module's settings: registry key, product name, dump folder and
// the helper program.
//
// Process-wide fixed-size buffers that a signal handler may read at any moment. Set them at
// start, before a crash may happen on another thread; PrepareCrashSettings (run by the
// handlers' installation and by the folder and helper setters) fixes the effective folder and
// helper path, which the handlers use.
#pragma once

#include <cstddef>

namespace drelm::common {

// kCrashSettingChars - the longest registry key and product name, terminator included.
inline constexpr size_t kCrashSettingChars = 260;

// SetCrashRegistryKey / SetCrashApplicationName / SetCrashDumpFolder - set a setting (null
// leaves it); false when the text is too long (the setting is then unchanged). The key is
// under HKEY_LOCAL_MACHINE ("Software\Hollinar\Drelm Disclaimer" by default; empty: no
// registry dump); the folder may be any path length the system takes. Call them at start,
// before a crash may happen on another thread.
bool SetCrashRegistryKey(const char* key) noexcept;
bool SetCrashApplicationName(const char* name) noexcept;
bool SetCrashDumpFolder(const char* folder) noexcept;
[[nodiscard]] const char* GetCrashRegistryKey() noexcept;
[[nodiscard]] const char* GetCrashApplicationName() noexcept;
[[nodiscard]] const char* GetCrashDumpFolder() noexcept;

// SetCrashHelperProgram - the helper's path (default $DRELM_ROOT/usr/lib/drelm/
// drelm-crash-helper); false when too long.
bool SetCrashHelperProgram(const char* path) noexcept;
[[nodiscard]] const char* GetCrashHelperProgram() noexcept;

// PrepareCrashSettings - fixes the effective dump folder and helper path from the settings and
// DRELM_ROOT and refreshes the local time offset; the handlers' installation calls it.
void PrepareCrashSettings() noexcept;

// EnsureCrashSettings - PrepareCrashSettings unless it has run already (cheap after that).
void EnsureCrashSettings() noexcept;

// CrashFolder - the folder crash files go to now (after PrepareCrashSettings).
[[nodiscard]] const char* CrashFolder() noexcept;

}  // namespace drelm::common
