// settings_reload.cpp - ReloadSettingsIfUpdated.
#include "engine/config/settings_reload.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>

#include "common/registry/registry.h"
#include "engine/config/config_values.h"
#include "engine/config/settings_locks.h"
#include "engine/config/settings_state.h"
#include "engine/domains/group_tables.h"
#include "platform/registry/registry.h"

namespace drelm::engine::config {
namespace {

namespace reg = platform::registry;

// Reloads of this process, one at a time.
std::mutex reloadMutex;
// When the group lists were last loaded by a refresh (a full load stamps its record), and
// whether a refresh is running.
std::atomic<int64_t> groupsLoadedAt{0};
std::atomic<bool> groupsRefreshing{false};
// When this process last asked the store for a change (steady clock, nanoseconds); the first
// check always asks.
std::atomic<int64_t> lastStoreCheck{std::numeric_limits<int64_t>::min()};

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

enum class Need { kNothing, kSettings, kGroups };

// StoreCheckDue - whether this check asks the store: a second or more after the last one that
// did (or a clock reading before it). One thread of the process wins each turn.
bool StoreCheckDue(const ReloadHooks& hooks) {
  const auto now = hooks.now ? hooks.now() : std::chrono::steady_clock::now();
  const int64_t at = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  const int64_t interval = std::chrono::nanoseconds(kStoreCheckInterval).count();
  int64_t last = lastStoreCheck.load(std::memory_order_relaxed);
  while (last == std::numeric_limits<int64_t>::min() || at < last || at - last >= interval) {
    if (lastStoreCheck.compare_exchange_weak(last, at, std::memory_order_relaxed)) return true;
  }
  return false;
}

// StoreSaysReload - whether the store holds a configuration newer than the record in force.
bool StoreSaysReload(const EngineSettings& current) {
  const uint32_t update = common::RegReadDwordOrZero(
      reg::HKEY_LOCAL_MACHINE, LiveKeyPath(ConfigKey::kSettings).c_str(), kUpdateValue);
  const uint32_t generation = common::RegReadDwordOrZero(
      reg::HKEY_LOCAL_MACHINE, LiveKeyPath(ConfigKey::kStatus).c_str(), kGenerationValue);
  return update == kUpdatePending || generation != current.generation;
}

// GroupsDue - whether the group lists are older than "AD update rate".
bool GroupsDue(const EngineSettings& current) {
  const int64_t loaded = std::max(current.groupLoadTime, groupsLoadedAt.load());
  return NowSeconds() > loaded + int64_t{current.adUpdateRate};
}

}  // namespace

void NoteGroupsLoaded(int64_t secondsSince1970) noexcept { groupsLoadedAt = secondsSince1970; }

namespace {

// RefreshGroups - one thread of the process refreshes; the stamp goes first, so the others go
// on with the lists they have instead of starting the same directory reads.
ReloadOutcome RefreshGroups(insert::InsertSink& sink, const ReloadHooks& hooks) {
  bool idle = false;
  if (!groupsRefreshing.compare_exchange_strong(idle, true)) return ReloadOutcome::kNothing;
  struct Done {
    ~Done() { groupsRefreshing = false; }
  } done;
  NoteGroupsLoaded(NowSeconds());
  sink.LogMsg(3, u"Reloading disclaimer group data");
  if (hooks.loadGroups) hooks.loadGroups();
  NoteGroupsLoaded(NowSeconds());
  return ReloadOutcome::kGroupsReloaded;
}

}  // namespace

// ReloadSettingsIfUpdated - a check without locks, then the same check under them. A group
// refresh holds no lock while it reads the directory: a slow directory must not keep every
// message waiting on the settings mutex, and each new list is swapped into its slot whole.
ReloadOutcome ReloadSettingsIfUpdated(insert::InsertSink& sink, const ReloadHooks& hooks) {
  try {
    const SettingsPtr before = CurrentSettings();
    if (before->allowForcedUpdates != 0) return ReloadOutcome::kNothing;
    // An engine that adds nothing asks at every message: the first message after its start (or
    // its service's) gets the disclaimer the state then promises.
    if ((before->enabled && !StoreCheckDue(hooks)) || !StoreSaysReload(*before)) {
      return GroupsDue(*before) ? RefreshGroups(sink, hooks) : ReloadOutcome::kNothing;
    }

    Need need = Need::kNothing;
    {
      std::optional<SettingsMutexLock> settingsLock;
      if (before->allowMutex == 1) {
        settingsLock.emplace(SettingsMutex::kSettings, sink);
        if (!settingsLock->Owned()) return ReloadOutcome::kLockFailed;
      }
      std::lock_guard lock(reloadMutex);
      const SettingsPtr current = CurrentSettings();
      need = StoreSaysReload(*current) ? Need::kSettings
             : GroupsDue(*current)     ? Need::kGroups
                                       : Need::kNothing;
      if (need == Need::kSettings) {
        sink.LogMsg(3, u"Reloading disclaimer configuration data");
        if (hooks.reloadLogSettings) hooks.reloadLogSettings();
        LoadSettings(true, sink, hooks.inputs);
        return ReloadOutcome::kSettingsReloaded;
      }
    }
    if (need == Need::kGroups) return RefreshGroups(sink, hooks);
  } catch (const std::exception&) {
    sink.LogMsg(1, u"Failed to reload the engine settings");
  }
  return ReloadOutcome::kNothing;
}

// RefreshInstalledGroups - the group values come from a fresh snapshot of the live key, the
// lists go into the installed record's slots (a message holding that record sees them at its
// next membership test; a record replaced meanwhile only loses the work).
bool RefreshInstalledGroups(insert::InsertSink& sink, const LoadInputs& inputs) {
  const SettingsPtr current = CurrentSettings();
  if (!current->enabled) return false;
  reg::RegSnapshot snapshot;
  if (snapshot.Load(reg::HKEY_LOCAL_MACHINE, kLiveKey) != 0) return false;
  const domains::GroupLoadContext context{snapshot.Key(), GroupSource(inputs), sink};
  return domains::LoadGroups(current->groups, context);
}

ReloadHooks EngineReloadHooks(insert::InsertSink& sink, LoadInputs inputs) {
  ReloadHooks hooks;
  hooks.inputs = std::move(inputs);
  hooks.loadGroups = [&sink, inputs = hooks.inputs] { return RefreshInstalledGroups(sink, inputs); };
  return hooks;
}

}  // namespace drelm::engine::config
