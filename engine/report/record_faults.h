// record_faults.h - telling someone that the engine cannot write its own records.
//
// The engine keeps three records beside the mail it handles: its log, its events and its
// statistics. Mail goes on when one of them cannot be written (a full or read-only file
// system, a broken store), but that must not go unseen. The first failed write of a record
// after it was last written is reported once, and the first write that succeeds again after
// that is reported once more, each in three places: a line on the host's standard error, a
// line in the system log and an engine event (warning 0x800004E8 and information 0x400004E9).
// The event store may be the record that fails, or lie on the same full file system; the
// system-log line goes out before the store is tried (the event store mirrors every report),
// so each report reaches someone.
//
// Reports may come from any thread, also while another report runs (the event of one fault
// meeting the next fault); each record's state changes under a lock and every report is made
// outside it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace drelm::engine::report {

// RecordKind - the engine's records.
enum class RecordKind : uint8_t { kLog, kEvents, kStatistics };

// Event ids of the reports.
inline constexpr uint32_t kEventRecordWriteFailed = 0x800004E8u;
inline constexpr uint32_t kEventRecordWriteCleared = 0x400004E9u;

// NoteRecordWrite - the outcome of one write of kind; reason says why it failed ("No space
// left on device"), unused for a write that succeeded.
void NoteRecordWrite(RecordKind kind, bool written, std::string_view reason = {}) noexcept;

// NoteEventReport - NoteRecordWrite for the events from the Win32 code of a report (87, a
// report refused for its shape, is no write of the store at all).
void NoteEventReport(uint32_t code) noexcept;

// RecordWriteFailing - whether the last write of kind failed.
[[nodiscard]] bool RecordWriteFailing(RecordKind kind) noexcept;

// StoreFailureReason - the words for a Win32 code of a store write (112 "the disk is full").
[[nodiscard]] std::string StoreFailureReason(uint32_t code);

// WatchEngineLogWrites - has the common log report its write failures and recoveries here
// (done when the engine log is opened).
void WatchEngineLogWrites() noexcept;

}  // namespace drelm::engine::report
