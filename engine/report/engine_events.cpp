// engine_events.cpp - ReportEngineEvent and its variants over the common event log layer.
#include "engine/report/engine_events.h"

#include <optional>

#include "common/log/event_log.h"
#include "common/service/service_events.h"
#include "common/messages/string_table.h"
#include "engine/report/engine_log.h"
#include "engine/report/engine_messages.h"
#include "engine/report/log_settings.h"
#include "engine/report/record_faults.h"
#include "platform/text/format.h"

namespace drelm::engine::report {

namespace {

// Silenced - whether the type's setting keeps the event out of the event log.
bool Silenced(uint16_t type) {
  const auto settings = CurrentLogSettings();
  switch (type) {
    case kEventTypeError: return settings->logErrors != 0;
    case kEventTypeWarning: return settings->logWarnings != 0;
    case kEventTypeInformation: return settings->logMessages != 0;
    default: return false;
  }
}

// Report - the steps of ReportEngineEvent; text null means no insertion string.
void Report(uint32_t id, uint16_t type, const std::u16string* text) {
  try {
    std::vector<std::u16string> strings;
    if (text != nullptr) strings.push_back(*text);
    if (const auto formatted = FormatEngineMessage(id, strings)) {
      LogLine(0, "%ls", formatted->c_str());
    } else {
      LogLine(0, "%X: %ls", id, text != nullptr ? text->c_str() : u"[No data]");
    }
    if (Silenced(type)) return;
    NoteEventReport(common::ReportEventLogEntry(std::u16string_view(kEngineEventSource), type, id, strings));
  } catch (...) {
    // A report never fails its caller; the log line, if any, has been written.
  }
}

}  // namespace

void ReportEngineEvent(uint32_t id, uint16_t type, std::u16string_view text) {
  const std::u16string owned(text);
  Report(id, type, &owned);
}

void ReportEngineEventNoText(uint32_t id, uint16_t type) { Report(id, type, nullptr); }

void ReportEngineEventResource(uint32_t id, uint16_t type, uint32_t stringId) {
  const std::optional<std::u16string> text = common::LoadModuleString(stringId);
  Report(id, type, text ? &*text : nullptr);
}

void ReportEngineEventNumber(uint32_t id, uint16_t type, int32_t number) {
  ReportEngineEvent(id, type, platform::text::FormatString(u"%d", number));
}

void ReportEngineEventHex(uint32_t id, uint16_t type, uint32_t number) {
  ReportEngineEvent(id, type, platform::text::FormatString(u"%X", number));
}

uint32_t ReportEventLogEntry(std::u16string_view source, uint16_t type, uint32_t id,
                             const std::vector<std::u16string>& strings) {
  try {
    return common::ReportEventLogEntry(source, type, id, strings);
  } catch (...) {
    return 14;  // ERROR_OUTOFMEMORY
  }
}

uint32_t RegisterEngineEventSource(std::u16string_view catalogueFile) {
  return common::InstallEventSource(catalogueFile, std::u16string_view(kEngineEventSource));
}

}  // namespace drelm::engine::report
