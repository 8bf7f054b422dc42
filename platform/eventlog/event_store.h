// event_store.h - the event log: every process reports events into one store and reads them.
//
// The store is an SQLite file of its own, $DRELM_ROOT/var/lib/drelm/events.db (mode 0660, group
// drelm, like the registry stores), in WAL mode. Each report is one BEGIN IMMEDIATE transaction
// that appends the record and drops the oldest records beyond the retention cap, so many
// processes and threads report and read at once; a busy store is waited for (bounded, then
// 1460), never reported as "locked". Every report is also mirrored to syslog(3)
// (event_mirror.h).
//
// A record keeps what the Windows event log keeps of an event: its record number (ascending in
// the order the reports were committed), the times it was generated and written (seconds since
// 1970), the source name, event id, type and category, the computer's name and the insertion
// strings (UTF-8). Message texts are not stored: a reader formats them from the source's
// catalogue file (event_catalogue.h), as Windows formats from the message file.
//
// Contract:
//   - ReportEvent returns a Win32 code: 0 stored; 87 for a source that is empty, longer than
//     256 bytes or holds a backslash, more than 255 insertion strings or more than 64 KiB of
//     them (refused whole, as Windows refuses an oversized event); 1460 busy past the deadline;
//     other store failures as the registry maps them (5 access denied, 112 disk full, ...);
//   - ReadEvents returns records newest first, optionally only those of some sources (compared
//     without regard to ASCII case) and at most a given number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace drelm::platform::eventlog {

// Event types, as Windows numbers them.
inline constexpr uint16_t kEventSuccess = 0;
inline constexpr uint16_t kEventError = 1;
inline constexpr uint16_t kEventWarning = 2;
inline constexpr uint16_t kEventInformation = 4;
inline constexpr uint16_t kEventAuditSuccess = 8;
inline constexpr uint16_t kEventAuditFailure = 16;

// Limits of one report.
inline constexpr size_t kMaxSourceBytes = 256;
inline constexpr size_t kMaxInsertionStrings = 255;
inline constexpr size_t kMaxInsertionBytes = 64 * 1024;

// The number of records kept unless SetEventRetention says otherwise.
inline constexpr size_t kDefaultEventRetention = 50000;

// EventReport - one event as a program reports it.
struct EventReport {
  std::string source;
  uint16_t type = kEventInformation;
  uint16_t category = 0;
  uint32_t event_id = 0;
  std::vector<std::string> strings;  // insertion strings, UTF-8
  // The formatted message, when the caller has it: the syslog mirror shows it in place of the
  // bare insertion strings. Not stored.
  std::string text;
};

// EventRecord - one stored event.
struct EventRecord {
  int64_t record_number = 0;
  int64_t time_generated = 0;  // seconds since 1970 (UTC)
  int64_t time_written = 0;
  std::string source;
  uint32_t event_id = 0;
  uint16_t type = 0;
  uint16_t category = 0;
  std::string computer;
  std::vector<std::string> strings;
};

// EventQuery - what ReadEvents returns: records of these sources (empty: all), newest first,
// at most limit of them (0: no limit), and with before (not 0) only those older than the record
// of that number (the next page after a page that ended with it).
struct EventQuery {
  std::vector<std::string> sources;
  size_t limit = 0;
  int64_t before = 0;
};

// ReportEvent - store one event and mirror it to syslog; a Win32 code (see above).
[[nodiscard]] uint32_t ReportEvent(const EventReport& report);

// ReadEvents - the records the query selects, newest first; a Win32 code.
[[nodiscard]] uint32_t ReadEvents(const EventQuery& query, std::vector<EventRecord>* out);

// SetEventRetention - keep at most count records (at least 1); this process's reports drop the
// oldest beyond it. Returns the previous cap.
size_t SetEventRetention(size_t count);

// EventStorePath - the store file: the override if set, else the default path.
[[nodiscard]] std::filesystem::path EventStorePath();

// EventStoreUseFile - use the given file from now on (empty path: back to the default); this
// process's open connections are closed (tests, and a process about to fork workers).
void EventStoreUseFile(const std::filesystem::path& file);

}  // namespace drelm::platform::eventlog
