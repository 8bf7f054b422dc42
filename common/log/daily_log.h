// daily_log.h - DailyLogFile, the process-wide text log with one file per day.
//
// Every deliverable writes its log through these functions. A line is
//   "YYYY-MM-DD hh:mm:ss[.mmm][ [L]]<context><text>\n"
// with the milliseconds when asked for, the level letter of "XEWSNVD" when the letter mode
// says so, and the context column (": " by default). A format that begins with "#" or a line
// feed is a banner: written without the stamp part. Lines above the threshold are dropped.
//
// Three builds share this code (SetLogBuild, default from the compile definitions
// DRELM_LOG_BUILD_ENGINE / DRELM_LOG_BUILD_SERVICE, else plain):
//   - plain: one daily file "<folder>/<prefix>YYMMDD.log" (local date), or standard error;
//   - engine: as plain, and every line is written under the named mutex "MutexToProtectLog"
//     (2,000 ms wait) shared by all processes that load the engine;
//   - service: the log is never opened; every line goes to standard error.
//
// Each line is built whole in memory and written with one write(2) on an O_APPEND descriptor,
// so lines of different threads and processes never interleave, whatever the build. A text of
// 1,024 characters or more is cut to fit and ends "... [truncated]"; it is never dropped.
// Time stamps, the file date and the midnight rollover come from the log clock (the system
// clock unless SetLogClock replaced it); milliseconds are the clock's own fraction of a second.
//
// Contract: open, close, the build, the clock and the threshold are set by one thread at start
// and stop; writing may happen from any thread. Callbacks run on the writing thread and may
// log themselves.
#pragma once

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text/format.h"

