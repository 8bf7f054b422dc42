// settings_reload.cpp - ReloadSettingsIfUpdated.
#include "engine/config/settings_reload.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

#include "common/registry.h"
#include "engine/config/config_values.h"
#include "engine/config/settings_locks.h"
#include "engine/config/settings_state.h"
#include "platform/registry/registry.h"

namespace drelm::engine::config {
namespace {

namespace reg = platform::registry;

// Reloads of this process, one at a time.
std::mutex reloadMutex;
// When the group lists were last loaded by a refresh (a full load stamps its record).
std::atomic<int64_t> groupsLoadedAt{0};

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

enum class Need { kNothing, kSettings, kGroups };

// WhatIsNeeded - the decision, against the record in force.
Need WhatIsNeeded(const EngineSettings& current) {
  const uint32_t update = common::RegReadDwordOrZero(
      reg::HKEY_LOCAL_MACHINE, LiveKeyPath(ConfigKey::kSettings).c_str(), kUpdateValue);
  const uint32_t generation = common::RegReadDwordOrZero(
      reg::HKEY_LOCAL_MACHINE, LiveKeyPath(ConfigKey::kStatus).c_str(), kGenerationValue);
  if (update == kUpdatePending || generation != current.generation) return Need::kSettings;
  const int64_t loaded = std::max(current.groupLoadTime, groupsLoadedAt.load());
  if (NowSeconds() > loaded + int64_t{current.adUpdateRate}) return Need::kGroups;
  return Need::kNothing;
}

}  // namespace

void NoteGroupsLoaded(int64_t secondsSince1970) noexcept { groupsLoadedAt = secondsSince1970; }

// ReloadSettingsIfUpdated - a check without locks, then the same check under them.
ReloadOutcome ReloadSettingsIfUpdated(insert::InsertSink& sink, const ReloadHooks& hooks) {
  try {
    const SettingsPtr before = CurrentSettings();
    if (before->allowForcedUpdates != 0) return ReloadOutcome::kNothing;
    if (WhatIsNeeded(*before) == Need::kNothing) return ReloadOutcome::kNothing;

    std::optional<SettingsMutexLock> settingsLock;
    if (before->allowMutex == 1) {
      settingsLock.emplace(SettingsMutex::kSettings, sink);
      if (!settingsLock->Owned()) return ReloadOutcome::kLockFailed;
    }
    std::lock_guard lock(reloadMutex);
    const SettingsPtr current = CurrentSettings();
    switch (WhatIsNeeded(*current)) {
      case Need::kNothing:
        return ReloadOutcome::kNothing;
      case Need::kSettings:
        sink.LogMsg(3, u"Reloading disclaimer configuration data");
        if (hooks.reloadLogSettings) hooks.reloadLogSettings();
        LoadSettings(true, sink, hooks.inputs);
        return ReloadOutcome::kSettingsReloaded;
      case Need::kGroups:
        sink.LogMsg(3, u"Reloading disclaimer group data");
        if (hooks.loadGroups) hooks.loadGroups();
        NoteGroupsLoaded(NowSeconds());
        return ReloadOutcome::kGroupsReloaded;
    }
  } catch (const std::exception&) {
    sink.LogMsg(1, u"Failed to reload the engine settings");
  }
  return ReloadOutcome::kNothing;
}

}  // namespace drelm::engine::config
