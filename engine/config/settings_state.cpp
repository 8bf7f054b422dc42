// settings_state.cpp - the installed record and LoadSettings.
#include "engine/config/settings_state.h"

#include <mutex>
#include <utility>

#include "common/registry/registry.h"
#include "engine/config/config_values.h"
#include "platform/registry/registry.h"

namespace drelm::engine::config {
namespace {

namespace reg = platform::registry;

// The installed record and the lock of its pointer (held for the copy or the exchange only).
std::mutex installedMutex;
SettingsPtr installed;

const SettingsPtr& DefaultRecord() {
  static const SettingsPtr record = std::make_shared<const EngineSettings>();
  return record;
}

// UpdatePending - whether Settings "Update" is 2 under root (the live key or a copy of it).
bool UpdatePending(reg::HKEY root, const char16_t* settings) {
  return common::RegReadDwordOrZero(root, settings, kUpdateValue) == kUpdatePending;
}

// ClaimUpdate - "Update" 2 -> 1 together with a new generation, in one store transaction (taken
// only when a read finds the flag raised).
void ClaimUpdate() {
  if (!UpdatePending(reg::HKEY_LOCAL_MACHINE, LiveKeyPath(ConfigKey::kSettings).c_str())) return;
  reg::RegTransaction transaction;
  if (transaction.Begin(reg::HKEY_LOCAL_MACHINE) != 0) return;
  const std::u16string& settings = LiveKeyPath(ConfigKey::kSettings);
  if (common::RegReadDwordOrZero(reg::HKEY_LOCAL_MACHINE, settings.c_str(), kUpdateValue) !=
      kUpdatePending)
    return;
  const std::u16string& status = LiveKeyPath(ConfigKey::kStatus);
  if (common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, settings.c_str(), kUpdateValue, kUpdateDone) !=
          1 ||
      reg::RegIncrementDword(reg::HKEY_LOCAL_MACHINE, status.c_str(), kGenerationValue, 1) != 0)
    return;
  (void)transaction.Commit();
}

}  // namespace

SettingsPtr CurrentSettings() {
  std::lock_guard lock(installedMutex);
  return installed ? installed : DefaultRecord();
}

void InstallSettings(SettingsPtr record) {
  if (!record) return;
  SettingsPtr previous;
  {
    std::lock_guard lock(installedMutex);
    previous = std::exchange(installed, std::move(record));
  }
  // previous goes here, outside the lock, when no message holds it any more.
}

// LoadSettings - the snapshot is taken after the claim, so it holds the configuration that
// raised the flag (or a newer one) and the generation that goes with it. A copy the caller took
// serves when it holds no flag to claim.
bool LoadSettings(bool swap, insert::InsertSink& sink, const LoadInputs& inputs,
                  platform::registry::HKEY copy) {
  reg::RegSnapshot snapshot;
  reg::HKEY root = copy;
  if (!copy || UpdatePending(copy, ConfigKeyPath(ConfigKey::kSettings))) {
    ClaimUpdate();
    // No product key at all: the defaults, which report the missing status and disable.
    root = snapshot.Load(reg::HKEY_LOCAL_MACHINE, kLiveKey) == 0 ? snapshot.Key() : reg::HKEY{};
  }
  const SettingsPtr record = LoadEngineSettings(root, inputs, sink);
  if (!record) return CurrentSettings()->enabled;
  if (swap) sink.LogMsg(4, u"Installing the reloaded settings for Drelm Disclaimer");
  InstallSettings(record);
  return record->enabled;
}

void ReleaseSettings(insert::InsertSink& sink) {
  sink.LogMsg(3, u"Releasing the settings for Drelm Disclaimer");
  SettingsPtr previous;
  std::lock_guard lock(installedMutex);
  previous = std::exchange(installed, nullptr);
}

void ClearSettings() {
  std::lock_guard lock(installedMutex);
  installed.reset();
}

bool IsDisclaimerEnabled(insert::InsertSink& sink) {
  const bool enabled = CurrentSettings()->enabled;
  sink.LogMsg(3, enabled ? u"Drelm Disclaimer is enabled" : u"Drelm Disclaimer is NOT enabled");
  return enabled;
}

uint32_t ConvertRTF() { return CurrentSettings()->convertRtf; }
uint32_t GetRemoveOldEmbeddedImages() { return CurrentSettings()->removeOldImages; }
uint32_t ConvertPTToHTML() { return CurrentSettings()->convertPlainTextToHtml; }

}  // namespace drelm::engine::config
