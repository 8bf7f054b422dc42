// engine_sink.cpp - EngineSink over the engine log, events, dumps and statistics.
#include "engine/report/engine_sink.h"

#include <string>

#include "engine/report/engine_events.h"
#include "engine/report/engine_log.h"
#include "engine/report/message_files.h"
#include "engine/report/statistics.h"
#include "platform/text/utf.h"

namespace drelm::engine::report {

void EngineSink::LogMsg(int level, std::u16string_view text) {
  if (level > EngineLogThreshold()) return;
  const std::u16string owned(text);
  LogLine(level, "%ls", owned.c_str());
}

void EngineSink::ReportEvent(uint32_t eventId, int level, std::u16string_view text) {
  ReportEngineEvent(eventId, static_cast<uint16_t>(level), text);
}

// DumpBody - a body dump is a diagnosis the settings asked for: dump level 1, the reason as
// the label.
void EngineSink::DumpBody(std::u16string_view body, std::u16string_view reason) {
  const std::string label = platform::text::Utf16ToUtf8(reason);
  (void)WriteMailDump(platform::text::Utf16ToUtf8(body), 1, label.c_str(), nullptr);
}

void EngineSink::CountAdded(bool internal, std::chrono::steady_clock::duration elapsed) {
  BumpStatistic(internal ? StatCounter::kInternalDisclaimers : StatCounter::kExternalDisclaimers);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  RecordTiming(kTimingDisclaimer, ms > 0 ? static_cast<uint32_t>(ms / 5) : 0);
}

void EngineSink::CountFailed() { BumpStatistic(StatCounter::kFailedDisclaimers); }

EngineSink& TheEngineSink() noexcept {
  static EngineSink sink;
  return sink;
}

}  // namespace drelm::engine::report
