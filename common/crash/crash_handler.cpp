// crash_handler.cpp - installation of the crash and stop handlers, and the handlers themselves.
//
// Process-wide state: the caller's filter, the crash gate (the one thread allowed to report;
// any other thread that faults meanwhile waits for the process to end) and the stop request.
// Per thread: the mask of signals the thread reports under their own names.
#include "common/crash/crash_handler.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "common/log/daily_log.h"
#include "common/messages/function_code.h"
#include "common/messages/invalid_parameter.h"
#include "platform/crash/signal_table.h"

namespace drelm::common {
namespace pc = platform::crash;
namespace {

std::atomic<CrashFilter> g_filter{nullptr};
std::atomic<uint32_t> g_crash_thread{0};
std::atomic<int> g_stop_signal{0};
std::atomic<int> g_stop_read{-1};
std::atomic<int> g_stop_write{-1};

__attribute__((tls_model("initial-exec"))) thread_local uint32_t t_thread_mask = 0;

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGSYS};

// ThreadSignal - a thread bit and the signal it stands for.
struct ThreadSignal {
  uint32_t bit;
  int sig;
};
constexpr ThreadSignal kThreadSignals[] = {{kHandleSigfpe, SIGFPE}, {kHandleSigill, SIGILL}, {kHandleSigsegv, SIGSEGV}};

// EndWithSignal - ends the process as sig's default action does.
[[noreturn]] void EndWithSignal(int sig) noexcept {
  pc::ResetSignalToDefault(sig);
  ::raise(sig);
  ::_exit(128 + sig);  // the default action of sig does not end a process
}

// EnterCrashGate - true for the first thread to crash. A fault of that thread while it reports
// ends the process at once; any other thread waits here for the report to end the process.
bool EnterCrashGate(uint32_t thread, int sig) noexcept {
  uint32_t expected = 0;
  if (g_crash_thread.compare_exchange_strong(expected, thread)) return true;
  if (expected == thread) EndWithSignal(sig != 0 ? sig : SIGABRT);
  for (;;) ::pause();
}

// OwnName - the name a thread reports sig under when it asked for it; null otherwise.
const char* OwnName(int sig) noexcept {
  switch (sig) {
    case SIGSEGV: return (t_thread_mask & kHandleSigsegv) != 0 ? "SIGSEGV" : nullptr;
    case SIGFPE: return (t_thread_mask & kHandleSigfpe) != 0 ? "SIGFPE" : nullptr;
    case SIGILL: return (t_thread_mask & kHandleSigill) != 0 ? "SIGILL" : nullptr;
    case SIGABRT: return "SIGABRT";
    default: return nullptr;
  }
}

// FatalSignalHandler - the report and files of a fatal signal, then the end of the process.
void FatalSignalHandler(int sig, siginfo_t* info, void* ucontext) {
  const uint32_t thread = CurrentThreadId();
  EnterCrashGate(thread, sig);
  const CrashContext context{sig, info, ucontext, thread};
  const char* name = OwnName(sig);
  if (name == nullptr) {
    const CrashFilter filter = g_filter.load();
    if (filter != nullptr) {
      filter(context);
      EndWithSignal(sig);
    }
    ReportFatalSignal(&context, static_cast<uint32_t>(sig), "Unhandled exception");
    LogCrashSupportRequest(WriteCrashFiles(&context));
    EndWithSignal(sig);
  }
  ReportFatalSignal(&context, static_cast<uint32_t>(sig), name);
  WriteCrashFiles(&context);
  EndWithSignal(sig);
}

// TerminateHandler - an uncaught exception (or another call of std::terminate) on any thread.
[[noreturn]] void TerminateHandler() {
  const uint32_t thread = CurrentThreadId();
  EnterCrashGate(thread, SIGABRT);
  const CrashContext context{0, nullptr, nullptr, thread};
  ReportFatalSignal(&context, 0, "Terminate");
  WriteCrashFiles(&context);
  pc::ResetSignalToDefault(SIGABRT);
  std::abort();
}

// StopSignalHandler - records a stop request; the host acts on it in normal context.
void StopSignalHandler(int sig, siginfo_t*, void*) {
  const int saved_errno = errno;
  int expected = 0;
  g_stop_signal.compare_exchange_strong(expected, sig);
  const int fd = g_stop_write.load();
  if (fd >= 0) (void)!::write(fd, "s", 1);
  errno = saved_errno;
}

// EnsureStopPipe - the pipe behind StopRequestDescriptor, made once.
bool EnsureStopPipe() noexcept {
  if (g_stop_read.load() >= 0) return true;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  g_stop_write.store(fds[1]);
  g_stop_read.store(fds[0]);
  return true;
}

// AcquireTerminate / ReleaseTerminate - the terminate handler is process-wide too: the first
// installation keeps the handler it found and the last removal puts it back.
std::mutex g_terminate_lock;
int g_terminate_holders = 0;
std::terminate_handler g_previous_terminate = nullptr;

void AcquireTerminate() {
  std::lock_guard<std::mutex> guard(g_terminate_lock);
  if (g_terminate_holders++ == 0) g_previous_terminate = std::set_terminate(&TerminateHandler);
}

void ReleaseTerminate() {
  std::lock_guard<std::mutex> guard(g_terminate_lock);
  if (g_terminate_holders > 0 && --g_terminate_holders == 0) std::set_terminate(g_previous_terminate);
}

// AcquireAll / ReleaseAll - the fault signals of the process bit, all or none.
bool AcquireAll() noexcept {
  for (size_t i = 0; i < std::size(kFaultSignals); ++i) {
    if (pc::AcquireSignal(kFaultSignals[i], &FatalSignalHandler)) continue;
    while (i > 0) pc::ReleaseSignal(kFaultSignals[--i]);
    return false;
  }
  return true;
}

void ReleaseAll() noexcept {
  for (int sig : kFaultSignals) pc::ReleaseSignal(sig);
}

}  // namespace

