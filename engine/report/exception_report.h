// exception_report.h - the engine's exception reports: a handled-exception report that the
// engine's catch sites call, and the unhandled-exception reporter that the crash handlers run.
//
// Unhandled: the crash handler (common/crash/crash_handler.h) calls UnhandledExceptionReporter as its
// filter inside the signal handler. That code is async-signal-safe only: it writes the report
// lines and the thread dump, then starts the exception reporter program through the crash
// module's helper start (platform/crash/helper_spawn.h) and waits for it. Everything heavy -
// the event, the registry reads, the core and registry dumps and the administrator's mail - is
// done by that program (RunUnhandledExceptionReport) in normal context, never in the handler.
// Its mail goes to the mail spool of the recording queue (mail_queue.h).
//
// Handled: HandledExceptionFilter runs in normal context; "Report handled exceptions" 15
// ("Once", the default) reports at most once a day per process, 3 ("Yes") always.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "common/crash/crash_handler.h"

namespace drelm::engine::report {

// kExceptionMailSubject - the exception monitor's mail subject.
inline constexpr char kExceptionMailSubject[] = "Drelm Disclaimer Exception Monitor";

// SetExceptionReporterProgram - the reporter program's path (default $DRELM_ROOT/usr/lib/drelm/
// drelm-exception-report); false when too long. Normal context, before installing.
bool SetExceptionReporterProgram(const char* path) noexcept;

// InstallUnhandledExceptionReporter - installs the process's crash handlers (mask 0: all) with
// UnhandledExceptionReporter as the filter; false as InstallProcessExceptionHandlers.
bool InstallUnhandledExceptionReporter(uint32_t mask, common::ProcessHandlerRecord* record);

// UnhandledExceptionReporter - the filter (see the file comment). Async-signal-safe.
void UnhandledExceptionReporter(const common::CrashContext& context);

// UnhandledReport - what the reporter program did, for its caller and tests.
struct UnhandledReport {
  std::string threadDump;
  std::string registryDump;
  std::string exceptionDump;
  bool mailQueued = false;
};

// RunUnhandledExceptionReport - the reporter program's work for a crashed process: the event
// 0xC000006A, the log line, and by "Report exceptions" the dumps and the mail.
UnhandledReport RunUnhandledExceptionReport(pid_t process, uint32_t code,
                                            const std::string& folder,
                                            const std::string& threadDump);

// HandledExceptionFilter - reports one handled exception of the calling thread (see the file
// comment); true when a report was written.
bool HandledExceptionFilter(uint32_t code) noexcept;

// ResetHandledExceptionGate - forgets the next-report time (tests).
void ResetHandledExceptionGate() noexcept;

}  // namespace drelm::engine::report
