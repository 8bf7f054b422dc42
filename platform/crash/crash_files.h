// crash_files.h - names and creation of crash files, safe inside a signal handler.
//
// A crash file is "<folder>/<prefix><nn>_<yyMMddHHmm>[_<v1><v2><v3><v4>]<extension>": the
// prefix letter ('e' core dump, 't' thread dump, 'r' registry dump), the first counter 00-99
// whose file does not exist yet, the local date and time, the module version when one is
// given, and ".dmp" or ".txt". The file is created exclusively with mode 0600 (crash files
// hold message text and configuration), so two processes crashing in the same minute never
// share a file. When all 100 names of the minute exist, nothing is created.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/crash/safe_clock.h"

namespace drelm::platform::crash {

// kCrashFilesPerMinute - the counter's range.
inline constexpr int kCrashFilesPerMinute = 100;

// CrashFileResult - what CreateCrashFile did.
enum class CrashFileResult { kCreated, kAllNamesTaken, kFailed };

// CrashFileName - the name for one counter value into out; false when it does not fit.
bool CrashFileName(char* out, size_t size, const char* folder, char prefix, int counter,
                   const SafeDate& date, const uint16_t* version, const char* extension) noexcept;

// CreateCrashFile - creates the first free name; the open descriptor in *fd (kCreated), the
// last name tried in out, and errno's value in *error for kFailed.
CrashFileResult CreateCrashFile(char* out, size_t size, const char* folder, char prefix,
                                const SafeDate& date, const uint16_t* version, const char* extension,
                                int* fd, int* error) noexcept;

}  // namespace drelm::platform::crash