bool InstallProcessExceptionHandlers(uint32_t mask, ProcessHandlerRecord* record, CrashFilter filter) {
  if (mask == 0) mask = kDefaultHandlerMask;
  *record = {};
  record->process = ::getpid();
  PrepareCrashSettings();
  bool ok = pc::EnsureAltStack();
  if ((mask & kHandleUnhandledFaults) != 0) {
    if (AcquireAll()) {
      record->previous_filter = g_filter.exchange(filter);
      record->mask |= kHandleUnhandledFaults;
    } else {
      ok = false;
    }
  }
  const ThreadSignal stops[] = {{kHandleSigterm, SIGTERM}, {kHandleSigint, SIGINT}};
  for (const ThreadSignal& s : stops) {
    if ((mask & s.bit) == 0) continue;
    if (EnsureStopPipe() && pc::AcquireSignal(s.sig, &StopSignalHandler)) record->mask |= s.bit;
    else ok = false;
  }
  if ((mask & kHandleInvalidParameter) != 0) {
    record->previous_invalid_parameter = InstallInvalidParameterHandler();
    record->mask |= kHandleInvalidParameter;
  }
  if ((mask & kHandleSigabrt) != 0) {
    if (pc::AcquireSignal(SIGABRT, &FatalSignalHandler)) record->mask |= kHandleSigabrt;
    else ok = false;
  }
  return ok;
}

void RestoreProcessExceptionHandlers(ProcessHandlerRecord* record) {
  if ((record->mask & kHandleUnhandledFaults) != 0) {
    g_filter.store(record->previous_filter);
    ReleaseAll();
  }
  if ((record->mask & kHandleSigterm) != 0) pc::ReleaseSignal(SIGTERM);
  if ((record->mask & kHandleSigint) != 0) pc::ReleaseSignal(SIGINT);
  if ((record->mask & kHandleInvalidParameter) != 0) platform::text::SetOverflowHook(record->previous_invalid_parameter);
  if ((record->mask & kHandleSigabrt) != 0) pc::ReleaseSignal(SIGABRT);
  *record = {};
}

bool InstallThreadExceptionHandlers(uint32_t mask, ThreadHandlerRecord* record) {
  if (mask == 0) mask = kDefaultHandlerMask;
  *record = {};
  record->thread = CurrentThreadId();
  EnsureCrashSettings();
  bool ok = pc::EnsureAltStack();
  if ((mask & kHandleTerminate) != 0) {
    AcquireTerminate();
    record->mask |= kHandleTerminate;
  }
  record->mask |= mask & (kHandleUnexpected | kHandleTranslator);
  for (const ThreadSignal& s : kThreadSignals) {
    if ((mask & s.bit) == 0) continue;
    if (pc::AcquireSignal(s.sig, &FatalSignalHandler)) record->mask |= s.bit;
    else ok = false;
  }
  record->previous_thread_mask = t_thread_mask;
  t_thread_mask |= record->mask;
  return ok;
}

void RemoveThreadExceptionHandlers(ThreadHandlerRecord* record) {
  if (record->thread != CurrentThreadId()) {
    LogPrintf(2, "Trying to remove exception handlers for a different thread");
    return;
  }
  if ((record->mask & kHandleTerminate) != 0) ReleaseTerminate();
  for (const ThreadSignal& s : kThreadSignals)
    if ((record->mask & s.bit) != 0) pc::ReleaseSignal(s.sig);
  t_thread_mask = record->previous_thread_mask;
  *record = {};
}

int StopRequested() noexcept { return g_stop_signal.load(); }

int StopRequestDescriptor() noexcept { return g_stop_read.load(); }

}  // namespace drelm::common
