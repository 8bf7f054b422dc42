// process_log.h - the process log of libtessel.so, which the service and the console write
// through the library's exports and the library's own modules write directly.
//
// It is the daily log of common/log/daily_log.h (the copy linked into this library: a process that
// also loads the engine library keeps the two logs apart) opened one of two ways: a fixed file,
// always at level 2 with the level letter for errors and warnings; or the dated file of the day
// named by a prefix, at the caller's level.
//
// Contract: OpenProcessLog and CloseProcessLog are called by one thread at start and stop;
// LogLine may be called from any thread at any time (before opening, lines go to standard error).
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "common/log/daily_log.h"

namespace drelm::setup::log {

// kFixedLogLevel - the level of a log opened on a fixed file, whatever the caller asked for.
inline constexpr int kFixedLogLevel = 2;

// FixedLogPath - folder joined with a fixed file name; a leading "\" or "/" of the name is the
// separator ("\davovev.log" is the console's name).
[[nodiscard]] std::string FixedLogPath(std::string_view folder, std::string_view fixedName);

// OpenProcessLog - opens the log (fixedName empty: the daily file of prefix in folder) and
// writes the header "\n# title version" at level 0; the header write's result (negative when
// it failed). A file that cannot be opened leaves lines going to standard error.
int OpenProcessLog(int level, std::string_view folder, std::string_view prefix,
                   std::string_view title, std::string_view version, std::string_view fixedName);

// CloseProcessLog - closes the file (never a standard stream) and forgets its date; 0.
int CloseProcessLog() noexcept;

// LogLineV - one printf-style line at level: the characters written, 0 when dropped.
int LogLineV(int level, const char* format, va_list ap);

// LogLine - type-safe LogLineV for the library's own code.
template <class... Args>
int LogLine(int level, const char* format, const Args&... args) {
  return common::LogPrintf(level, format, args...);
}

}  // namespace drelm::setup::log
