// recording_sink.h - an InsertSink that keeps the log lines and events it receives.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "engine/insert/insert_types.h"
#include "platform/text/utf.h"

namespace drelm::engine::testing {

class RecordingSink : public insert::InsertSink {
 public:
  void LogMsg(int level, std::u16string_view text) override {
    std::lock_guard lock(mutex_);
    lines.push_back(std::to_string(level) + " " + platform::text::Utf16ToUtf8(text));
  }
  void ReportEvent(uint32_t id, int, std::u16string_view text) override {
    std::lock_guard lock(mutex_);
    events.push_back(std::to_string(id) + " " + platform::text::Utf16ToUtf8(text));
  }
  // Has - whether some line contains the text.
  bool Has(const std::string& text) {
    std::lock_guard lock(mutex_);
    for (const auto& line : lines)
      if (line.find(text) != std::string::npos) return true;
    for (const auto& event : events)
      if (event.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> lines;
  std::vector<std::string> events;

 private:
  std::mutex mutex_;
};

}  // namespace drelm::engine::testing
