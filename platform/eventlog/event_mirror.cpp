// event_mirror.cpp - one syslog line per event.
#include "platform/eventlog/event_mirror.h"

#include <syslog.h>

#include <cstdio>

namespace drelm::platform::eventlog {
namespace {

// AppendClean - text with every control character as a space.
void AppendClean(std::string& line, std::string_view text) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    line.push_back(u < 0x20 || u == 0x7F ? ' ' : c);
  }
}

// CutLine - at most kMaxMirrorLineBytes, never inside a UTF-8 sequence.
void CutLine(std::string& line) {
  if (line.size() <= kMaxMirrorLineBytes) return;
  size_t keep = kMaxMirrorLineBytes - 3;
  while (keep > 0 && (static_cast<unsigned char>(line[keep]) & 0xC0) == 0x80) --keep;
  line.resize(keep);
  line += "...";
}

}  // namespace

int EventMirrorLevel(uint16_t type) noexcept {
  switch (type) {
    case kEventError: return LOG_ERR;
    case kEventWarning:
    case kEventAuditFailure: return LOG_WARNING;
    case kEventSuccess: return LOG_NOTICE;
    default: return LOG_INFO;
  }
}

std::string EventMirrorLine(const EventReport& report) {
  char id[32];
  std::snprintf(id, sizeof id, " event 0x%08X: ", report.event_id);
  std::string line;
  AppendClean(line, report.source);
  line += id;
  if (!report.text.empty()) {
    AppendClean(line, report.text);
  } else if (report.strings.empty()) {
    line += "[No data]";
  } else {
    for (size_t i = 0; i < report.strings.size(); ++i) {
      if (i != 0) line += " | ";
      AppendClean(line, report.strings[i]);
    }
  }
  // A formatted message ends with its line break: no trailing blanks in the log.
  while (!line.empty() && line.back() == ' ') line.pop_back();
  CutLine(line);
  return line;
}

void MirrorEvent(const EventReport& report) {
  ::syslog(EventMirrorLevel(report.type), "%s", EventMirrorLine(report).c_str());
}

}  // namespace drelm::platform::eventlog
