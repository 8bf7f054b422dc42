// settings_locks.cpp - the three named mutexes over platform/sync.
#include "engine/config/settings_locks.h"

#include <mutex>

#include "platform/sync/named_mutex.h"
#include "platform/text/format.h"
#include "platform/text/last_error.h"

namespace drelm::engine::config {
namespace {

using platform::sync::NamedMutex;
using platform::sync::WaitResult;
using platform::text::FormatString;

// MutexInfo - one named mutex and the texts of its reports.
struct MutexInfo {
  const char* name;
  uint32_t waitMs;
  const char16_t* timedOut;
  const char16_t* recovered;
  const char16_t* releaseFailed;
  bool mail;
};

constexpr MutexInfo kMutexes[] = {
    {"MutexToProtectSettings", kSettingsMutexWaitMs,
     u"Timed out waiting for the previous settings to finish",
     u"Recovered the settings mutex from an owner that ended without releasing it",
     u"Could not release the settings mutex.", false},
    {"MutexToProtectAccess", kSettingsMutexWaitMs,
     u"Timed out waiting for the previous settings to finish",
     u"Recovered the settings mutex from an owner that ended without releasing it",
     u"Could not release the settings mutex.", false},
    {"MutexToProtectMail", kMailMutexWaitMs,
     u"Timed out waiting for the previous mail message to finish",
     u"Recovered the mail mutex from an owner that ended without releasing it",
     u"Could not release the mail mutex.", true},
};
constexpr int kMailIndex = 2;

// How many times this thread holds the mail mutex through LockMail, so that UnlockMail after a
// failed LockMail releases nothing.
thread_local int mailHeld = 0;

// The process-wide handles, opened on first use and kept for the life of the process.
std::mutex handlesMutex;
NamedMutex handles[3];

// Handle - the open mutex of index, or nullptr after reporting why it could not be opened.
NamedMutex* Handle(int index, insert::InsertSink& sink) {
  std::lock_guard lock(handlesMutex);
  NamedMutex& handle = handles[index];
  if (handle.IsOpen()) return &handle;
  if (handle.Open(kMutexes[index].name)) return &handle;
  const uint32_t error = platform::text::GetLastError();
  if (error != 5) {
    sink.ReportEvent(kEventMutexCreate, 1,
                     kMutexes[index].mail ? FormatString(u"M:%d", static_cast<int>(error))
                                          : FormatString(u"[%hs]S:%d", kMutexes[index].name,
                                                         static_cast<int>(error)));
  }
  return nullptr;
}

// Take - the wait and its reports.
bool Take(int index, insert::InsertSink& sink) {
  NamedMutex* handle = Handle(index, sink);
  if (handle == nullptr) return false;
  switch (handle->Wait(kMutexes[index].waitMs)) {
    case WaitResult::kAcquired:
      return true;
    case WaitResult::kAbandoned:
      sink.LogMsg(2, kMutexes[index].recovered);
      return true;
    case WaitResult::kTimeout:
      sink.ReportEvent(kEventMutexWait, 2, kMutexes[index].timedOut);
      return false;
    case WaitResult::kFailed:
      break;
  }
  return false;
}

// Give - one release and its report.
void Give(int index, insert::InsertSink& sink) {
  NamedMutex* handle = nullptr;
  {
    std::lock_guard lock(handlesMutex);
    if (handles[index].IsOpen()) handle = &handles[index];
  }
  if (handle == nullptr || !handle->Release())
    sink.ReportEvent(kEventMutexRelease, 1, kMutexes[index].releaseFailed);
}

}  // namespace

bool LockSettingsMutex(int kind, insert::InsertSink& sink) {
  if (kind != 0 && kind != 1) return false;
  return Take(kind, sink);
}

void UnlockSettingsMutex(int kind, insert::InsertSink& sink) {
  if (kind != 0 && kind != 1) return;
  Give(kind, sink);
}

uint32_t LockMail(const EngineSettings& settings, insert::InsertSink& sink) {
  if (settings.allowMutex != 2) return 0;
  if (Take(kMailIndex, sink)) {
    ++mailHeld;
    return 0;
  }
  sink.LogMsg(2, u"Failed to create the mail mutex");
  return kLockMailFailed;
}

void UnlockMail(const EngineSettings& settings, insert::InsertSink& sink) {
  if (settings.allowMutex != 2 || mailHeld == 0) return;
  --mailHeld;
  Give(kMailIndex, sink);
}

bool HoldsMailLock() noexcept { return mailHeld > 0; }

}  // namespace drelm::engine::config
