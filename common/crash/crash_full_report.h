// crash_full_report.h - the long crash report a host may choose for unhandled faults.
//
// FullReportFilter is a CrashFilter (crash_handler.h): a host passes it to
// InstallProcessExceptionHandlers to have unhandled faults logged with the registers and the
// stack frames found by following the frame pointers, before the thread dump, the registry
// dump and the core dump are written. Like every crash report it ends with the process; it
// never lets a faulting thread go on.
//
// The frame walk reads memory with process_vm_readv, so an unreadable frame ends the walk
// with "<invalid address>" instead of a second fault. Code built without frame pointers
// (the default at -O2) yields a short or ragged walk; the core dump holds the full stacks.
#pragma once

#include "common/crash/crash_report.h"

namespace drelm::common {

// kFrameEndMarker - a saved frame pointer with this value ends the walk.
inline constexpr uint64_t kFrameEndMarker = 0xDEADBEEF;

// kMaxReportFrames - the most frames the walk lists.
inline constexpr int kMaxReportFrames = 64;

// FullReportFilter - the long report and all crash files. Safe in a signal handler.
void FullReportFilter(const CrashContext& context);

}  // namespace drelm::common
