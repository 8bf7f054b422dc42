// event_log.h - reporting events and reading them back with their texts.
//
// The layer over the platform's event store (platform/eventlog) that the programs use: a report
// formats its message from the source's catalogue (for the system-log mirror) and stores the
// event; a read returns the stored events with their messages formatted the way the Windows
// event viewer formats them: the catalogue text of the event's id with the record's insertion
// strings as "%1", "%2", ...; an insert without a string stays as it is ("%2" literally).
//
// Event types follow Windows: 0 success, 1 error, 2 warning, 4 information.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/eventlog/event_catalogue.h"
#include "platform/eventlog/event_store.h"

namespace drelm::common {

// EventTypeFromId - the type that an event id's severity bits (the top two) call for:
// 3 error, 2 warning, 1 information, 0 success.
[[nodiscard]] constexpr uint16_t EventTypeFromId(uint32_t event_id) noexcept {
  switch (event_id >> 30) {
    case 3: return platform::eventlog::kEventError;
    case 2: return platform::eventlog::kEventWarning;
    case 1: return platform::eventlog::kEventInformation;
    default: return platform::eventlog::kEventSuccess;
  }
}

// FormatCatalogueText - the catalogue's text of the id formatted with the strings; nullopt when
// the catalogue has no text for the id or the text does not format.
[[nodiscard]] std::optional<std::string> FormatCatalogueText(
    const platform::eventlog::EventCatalogue& catalogue, uint32_t event_id,
    const std::vector<std::string>& strings);

// FormatEventText - the same from the catalogue registered for source; nullopt also when the
// source has none.
[[nodiscard]] std::optional<std::string> FormatEventText(std::string_view source,
                                                         uint32_t event_id,
                                                         const std::vector<std::string>& strings);

// ReportEventLogEntry - report one event under source with the insertion strings (UTF-8 or
// UTF-16); a Win32 code (platform/eventlog/event_store.h).
uint32_t ReportEventLogEntry(std::string_view source, uint16_t type, uint32_t event_id,
                             const std::vector<std::string>& strings, uint16_t category = 0);
uint32_t ReportEventLogEntry(std::u16string_view source, uint16_t type, uint32_t event_id,
                             const std::vector<std::u16string>& strings, uint16_t category = 0);

// EventLogEntry - a stored event and its message (empty when it has none: formatted false).
struct EventLogEntry {
  platform::eventlog::EventRecord record;
  std::string text;
  bool formatted = false;
};

// ReadEventLogEntries - the events the query selects, newest first, with their messages; a
// Win32 code.
[[nodiscard]] uint32_t ReadEventLogEntries(const platform::eventlog::EventQuery& query,
                                           std::vector<EventLogEntry>* out);

}  // namespace drelm::common
