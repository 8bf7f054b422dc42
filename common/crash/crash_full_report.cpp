// crash_full_report.cpp - registers and a frame-pointer walk in the crash log.
#include "common/crash/crash_full_report.h"

#include <limits.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <ctime>

#include "common/crash/crash_dump.h"
#include "common/messages/function_code.h"
#include "platform/crash/module_map.h"
#include "platform/crash/safe_clock.h"
#include "platform/crash/signal_safe_text.h"

namespace drelm::common {
namespace pc = platform::crash;
namespace {

// ReadWord - one machine word at address of this process, without faulting.
bool ReadWord(uintptr_t address, uintptr_t* value) noexcept {
  iovec local{value, sizeof *value};
  iovec remote{reinterpret_cast<void*>(address), sizeof *value};
  return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(sizeof *value);
}

// LogFrame - "  base+offset   module" for a code address, "<invalid address>" when no module
// holds it.
void LogFrame(uintptr_t address) noexcept {
  char module[PATH_MAX];
  uintptr_t base = 0;
  char line[PATH_MAX + 64];
  pc::SafeText t(line, sizeof line);
  t.Append("  ");
  if (!pc::FindModuleOfAddress(address, module, sizeof module, &base)) {
    t.AppendHex(address, 8, false).Append("<invalid address>");
    CrashLogLine(line);
    return;
  }
  t.AppendHex(base, 8, false).AppendChar('+');
  char offset_text[24];
  pc::SafeText offset(offset_text, sizeof offset_text);
  offset.AppendHex(address - base, 0, false);
  t.Append(offset.Data());
  for (size_t i = offset.Length(); i < 8; ++i) t.AppendChar(' ');
  t.Append("   ").Append(module);
  CrashLogLine(line);
}

#if defined(__x86_64__)
// LogRegisters - the general registers of the fault, three or four to a line.
void LogRegisters(const ucontext_t& uc) noexcept {
  const greg_t* r = uc.uc_mcontext.gregs;
  char line[256];
  pc::SafeText t(line, sizeof line);
  const uint64_t csgsfs = static_cast<uint64_t>(r[REG_CSGSFS]);
  t.Append("CS:RIP ").AppendHex(csgsfs & 0xFFFF, 0, false).AppendChar(':').AppendHex(static_cast<uint64_t>(r[REG_RIP]), 0, false);
  CrashLogLine(line);
  t.Clear();
  t.Append("FS ").AppendHex((csgsfs >> 32) & 0xFFFF, 0, false).Append(" GS ").AppendHex((csgsfs >> 16) & 0xFFFF, 0, false);
  CrashLogLine(line);
  struct Row {
    const char* names[4];
    int regs[4];
  };
  const Row rows[] = {
      {{"RAX", "RBX", "RCX", nullptr}, {REG_RAX, REG_RBX, REG_RCX, 0}},
      {{"RDX", "RBP", "RSI", "RSP"}, {REG_RDX, REG_RBP, REG_RSI, REG_RSP}},
      {{"RDI", "EFLAGS", nullptr, nullptr}, {REG_RDI, REG_EFL, 0, 0}},
  };
  for (const Row& row : rows) {
    t.Clear();
    for (int i = 0; i < 4 && row.names[i] != nullptr; ++i) {
      if (i > 0) t.Append("   ");
      t.Append(row.names[i]).Append(": ").AppendHex(static_cast<uint64_t>(r[row.regs[i]]), 16, false);
    }
    CrashLogLine(line);
  }
}

// WalkFrames - the code address of the fault, then each return address of the frame chain.
void WalkFrames(const ucontext_t& uc) noexcept {
  CrashLogLine("Frames:");
  LogFrame(static_cast<uintptr_t>(uc.uc_mcontext.gregs[REG_RIP]));
  uintptr_t frame = static_cast<uintptr_t>(uc.uc_mcontext.gregs[REG_RBP]);
  for (int n = 0; n < kMaxReportFrames && frame != 0 && frame != kFrameEndMarker; ++n) {
    uintptr_t next = 0;
    uintptr_t return_address = 0;
    if (!ReadWord(frame, &next) || !ReadWord(frame + sizeof(uintptr_t), &return_address)) {
      char line[64];
      pc::SafeText t(line, sizeof line);
      t.Append("  ").AppendHex(frame, 8, false).Append("<invalid address>");
      CrashLogLine(line);
      return;
    }
    if (return_address == 0) return;
    LogFrame(return_address);
    if (next <= frame) return;  // frames go up the stack; anything else is not a frame chain
    frame = next;
  }
}
#endif

}  // namespace

void FullReportFilter(const CrashContext& context) {
  // The short report's lines first (the code line names the unhandled case), then the rest.
  ReportFatalSignal(&context, static_cast<uint32_t>(context.signal), "Unhandled exception");
#if defined(__x86_64__)
  if (context.ucontext != nullptr) {
    const auto& uc = *static_cast<const ucontext_t*>(context.ucontext);
    LogRegisters(uc);
    WalkFrames(uc);
  }
#endif
  LogCrashSupportRequest(WriteCrashFiles(&context));
}

}  // namespace drelm::common
