// event_mirror.h - the copy of each event in the system log, for administrators who read
// syslog or the journal rather than the console's event view.
//
// Each event becomes one line, "SOURCE event 0xID: TEXT", at the syslog level of its type
// (error LOG_ERR, warning and audit failure LOG_WARNING, success LOG_NOTICE, the others
// LOG_INFO) under the process's syslog identity and facility. TEXT is the formatted message
// when the reporter had one, else the insertion strings joined by " | " ("[No data]" for
// none). Control characters become spaces, so an event never spans lines, and a line is cut
// (at a character boundary, marked "...") at kMaxMirrorLineBytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/eventlog/event_store.h"

namespace drelm::platform::eventlog {

inline constexpr size_t kMaxMirrorLineBytes = 2048;

// EventMirrorLevel - the syslog level of an event type.
[[nodiscard]] int EventMirrorLevel(uint16_t type) noexcept;

// EventMirrorLine - the line that stands for the event in the system log.
[[nodiscard]] std::string EventMirrorLine(const EventReport& report);

// MirrorEvent - write the event's line to syslog.
void MirrorEvent(const EventReport& report);

}  // namespace drelm::platform::eventlog
