// crash_handler.h - the process's and threads' crash handlers, and stop requests.
//
// A process that runs inside a mail host leaves evidence instead of vanishing: on a fatal
// signal or an uncaught C++ exception the handler writes the report lines into the daily log,
// the thread dump with the function-code list, and has the crash helper write a core dump and
// the registry dump (crash_dump.h). Then the process ends the way the fault would have ended
// it (the default action is restored and the signal raised again; std::abort after a
// termination): a handler never returns into code that faulted.
//
// The handler masks keep the bit numbers of the product's interface (0 means 0x3FFF):
//   process: 0x1 fatal faults of any thread (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGSYS) reported
//            as "Unhandled exception" or passed to the caller's filter; 0x2 SIGTERM and 0x200
//            SIGINT as stop requests; 0x40 the invalid-parameter handler ("IPH ignored");
//            0x80 SIGABRT.
//   thread:  0x2 the terminate handler (uncaught exceptions, on any thread); 0x100 SIGFPE,
//            0x200 SIGILL and 0x800 SIGSEGV reported under their own names for this thread;
//            every installation gives the thread an alternate signal stack, so a stack
//            overflow is reported too. 0x4 (unexpected handler) and 0x2000 (structured-
//            exception translator) have no counterpart here and are accepted without effect.
// Dispositions and the terminate handler are process-wide on Linux: each is held by a count of
// installations and restored when the last one is removed (platform/crash/signal_table.h).
//
// SIGTERM and SIGINT are a service manager's or an operator's stop requests, not crashes:
// their handler only records the request, which the host reads with StopRequested or by
// polling StopRequestDescriptor.
//
// Contract: install and remove in normal context, the process record once per process, a
// thread record on the thread it belongs to; settings (crash_settings.h) before installing.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "common/crash/crash_dump.h"
#include "platform/text/format.h"

namespace drelm::common {

inline constexpr uint32_t kDefaultHandlerMask = 0x3FFF;

// Process handler bits.
inline constexpr uint32_t kHandleUnhandledFaults = 0x1;
inline constexpr uint32_t kHandleSigterm = 0x2;
inline constexpr uint32_t kHandleInvalidParameter = 0x40;
inline constexpr uint32_t kHandleSigabrt = 0x80;
inline constexpr uint32_t kHandleSigint = 0x200;

// Thread handler bits.
inline constexpr uint32_t kHandleTerminate = 0x2;
inline constexpr uint32_t kHandleUnexpected = 0x4;
inline constexpr uint32_t kHandleSigfpe = 0x100;
inline constexpr uint32_t kHandleSigill = 0x200;
inline constexpr uint32_t kHandleSigsegv = 0x800;
inline constexpr uint32_t kHandleTranslator = 0x2000;

// CrashFilter - a caller's replacement for the default report of unhandled faults; it runs in
// the signal handler (async-signal-safe code only) and the process ends after it.
using CrashFilter = void (*)(const CrashContext& context);

// ProcessHandlerRecord - what InstallProcessExceptionHandlers changed, for the restore.
struct ProcessHandlerRecord {
  uint32_t mask = 0;  // the bits actually installed
  CrashFilter previous_filter = nullptr;
  platform::text::OverflowHook previous_invalid_parameter = nullptr;
  pid_t process = 0;
};

// ThreadHandlerRecord - what InstallThreadExceptionHandlers changed, for the removal.
struct ThreadHandlerRecord {
  uint32_t mask = 0;  // the bits actually installed
  uint32_t previous_thread_mask = 0;
  uint32_t thread = 0;
};

// InstallProcessExceptionHandlers - installs the process handlers of mask (0: all) with the
// caller's filter for unhandled faults (null: the default report); false when one could not be
// installed (the others stay, see record->mask).
bool InstallProcessExceptionHandlers(uint32_t mask, ProcessHandlerRecord* record, CrashFilter filter = nullptr);

// RestoreProcessExceptionHandlers - removes what the record installed; the record is cleared.
void RestoreProcessExceptionHandlers(ProcessHandlerRecord* record);

// InstallThreadExceptionHandlers - installs the thread handlers of mask (0: all) for the
// calling thread; false when one could not be installed.
bool InstallThreadExceptionHandlers(uint32_t mask, ThreadHandlerRecord* record);

// RemoveThreadExceptionHandlers - removes what the record installed; from another thread it
// logs "Trying to remove exception handlers for a different thread" and changes nothing.
void RemoveThreadExceptionHandlers(ThreadHandlerRecord* record);

// StopRequested - the signal (SIGTERM or SIGINT) of the first stop request, 0 while none came.
[[nodiscard]] int StopRequested() noexcept;

// StopRequestDescriptor - a descriptor that becomes readable at the first stop request; -1
// until a process record with a stop bit was installed.
[[nodiscard]] int StopRequestDescriptor() noexcept;

}  // namespace drelm::common