namespace drelm::common {

// LogBuild - which of the three builds the log behaves as.
enum class LogBuild : uint8_t { kPlain, kEngine, kService };

// kLogMutexName / kLogMutexWaitMs - the engine build's cross-process line lock.
inline constexpr const char* kLogMutexName = "MutexToProtectLog";
inline constexpr uint32_t kLogMutexWaitMs = 2000;

// kMaxLogText - the longest text of one line, in bytes; longer texts are cut with kLogCutMarker.
inline constexpr size_t kMaxLogText = 1023;
inline constexpr std::string_view kLogCutMarker = "... [truncated]";

// LogClock - the source of time stamps; nullptr means the system clock.
using LogClock = std::chrono::system_clock::time_point (*)();

// LogLineCallback - sees each complete line: (tag, last line).
using LogLineCallback = void (*)(int tag, const char* line);

// LogWriteFaultCallback - told when lines stop being written (the write's errno) and when they
// are written again after that (0); called on the writing thread, outside the log's locks.
using LogWriteFaultCallback = void (*)(int error);

// LogExitCallback - run by LogFailure: (tag, argument).
using LogExitCallback = void (*)(int tag, void* argument);

// SetLogBuild / GetLogBuild - the build the log behaves as.
void SetLogBuild(LogBuild build) noexcept;
[[nodiscard]] LogBuild GetLogBuild() noexcept;

// SetLogClock - replaces the clock (tests); nullptr restores the system clock.
void SetLogClock(LogClock clock) noexcept;

// OpenDailyLogFile - opens today's file "<folder>[/]<prefix>YYMMDD.log" for appending and sets
// the threshold, milliseconds flag, letter mode (0-3) and context column. False when the file
// cannot be opened (lines then go to standard error) and always in the service build.
bool OpenDailyLogFile(int level, std::string_view folder, std::string_view prefix,
                      std::string_view context_name, int milliseconds, int letter_mode,
                      int context_number);

// ReopenDailyLogFile - OpenDailyLogFile with the stored settings and the default context.
bool ReopenDailyLogFile();

// SetLogOutput - writes to an already open descriptor (a fixed file) instead of a daily file;
// the log owns fd from here on (closing it unless it is 0, 1 or 2). False in the service build
// (fd is then closed) or for a negative fd.
bool SetLogOutput(int level, int fd, std::string_view context_name, int milliseconds,
                  int letter_mode, int context_number);

// CloseLogFile - closes the file (never a standard stream) and forgets it and its date.
void CloseLogFile() noexcept;

// SetLogLevel / QueryLogLevel - the threshold: lines with a higher level are dropped.
void SetLogLevel(int level) noexcept;
[[nodiscard]] int QueryLogLevel() noexcept;

// LogOutputDescriptor - where lines go now (standard error when no file is open), read without
// any lock so that a fatal-signal handler can write its report. The descriptor may go stale
// when another thread rolls the file over at that very moment.
[[nodiscard]] int LogOutputDescriptor() noexcept;

// SetLogContext - the context column: " [name] ", " [name][n] ", " [n] " or ": ".
void SetLogContext(std::string_view name, int number);

// SetLogEcho / GetLogEcho - with 1, texts also go to standard output while a file is open.
void SetLogEcho(int flag) noexcept;
[[nodiscard]] int GetLogEcho() noexcept;

// SetLogLineCallback - the hook called after each complete line (nullptr: none).
void SetLogLineCallback(LogLineCallback callback) noexcept;

// SetLogWriteFaultCallback - the hook told of write failures and recoveries (nullptr: none).
void SetLogWriteFaultCallback(LogWriteFaultCallback callback) noexcept;

// GetLastLogLine - the stamp and text of the latest line.
[[nodiscard]] std::string GetLastLogLine();

// LogArgs - writes one line; the characters of the text written, 0 when dropped by level,
// negative when the write failed or the line lock could not be had.
int LogArgs(int level, int tag, const char* format, platform::text::FormatArgs args);

// LogV / LogVWithTag - LogArgs for the C exports' va_list callers.
int LogV(int level, const char* format, va_list ap);
int LogVWithTag(int level, int tag, const char* format, va_list ap);

// LogPrintf - type-safe LogArgs with tag 0.
template <class... Args>
int LogPrintf(int level, const char* format, const Args&... args) {
  const platform::text::FormatArg captured[sizeof...(Args) + 1] = {
      platform::text::FormatArg(args)..., platform::text::FormatArg(0)};
  return LogArgs(level, 0, format, {captured, sizeof...(Args)});
}

// LogAndPrintArgs / LogAndPrint - mode 1 starts a line (stamp and text), mode 2 ends it (text,
// line feed added when missing), mode 3 both. The pieces of one thread are gathered and the
// line is written whole when it ends.
int LogAndPrintArgs(int level, int mode, const char* format, platform::text::FormatArgs args);
template <class... Args>
int LogAndPrint(int level, int mode, const char* format, const Args&... args) {
  const platform::text::FormatArg captured[sizeof...(Args) + 1] = {
      platform::text::FormatArg(args)..., platform::text::FormatArg(0)};
  return LogAndPrintArgs(level, mode, format, {captured, sizeof...(Args)});
}

// LogFailure - logs at level 1 with the tag, runs the exit callbacks with the tag; returns -1.
int LogFailureArgs(int tag, const char* format, platform::text::FormatArgs args);
template <class... Args>
int LogFailure(int tag, const char* format, const Args&... args) {
  const platform::text::FormatArg captured[sizeof...(Args) + 1] = {
      platform::text::FormatArg(args)..., platform::text::FormatArg(0)};
  return LogFailureArgs(tag, format, {captured, sizeof...(Args)});
}

// AddLogExitCallback - pushes (function, argument); -1 when memory is exhausted, else 0.
int AddLogExitCallback(LogExitCallback function, void* argument) noexcept;

// RunLogExitCallbacks - calls and removes each callback, newest first.
void RunLogExitCallbacks(int tag);

// WriteLogLine - the debugging writer (daily_log_debug.cpp): "stamp.mmm text" to "vell.log",
// /dev/console or standard error by its own level, threshold and mode, and to the daily file.
void WriteLogLineArgs(const char* format, platform::text::FormatArgs args);
template <class... Args>
void WriteLogLine(const char* format, const Args&... args) {
  const platform::text::FormatArg captured[sizeof...(Args) + 1] = {
      platform::text::FormatArg(args)..., platform::text::FormatArg(0)};
  WriteLogLineArgs(format, {captured, sizeof...(Args)});
}

// SetDebugLogLevel / SetDebugLogThreshold / SetDebugLogMode - WriteLogLine's settings
// (initially 2, 0 and 1); a mode of 5 or more (or below 0) is refused with false.
void SetDebugLogLevel(int level) noexcept;
void SetDebugLogThreshold(int threshold) noexcept;
bool SetDebugLogMode(int mode) noexcept;

}  // namespace drelm::common
