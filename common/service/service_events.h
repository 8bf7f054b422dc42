// service_events.h - the service framework's events: registering a source and reporting to it.
//
// A service registers its event source once (at installation) with the catalogue file that
// holds its message texts, and reports events with one insertion string. Nothing is reported
// in console mode (the "server" option, common/service/service_messages.h): a program run by hand does
// not fill the administrator's event log.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/eventlog/event_source.h"
#include "platform/eventlog/event_store.h"

namespace drelm::common {

// InstallEventSource (message file, source) - HKEY_LOCAL_MACHINE
// "SYSTEM\CurrentControlSet\Services\EventLog\Application\SOURCE" with "EventMessageFile"
// (REG_EXPAND_SZ) and "TypesSupported" (REG_DWORD 7); a Win32 code.
using platform::eventlog::InstallEventSource;

// The event type that asks for the type the id's severity bits call for (EventTypeFromId).
inline constexpr uint16_t kEventTypeFromId = 65535;

// ReportServiceEvent / ReportServiceEventA - unless in console mode, report the event under
// source with text as its one insertion string; 0, or the store's Win32 code.
uint32_t ReportServiceEvent(std::u16string_view text, uint32_t event_id, uint16_t type,
                            std::u16string_view source);
uint32_t ReportServiceEventA(std::string_view text, uint32_t event_id, uint16_t type,
                             std::string_view source);

// ReportServiceError - an error event whose insertion string is "TEXT (error: N)" with the
// calling thread's last error N (read before anything else can change it).
uint32_t ReportServiceError(std::u16string_view text, uint32_t event_id,
                            std::u16string_view source);
uint32_t ReportServiceError(std::string_view text, uint32_t event_id, std::string_view source);

}  // namespace drelm::common
