// engine_log.h - the engine log: EngineLogMsg and its threshold (the library exports them as
// LogMsg and friends), the start banner, the SMTP envelope lines and the log monitor.
//
// Lines go through the common daily log (common/log/daily_log.h) in its engine build: one file
// "dsYYMMDD.log" in the logs folder, shared by every process that loads the engine under the
// named mutex "MutexToProtectLog". The threshold is the log's own, "Log level" capped at 3, so
// levels 4 to 6 are never written. A line above the threshold is dropped before anything is
// formatted.
//
// Log monitor: after a line is written, when "Monitor log" and "Admin e-mail" are both set and
// the format text (never the inserted arguments) holds the monitor text in any letter case,
// one mail goes to the administrator's queue (mail_queue.h). At most one mail per monitor text
// in five minutes, and a line logged while the monitor runs never triggers it again.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/format.h"

namespace drelm::engine::report {

// kEngineMaxLogLevel - the highest level the engine ever writes.
inline constexpr int kEngineMaxLogLevel = 3;

// EngineLogThreshold - the level above which lines are dropped.
[[nodiscard]] int EngineLogThreshold() noexcept;

// EngineLogSmtpFields - the "Log SMTP fields" mask.
[[nodiscard]] uint32_t EngineLogSmtpFields();

// LogLineArgs / LogLineV - one line: threshold, write, monitor. The result is the log write's,
// 0 when the line is dropped (above the threshold, or no format).
int LogLineArgs(int level, const char* format, platform::text::FormatArgs args);
int LogLineV(int level, const char* format, va_list ap);

// EngineLogMsg - LogLineV with printf-style arguments (what the library exports as LogMsg).
int EngineLogMsg(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// LogLine - type-safe EngineLogMsg for engine code; the arguments are not touched when dropped.
template <class... Args>
int LogLine(int level, const char* format, const Args&... args) {
  if (level > EngineLogThreshold()) return 0;
  const platform::text::FormatArg captured[sizeof...(Args) + 1] = {
      platform::text::FormatArg(args)..., platform::text::FormatArg(0)};
  return LogLineArgs(level, format, {captured, sizeof...(Args)});
}

// RunLogMonitor - the monitor step on a format text (LogLineV calls it after the write).
void RunLogMonitor(const char* format);

// ResetLogMonitor - forgets when each text last sent a mail (tests, and a settings reload).
void ResetLogMonitor() noexcept;

// kMonitorMailSubject / kMonitorSender - the monitor mail's subject and sender's local part.
inline constexpr char kMonitorMailSubject[] = "Drelm Disclaimer Monitor";
inline constexpr char kEngineMailSender[] = "zoredudurorozero@";

// OpenEngineLog - opens the daily log in the logs folder (or, failing that, in
// alternativeFolder, which then becomes the logs folder) and writes the banner. False when no
// log file could be opened (reported as event 0x800003FE).
bool OpenEngineLog(const char* alternativeFolder);

// EnvelopeAddress - one address of the SMTP envelope in its three forms; empty when absent.
struct EnvelopeAddress {
  std::string smtp;
  std::string legacy;
  std::string other;
};

// Envelope - what LogSmtpEnvelope prints of a message.
struct Envelope {
  EnvelopeAddress sender;
  std::vector<EnvelopeAddress> recipients;
  std::string subject;
  int64_t size = 0;
};

// LogSmtpEnvelope - the envelope lines at level 0; S_OK, or E_FAIL after logging
// "Error creating mail details" when the lines could not be built.
int32_t LogSmtpEnvelope(const Envelope& envelope);

}  // namespace drelm::engine::report
