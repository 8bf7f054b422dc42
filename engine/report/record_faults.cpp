// record_faults.cpp - one report when a record stops being written, one when it is again.
#include "engine/report/record_faults.h"

#include <unistd.h>

#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/log/daily_log.h"
#include "common/log/event_log.h"
#include "engine/report/engine_events.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::engine::report {

namespace {

constexpr std::array<std::string_view, 3> kRecordNames{"log", "events", "statistics"};

struct FaultState {
  std::mutex mutex;
  std::array<bool, 3> failing{};
};

FaultState& TheFaultState() {
  static FaultState* state = new FaultState;  // never destroyed: reports may come at exit
  return *state;
}

// Report - the standard-error line, then the event (mirrored to the system log first).
void Report(RecordKind kind, bool failing, std::string_view reason) noexcept {
  try {
    const std::string_view name = kRecordNames[static_cast<size_t>(kind)];
    std::string text = failing ? "Drelm Disclaimer cannot write its " + std::string(name) + " (" +
                                     std::string(reason) +
                                     "); mail is still processed. Reported once; another report "
                                     "follows when the " + std::string(name) +
                                     " can be written again."
                               : "Drelm Disclaimer can write its " + std::string(name) +
                                     " again.";
    const std::string line = text + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    const uint32_t code = common::ReportEventLogEntry(
        std::u16string_view(kEngineEventSource), failing ? kEventTypeWarning : kEventTypeInformation,
        failing ? kEventRecordWriteFailed : kEventRecordWriteCleared,
        std::vector<std::u16string>{platform::text::Utf8ToUtf16(text)});
    // The store's own failure (it may lie on the same full file system) is a fault of the events.
    NoteEventReport(code);
  } catch (...) {
  }
}

// OnLogWriteFault - the common log's hook.
void OnLogWriteFault(int error) {
  NoteRecordWrite(RecordKind::kLog, error == 0, error == 0 ? "" : std::strerror(error));
}

}  // namespace

void NoteEventReport(uint32_t code) noexcept {
  if (code == 87) return;  // a report refused for its own shape says nothing of the store
  NoteRecordWrite(RecordKind::kEvents, code == 0, code == 0 ? std::string() : StoreFailureReason(code));
}

void NoteRecordWrite(RecordKind kind, bool written, std::string_view reason) noexcept {
  FaultState& state = TheFaultState();
  {
    std::lock_guard lock(state.mutex);
    bool& failing = state.failing[static_cast<size_t>(kind)];
    if (failing == !written) return;
    failing = !written;
  }
  Report(kind, !written, reason);
}

bool RecordWriteFailing(RecordKind kind) noexcept {
  FaultState& state = TheFaultState();
  std::lock_guard lock(state.mutex);
  return state.failing[static_cast<size_t>(kind)];
}

std::string StoreFailureReason(uint32_t code) {
  switch (code) {
    case 112: return "the disk is full";
    case 1016: return "the store could not be written";
    case 5: return "access is denied";
    case 1460: return "the store stayed busy";
    default: return "error " + std::to_string(code);
  }
}

void WatchEngineLogWrites() noexcept { common::SetLogWriteFaultCallback(&OnLogWriteFault); }

}  // namespace drelm::engine::report
