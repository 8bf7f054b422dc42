// crash_settings.cpp - the crash module's settings and their effective forms.
//
// The settings are fixed-size buffers (process-wide, documented in the header): a handler may
// read them at any moment, so they are never reallocated.
#include "common/crash/crash_settings.h"

#include <limits.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/crash/safe_clock.h"
#include "platform/crash/signal_safe_text.h"

namespace drelm::common {
namespace pc = platform::crash;
namespace {

constexpr const char* kHelperName = "drelm-crash-helper";

// The settings and their effective forms (PrepareCrashSettings).
char g_registry_key[kCrashSettingChars] = "Software\\Hollinar\\Drelm Disclaimer";
char g_application_name[kCrashSettingChars] = "Drelm Disclaimer";
char g_dump_folder[PATH_MAX] = "";
char g_helper_program[PATH_MAX] = "";
char g_effective_folder[PATH_MAX] = "";
char g_effective_helper[PATH_MAX] = "";
std::atomic<bool> g_prepared{false};

// SetSetting - copies text into a setting when it fits; null leaves the setting.
bool SetSetting(char* setting, size_t size, const char* text) noexcept {
  if (text == nullptr) return true;
  if (pc::SafeLength(text) >= size) return false;
  pc::SafeCopy(setting, size, text);
  return true;
}

// InstallRoot - $DRELM_ROOT without a trailing slash ("" for the real root).
std::string InstallRoot() {
  const char* root = std::getenv("DRELM_ROOT");
  std::string r = root != nullptr ? root : "";
  while (!r.empty() && r.back() == '/') r.pop_back();
  return r;
}

}  // namespace

bool SetCrashRegistryKey(const char* key) noexcept { return SetSetting(g_registry_key, sizeof g_registry_key, key); }
bool SetCrashApplicationName(const char* name) noexcept {
  return SetSetting(g_application_name, sizeof g_application_name, name);
}
bool SetCrashDumpFolder(const char* folder) noexcept {
  const bool ok = SetSetting(g_dump_folder, sizeof g_dump_folder, folder);
  if (ok) PrepareCrashSettings();
  return ok;
}
const char* GetCrashRegistryKey() noexcept { return g_registry_key; }
const char* GetCrashApplicationName() noexcept { return g_application_name; }
const char* GetCrashDumpFolder() noexcept { return g_dump_folder; }

bool SetCrashHelperProgram(const char* path) noexcept {
  const bool ok = SetSetting(g_helper_program, sizeof g_helper_program, path);
  if (ok) PrepareCrashSettings();
  return ok;
}
const char* GetCrashHelperProgram() noexcept { return g_effective_helper; }

void EnsureCrashSettings() noexcept {
  if (!g_prepared.load()) PrepareCrashSettings();
}

void PrepareCrashSettings() noexcept {
  g_prepared.store(true);
  pc::RefreshLocalTimeOffset();
  try {
    const std::string root = InstallRoot();
    const std::string folder = g_dump_folder[0] != '\0' ? std::string(g_dump_folder) : root + "/var/log/drelm";
    pc::SafeCopy(g_effective_folder, sizeof g_effective_folder, folder.c_str());
    const std::string helper =
        g_helper_program[0] != '\0' ? std::string(g_helper_program) : root + "/usr/lib/drelm/" + kHelperName;
    pc::SafeCopy(g_effective_helper, sizeof g_effective_helper, helper.c_str());
  } catch (...) {
    // out of memory at start: the previous effective settings stay
  }
}

const char* CrashFolder() noexcept { return g_effective_folder; }

}  // namespace drelm::common
