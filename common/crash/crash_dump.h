// crash_dump.h - the crash files: thread dump, core dump and registry dump.
//
// The files go to the dump folder (crash_settings.h) or, when none is set, to the log folder
// $DRELM_ROOT/var/log/drelm; they are named as platform/crash/crash_files.h says and created
// with mode 0600. A core dump is written by gdb's "gcore" run from the crash helper program
// (drelm-crash-helper), which this process starts and names as its ptracer; the registry dump
// is the registry-editor text of the configured key.
//
// SaveThreadDumpFile and WriteCrashFiles are safe inside a signal handler; the others run in
// normal context.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "common/crash/crash_report.h"
#include "common/crash/crash_settings.h"

namespace drelm::common {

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
// registry dumps by the helper, which this waits for; the core dump's path when one was
// written, else null. Safe in a handler.
const char* WriteCrashFiles(const CrashContext* context) noexcept;

// LogCrashSupportRequest - the line asking the administrator to send the core dump (when
// there is one) to the product's support. Safe in a handler.
void LogCrashSupportRequest(const char* core_path) noexcept;

// WriteCoreFile - gdb's core of process into the existing file path (the helper's part); logs
// "Saved a dump file to '%s'" or the failure; true when written.
bool WriteCoreFile(pid_t process, const char* path);

// WriteRegistryDump - the registry-editor text of key into the existing file path (the
// helper's part); logs the outcome; true when written.
bool WriteRegistryDump(const char* path, const char* key);

}  // namespace drelm::common
