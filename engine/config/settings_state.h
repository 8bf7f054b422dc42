// settings_state.h - the engine's installed settings: the one process-wide record that new
// messages take, and the load that replaces it.
//
// Process-wide state: the installed record, a std::shared_ptr<const EngineSettings>. A message
// takes it once (CurrentSettings) and keeps that pointer until it ends; installing a new record
// never frees one that a message still holds - the last holder does. The swap itself is a
// pointer exchange under a process-local lock, so readers never wait for a load.
//
// The store keeps a settings generation (Status "Settings generation"): a load that finds
// Settings "Update" at 2 sets it to 1 and raises the generation in one store transaction, so
// every other engine process sees that a new configuration arrived (see settings_reload.h),
// not only the one that cleared the flag.
#pragma once

#include <cstdint>

#include "engine/config/engine_settings.h"
#include "engine/insert/insert_types.h"
#include "platform/registry/registry.h"

namespace drelm::engine::config {

// The value names of the reload flag and the generation.
inline constexpr char16_t kUpdateValue[] = u"Update";
inline constexpr char16_t kGenerationValue[] = u"Settings generation";
// Settings "Update": 2 a new configuration arrived, 1 it was loaded.
inline constexpr uint32_t kUpdatePending = 2;
inline constexpr uint32_t kUpdateDone = 1;

// CurrentSettings - the installed record; a disabled record of defaults before the first load.
[[nodiscard]] SettingsPtr CurrentSettings();

// InstallSettings - makes record the installed one (null is ignored).
void InstallSettings(SettingsPtr record);

// LoadSettings - loads the whole configuration from one snapshot of the live key and installs
// it; swap tells a reload (true) from the start (false), for the log. copy, when given, is a
// snapshot of the live key the caller took: it serves unless its "Update" is 2 (then the flag
// is claimed and a new snapshot taken). Returns the enabled flag of the installed record; a
// load that failed keeps the previous record.
bool LoadSettings(bool swap, insert::InsertSink& sink, const LoadInputs& inputs = {},
                  platform::registry::HKEY copy = {});

// ReleaseSettings - drops the installed record (messages keep theirs); logs at level 3.
void ReleaseSettings(insert::InsertSink& sink);

// ClearSettings - back to the disabled record of defaults, without logging (module attach).
void ClearSettings();

// IsDisclaimerEnabled - the installed record's enabled flag, logged at level 3.
[[nodiscard]] bool IsDisclaimerEnabled(insert::InsertSink& sink);

// The exports of three settings of the installed record.
[[nodiscard]] uint32_t ConvertRTF();
[[nodiscard]] uint32_t GetRemoveOldEmbeddedImages();
[[nodiscard]] uint32_t ConvertPTToHTML();

}  // namespace drelm::engine::config
