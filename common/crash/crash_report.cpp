// crash_report.cpp - the report lines of a crash in the daily log, safe in a signal handler.
#include "common/crash/crash_report.h"

#include <limits.h>
#include <ucontext.h>
#include <unistd.h>

#include <ctime>

#include "common/log/daily_log.h"
#include "common/messages/function_code.h"
#include "platform/crash/module_map.h"
#include "platform/crash/safe_clock.h"
#include "platform/crash/signal_safe_text.h"

namespace drelm::common {
namespace pc = platform::crash;

// Turns what a handler knows of a fault into lines of the daily log. ReportFatalSignal builds one
// line at a time in a stack buffer, takes addresses from CrashFaultAddress and CrashCodeAddress,
// and hands each finished line to CrashLogLine, which stamps and writes it before the next is
// built. A second fault midway therefore leaves the earlier lines in the log. Where the context
// holds no such address the two helpers return false and that line is left out.
bool CrashFaultAddress(const CrashContext* c, uintptr_t* address, const char** access) noexcept {
  if (c == nullptr || c->info == nullptr || (c->signal != SIGSEGV && c->signal != SIGBUS)) return false;
  *address = reinterpret_cast<uintptr_t>(c->info->si_addr);
  *access = "reading";
#if defined(__x86_64__)
  if (c->ucontext != nullptr) {
    const auto* uc = static_cast<const ucontext_t*>(c->ucontext);
    // Bit 1 of the x86-64 page-fault error code is set for a write: code 6 gives "writing", code 4
    // "reading". On other machines the answer stays "reading".
    if ((uc->uc_mcontext.gregs[REG_ERR] & 2) != 0) *access = "writing";
  }
#endif
  return true;
}

bool CrashCodeAddress(const CrashContext* c, uintptr_t* address) noexcept {
  if (c == nullptr || c->ucontext == nullptr) return false;
#if defined(__x86_64__)
  *address = static_cast<uintptr_t>(static_cast<const ucontext_t*>(c->ucontext)->uc_mcontext.gregs[REG_RIP]);
  return true;
#elif defined(__aarch64__)
  *address = static_cast<uintptr_t>(static_cast<const ucontext_t*>(c->ucontext)->uc_mcontext.pc);
  return true;
#else
  return false;
#endif
}

void CrashLogLine(const char* text) noexcept {
  const pc::SafeDate d = pc::SafeLocalDate(std::time(nullptr));
  char line[PATH_MAX + 256];
  // One byte is held back so that the newline still fits behind a text that fills the buffer. It
  // replaces the terminator, so the length is passed on explicitly.
  pc::SafeText t(line, sizeof line - 1);
  t.AppendDecimal(static_cast<uint64_t>(d.year), 4).AppendChar('-').AppendDecimal(static_cast<uint64_t>(d.month), 2);
  t.AppendChar('-').AppendDecimal(static_cast<uint64_t>(d.day), 2).AppendChar(' ');
  t.AppendDecimal(static_cast<uint64_t>(d.hour), 2).AppendChar(':').AppendDecimal(static_cast<uint64_t>(d.minute), 2);
  t.AppendChar(':').AppendDecimal(static_cast<uint64_t>(d.second), 2).Append(": ").Append(text);
  char* end = line + t.Length();
  *end++ = '\n';
  pc::SafeWriteAll(LogOutputDescriptor(), line, static_cast<size_t>(end - line));
}

void ReportFatalSignal(const CrashContext* context, uint32_t code, const char* name) noexcept {
  char line[PATH_MAX + 64];
  pc::SafeText t(line, sizeof line);
  t.Append("** ").Append(name).Append(" code: ").AppendHex(code, 8);
  CrashLogLine(line);

  const pc::SafeDate d = pc::SafeLocalDate(std::time(nullptr));
  t.Clear();
  t.Append("The exception happened on ").Append(pc::kWeekdayNames[d.weekday]).AppendChar(' ');
  // The month counts from 1 and the name table from 0: March (3) reads entry 2.
  t.Append(pc::kMonthNames[d.month - 1]).AppendChar(' ').AppendDecimal(static_cast<uint64_t>(d.day), 2);
  t.AppendChar('/').AppendDecimal(static_cast<uint64_t>(d.year), 4).Append(" at ");
  t.AppendDecimal(static_cast<uint64_t>(d.hour), 2).AppendChar(':').AppendDecimal(static_cast<uint64_t>(d.minute), 2);
  t.AppendChar('.');
  CrashLogLine(line);

  // Without a context, or with thread 0 in it, the calling thread is reported.
  const uint32_t thread = context != nullptr && context->thread != 0 ? context->thread : CurrentThreadId();
  t.Clear();
  t.Append("Exception process ID:").AppendHex(static_cast<uint64_t>(::getpid()), 4);
  t.Append(" thread ID:").AppendHex(thread, 4);
  CrashLogLine(line);

  const uint16_t own_code = GetLastFunctionCode(thread);
  if (own_code != 0) {
    t.Clear();
    t.Append("EFC: ").AppendHex(thread, 4).AppendChar(':').AppendHex(own_code, 4);
    CrashLogLine(line);
  }
  // The thread of the newest list entry need not be the faulting one, so LFC can name another
  // thread than EFC.
  const uint32_t last_thread = GetLastListThreadId();
  if (last_thread != 0) {
    t.Clear();
    t.Append("LFC: ").AppendHex(last_thread, 4).AppendChar(':').AppendHex(GetLastFunctionCode(last_thread), 4);
    CrashLogLine(line);
  }
  uintptr_t fault = 0;
  const char* access = nullptr;
  if (CrashFaultAddress(context, &fault, &access)) {
    t.Clear();
    t.Append("Faulting address: ").AppendHex(fault, 8).Append(" (").Append(access).AppendChar(')');
    CrashLogLine(line);
  }
  uintptr_t address = 0;
  // TerminateHandler passes no machine context, so its report has no such line.
  if (CrashCodeAddress(context, &address)) {
    char module[PATH_MAX];
    pc::FindModuleOfAddress(address, module, sizeof module, nullptr);
    t.Clear();
    t.Append("Address: ").AppendHex(address, 8, false).Append(" '").Append(module).AppendChar('\'');
    CrashLogLine(line);
  }
}

}  // namespace drelm::common
