// settings_locks.h - the named mutexes that keep configuration loads and (optionally) message
// processing apart across every engine process of the installation.
//
// "MutexToProtectSettings" guards the reload decision and the reload; "MutexToProtectAccess" is
// the access mutex of the group member lists; "MutexToProtectMail" serialises the disclaimer
// steps of all messages when "Allow mutex" is 2. Each handle is opened on first use and kept
// for the life of the process. Lock order: settings before access; nothing takes them the other
// way round.
//
// A mutex whose owner died holding it is recovered: the waiter owns it, the recovery is logged,
// and the caller goes on as after a normal wait (a load is all or nothing, so there is no half
// state behind it to repair).
#pragma once

#include <cstdint>

#include "engine/config/engine_settings.h"
#include "engine/insert/insert_types.h"

namespace drelm::engine::config {

// SettingsMutex - which of the two settings mutexes.
enum class SettingsMutex : int { kSettings = 0, kAccess = 1 };

// Waits, in milliseconds.
inline constexpr uint32_t kSettingsMutexWaitMs = 180000;
inline constexpr uint32_t kMailMutexWaitMs = 300000;

// Event ids of lock failures.
inline constexpr uint32_t kEventMutexCreate = 0xC0000069u;
inline constexpr uint32_t kEventMutexWait = 0x800003FEu;
inline constexpr uint32_t kEventMutexRelease = 0xC00003FDu;

// LockMail's result when the mail mutex could not be taken.
inline constexpr uint32_t kLockMailFailed = 167;

// LockSettingsMutex - true when the caller now owns the mutex of kind (0 settings, 1 access);
// any other kind gives false. Failures are reported through sink.
[[nodiscard]] bool LockSettingsMutex(int kind, insert::InsertSink& sink);
// UnlockSettingsMutex - releases one level of ownership.
void UnlockSettingsMutex(int kind, insert::InsertSink& sink);

// LockMail - with "Allow mutex" 2 takes the mail mutex: 0 when taken (or not in use), 167 when
// taking it failed. The caller goes on with the message either way.
[[nodiscard]] uint32_t LockMail(const EngineSettings& settings, insert::InsertSink& sink);
// UnlockMail - releases the mail mutex when "Allow mutex" is 2 and LockMail took it.
void UnlockMail(const EngineSettings& settings, insert::InsertSink& sink);
// HoldsMailLock - whether this thread holds the mail mutex through LockMail.
[[nodiscard]] bool HoldsMailLock() noexcept;

// SettingsMutexLock - ownership of a settings mutex for a scope.
class SettingsMutexLock {
 public:
  SettingsMutexLock(SettingsMutex kind, insert::InsertSink& sink)
      : kind_(static_cast<int>(kind)), sink_(sink), owned_(LockSettingsMutex(kind_, sink)) {}
  ~SettingsMutexLock() {
    if (owned_) UnlockSettingsMutex(kind_, sink_);
  }
  SettingsMutexLock(const SettingsMutexLock&) = delete;
  SettingsMutexLock& operator=(const SettingsMutexLock&) = delete;
  [[nodiscard]] bool Owned() const noexcept { return owned_; }

 private:
  int kind_;
  insert::InsertSink& sink_;
  bool owned_;
};

}  // namespace drelm::engine::config
