// engine_sink.h - the engine's InsertSink: the seam through which the engine's modules log,
// report events, dump bodies and count, backed by the engine log, the event reports, the
// message dumps and the statistics of this folder.
#pragma once

#include "engine/insert/insert_types.h"

namespace drelm::engine::report {

// EngineSink - see the file comment. Stateless; one instance serves every thread.
class EngineSink final : public insert::InsertSink {
 public:
  void LogMsg(int level, std::u16string_view text) override;
  void ReportEvent(uint32_t eventId, int level, std::u16string_view text) override;
  void DumpBody(std::u16string_view body, std::u16string_view reason) override;
  void CountAdded(bool internal, std::chrono::steady_clock::duration elapsed) override;
  void CountFailed() override;
};

// TheEngineSink - the shared instance.
[[nodiscard]] EngineSink& TheEngineSink() noexcept;

}  // namespace drelm::engine::report
