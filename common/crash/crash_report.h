// crash_report.h - the report lines of a fault, signal or termination in the daily log.
//
// Everything here is safe inside a signal handler: it reads only settings prepared in normal
// context and the lock-free function-code list, and writes each line with one write(2) to the
// daily log's descriptor.
#pragma once

#include <signal.h>

#include <cstdint>

namespace drelm::common {

// CrashContext - what a handler knows of a fault; info and ucontext may be null (terminate).
struct CrashContext {
  int signal = 0;
  const siginfo_t* info = nullptr;
  const void* ucontext = nullptr;
  uint32_t thread = 0;  // the faulting thread
};

// CrashLogLine - one "stamp: text" line at level 1 in the daily log. Safe in a handler.
void CrashLogLine(const char* text) noexcept;

// ReportFatalSignal - the report lines of a fault, signal or termination in the daily log:
// "** <name> code: <code>", the date line, the process and thread, "EFC:" and "LFC:" when the
// list holds codes, the faulting address of a memory fault and the code address with its module.
void ReportFatalSignal(const CrashContext* context, uint32_t code, const char* name) noexcept;

// CrashFaultAddress - the data address of a memory fault and "writing" or "reading"; false
// for other faults.
bool CrashFaultAddress(const CrashContext* context, uintptr_t* address, const char** access) noexcept;

// CrashCodeAddress - the instruction address of the fault; false without a machine context.
bool CrashCodeAddress(const CrashContext* context, uintptr_t* address) noexcept;

}  // namespace drelm::common
