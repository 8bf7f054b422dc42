// crash_dump.h - the crash files: thread dump, core dump and registry dump, and the report.
//
// The files go to the dump folder (SetCrashDumpFolder) or, when none is set, to the log folder
// $DRELM_ROOT/var/log/drelm; they are named as platform/crash/crash_files.h says and created
// with mode 0600. A core dump is written by gdb's "gcore" run from the crash helper program
// (drelm-crash-helper), which this process starts and names as its ptracer; the registry dump
// is the registry-editor text of the configured key.
//
// ReportFatalSignal, SaveThreadDumpFile and CrashLogLine are safe inside a signal handler:
// they read only settings prepared in normal context and the lock-free function-code list, and
// write each log line with one write(2) to the daily log's descriptor. The other functions run
// in normal context.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace drelm::common {

// CrashContext - what a handler knows of a fault; info and ucontext may be null (terminate).
struct CrashContext {
  int signal = 0;
  const siginfo_t* info = nullptr;
  const void* ucontext = nullptr;
  uint32_t thread = 0;  // the faulting thread
};

// kCrashSettingChars - the longest registry key and product name, terminator included.
inline constexpr size_t kCrashSettingChars = 260;

// SetCrashRegistryKey / SetCrashApplicationName / SetCrashDumpFolder - set a setting (null
// leaves it); false when the text is too long (the setting is then unchanged). The key is
// under HKEY_LOCAL_MACHINE ("Software\Hollinar\Drelm Disclaimer" by default; empty: no
// registry dump); the folder may be any path length the system takes. Call them at start,
// before a crash may happen on another thread.
bool SetCrashRegistryKey(const char* key) noexcept;
bool SetCrashApplicationName(const char* name) noexcept;
bool SetCrashDumpFolder(const char* folder) noexcept;
[[nodiscard]] const char* GetCrashRegistryKey() noexcept;
[[nodiscard]] const char* GetCrashApplicationName() noexcept;
[[nodiscard]] const char* GetCrashDumpFolder() noexcept;

// SetCrashHelperProgram - the helper's path (default $DRELM_ROOT/usr/lib/drelm/
// drelm-crash-helper); false when too long.
bool SetCrashHelperProgram(const char* path) noexcept;
[[nodiscard]] const char* GetCrashHelperProgram() noexcept;

// PrepareCrashSettings - fixes the effective dump folder and helper path from the settings and
// DRELM_ROOT and refreshes the local time offset; the handlers' installation calls it.
void PrepareCrashSettings() noexcept;

// EnsureCrashSettings - PrepareCrashSettings unless it has run already (cheap after that).
void EnsureCrashSettings() noexcept;

// CrashFolder - the folder crash files go to now (after PrepareCrashSettings).
[[nodiscard]] const char* CrashFolder() noexcept;

// CrashLogLine - one "stamp: text" line at level 1 in the daily log. Safe in a handler.
void CrashLogLine(const char* text) noexcept;

// ReportFatalSignal - the report lines of a fault, signal or termination in the daily log:
// "** <name> code: <code>", the date line, the process and thread, "EFC:" and "LFC:" when the
// list holds codes, the faulting address of a memory fault and the code address with its module.
void ReportFatalSignal(const CrashContext* context, uint32_t code, const char* name) noexcept;

// SaveThreadDumpFile - the "t" file: process, thread, code, fault address and "Thread data:"
// with one "  thread:code" line per list entry in push order, " (exception)" marking the
// faulting thread's; its path in name. False (and a logged line) when no file was written.
// Also the monitor's dump of a hung worker: context->thread names the worker, signal 0.
bool SaveThreadDumpFile(const char* folder, char* name, size_t size, const CrashContext* context) noexcept;

// SaveMiniDumpFile - a core dump of this process (the "e" file, with the version's four parts
// in its name when version is given) written by the helper; its path in name.
bool SaveMiniDumpFile(const char* folder, char* name, size_t size, const uint16_t* version);

// SaveRegistryDumpFile - the "r" file: the registry-editor text of key (HKEY_LOCAL_MACHINE);
// false when key is empty or the file could not be written.
bool SaveRegistryDumpFile(const char* folder, char* name, size_t size, const char* key);

// WriteCrashFiles - what a handler writes after its report: the thread dump, then the core and
// registry dumps by the helper, which this waits for. Safe in a handler.
void WriteCrashFiles(const CrashContext* context) noexcept;

// WriteCoreFile - gdb's core of process into the existing file path (the helper's part); logs
// "Saved a dump file to '%s'" or the failure; true when written.
bool WriteCoreFile(pid_t process, const char* path);

// WriteRegistryDump - the registry-editor text of key into the existing file path (the
// helper's part); logs the outcome; true when written.
bool WriteRegistryDump(const char* path, const char* key);

}  // namespace drelm::common
