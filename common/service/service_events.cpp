// service_events.cpp - the framework's event reports.
#include "common/service/service_events.h"

#include <string>

#include "common/log/event_log.h"
#include "common/service/service_messages.h"
#include "platform/text/last_error.h"
#include "platform/text/utf.h"

namespace drelm::common {
namespace {

// ReportErrorEvent - "TEXT (error: N)" with N the last error as the signed number "%d" shows.
uint32_t ReportErrorEvent(uint32_t error, std::string_view text, uint32_t event_id,
                          std::string_view source) {
  std::string message(text);
  // The cast makes codes with the top bit set negative: 5 gives "(error: 5)", 0x80070005 gives
  // "(error: -2147024891)".
  message += " (error: " + std::to_string(static_cast<int32_t>(error)) + ")";
  return ReportServiceEventA(message, event_id, platform::eventlog::kEventError, source);
}

}  // namespace

uint32_t ReportServiceEventA(std::string_view text, uint32_t event_id, uint16_t type,
                             std::string_view source) {
  // Suppressed events return 0 like stored ones, so callers can't tell them apart.
  if (IsConsoleMode()) return 0;
  // The marker must be replaced before the entry is written, since it isn't a real event type.
  if (type == kEventTypeFromId) type = EventTypeFromId(event_id);
  return ReportEventLogEntry(source, type, event_id, {std::string(text)});
}

uint32_t ReportServiceEvent(std::u16string_view text, uint32_t event_id, uint16_t type,
                            std::u16string_view source) {
  // The converted strings are temporaries that live until the call returns, so the views passed on
  // stay valid.
  return ReportServiceEventA(platform::text::Utf16ToUtf8(text), event_id, type,
                             platform::text::Utf16ToUtf8(source));
}

uint32_t ReportServiceError(std::string_view text, uint32_t event_id, std::string_view source) {
  // The last error is read as an argument, before the message is built.
  return ReportErrorEvent(platform::text::GetLastError(), text, event_id, source);
}

uint32_t ReportServiceError(std::u16string_view text, uint32_t event_id,
                            std::u16string_view source) {
  // Saved first because the conversions below could change the thread's last error.
  const uint32_t error = platform::text::GetLastError();
  return ReportErrorEvent(error, platform::text::Utf16ToUtf8(text), event_id,
                          platform::text::Utf16ToUtf8(source));
}

}  // namespace drelm::common
