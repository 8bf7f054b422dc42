// engine_events.h - the engine's event reports: the event log under the source
// "Drelm Disclaimer", with every report also written to the engine log.
//
// The texts come from the engine's message table (engine_messages.h). Three settings silence
// the event log per type ("Log errors", "Log warnings", "Log messages": 0 reports, anything
// else silences); the log line is written whatever they say, and success events always reach
// the event log. Reports may come from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace drelm::engine::report {

// The engine's event source.
inline constexpr char16_t kEngineEventSource[] = u"Drelm Disclaimer";

// Event types, as the event log knows them.
inline constexpr uint16_t kEventTypeSuccess = 0;
inline constexpr uint16_t kEventTypeError = 1;
inline constexpr uint16_t kEventTypeWarning = 2;
inline constexpr uint16_t kEventTypeInformation = 4;

// ReportEngineEvent - format the id's text with text as insert 1, log it at level 0 (the id in
// hexadecimal and the text, or "[No data]", when the table has no text for it), then, unless
// the type's setting silences it, report the event with text as its one insertion string.
void ReportEngineEvent(uint32_t id, uint16_t type, std::u16string_view text);
// ReportEngineEventNoText - the same without an insertion string.
void ReportEngineEventNoText(uint32_t id, uint16_t type);
// ReportEngineEventResource - the text is the engine's string resource stringId.
void ReportEngineEventResource(uint32_t id, uint16_t type, uint32_t stringId);
// ReportEngineEventNumber / ReportEngineEventHex - the text is number as "%d" / "%X".
void ReportEngineEventNumber(uint32_t id, uint16_t type, int32_t number);
void ReportEngineEventHex(uint32_t id, uint16_t type, uint32_t number);

// ReportEventLogEntry - report under source with several insertion strings, without the log
// line and without the type filter; a Win32 code.
uint32_t ReportEventLogEntry(std::u16string_view source, uint16_t type, uint32_t id,
                             const std::vector<std::u16string>& strings);

// kEngineCatalogueFile - where the installation puts the engine's catalogue file (expanded when
// read, so it follows DRELM_ROOT).
inline constexpr char16_t kEngineCatalogueFile[] = u"%DRELM_ROOT%/usr/lib/drelm/corvane.events";

// RegisterEngineEventSource - register the engine's source with its catalogue file; a Win32
// code.
[[nodiscard]] uint32_t RegisterEngineEventSource(
    std::u16string_view catalogueFile = kEngineCatalogueFile);

}  // namespace drelm::engine::report
