// settings_reload.h - the per-message check that picks up a new configuration or refreshes the
// group member lists.
//
// Called once per message before any check; the message then takes CurrentSettings() and
// reads that record until it ends. The store is asked at most once a second per process (the
// first check of the process asks at once): two DWORD reads, Settings "Update" (2 when the
// service, the console or regtool delivered a new configuration) and Status "Settings
// generation" (raised by whichever engine process loaded it first). The check that finds a
// change reloads before its own message goes on, so a change reaches every message that starts
// one second after it was stored. A record that adds nothing (the engine stopped or paused, its
// service not running) asks at every check instead: the first message after the engine or its
// service starts again carries its disclaimer. Between those reads a check costs a clock reading and no
// lock. A reload runs under "MutexToProtectSettings" (with "Allow mutex" 1) and always under a
// process-local lock, and the decision is made again once the locks are held, so one thread
// reloads and the others go on with the record they have. A group refresh takes no lock at
// all: one thread of the process runs it while the others go on with the lists they have, and
// each new list is swapped into its group's slot whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "engine/config/engine_settings.h"
#include "engine/insert/insert_types.h"

namespace drelm::engine::config {

// ReloadHooks - the steps of other modules that a reload runs: the logging settings (before
// the configuration) and the group member lists (every "AD update rate" seconds). Empty
// functions are skipped.
struct ReloadHooks {
  std::function<void()> reloadLogSettings;
  std::function<bool()> loadGroups;
  LoadInputs inputs;
  // The clock of the once-a-second store check (the steady clock when empty). A reading
  // earlier than the last check's makes the check due.
  std::function<std::chrono::steady_clock::time_point()> now;
};

// kStoreCheckInterval - how often the check asks the store, at most.
inline constexpr std::chrono::seconds kStoreCheckInterval{1};

// ReloadOutcome - what the check did.
enum class ReloadOutcome { kNothing, kSettingsReloaded, kGroupsReloaded, kLockFailed };

// ReloadSettingsIfUpdated - see the file comment. "Allow forced updates" other than 0 turns the
// check off.
ReloadOutcome ReloadSettingsIfUpdated(insert::InsertSink& sink, const ReloadHooks& hooks = {});

// NoteGroupsLoaded - the group lists were loaded now (by a load or a refresh).
void NoteGroupsLoaded(int64_t secondsSince1970) noexcept;

// RefreshInstalledGroups - LoadGroups on the installed record's groups, their values read from a
// fresh snapshot of the live key; false when the engine is not enabled or the store is not
// readable.
bool RefreshInstalledGroups(insert::InsertSink& sink, const LoadInputs& inputs);

// EngineReloadHooks - the hooks of the engine itself: inputs for reloads and
// RefreshInstalledGroups as the group refresh. sink must outlive the hooks.
[[nodiscard]] ReloadHooks EngineReloadHooks(insert::InsertSink& sink, LoadInputs inputs = {});

}  // namespace drelm::engine::config
