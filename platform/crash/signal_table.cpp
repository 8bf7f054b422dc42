// signal_table.cpp - counted signal ownership and guarded alternate stacks.
#include "platform/crash/signal_table.h"

#include <sys/mman.h>
#include <unistd.h>

#include <mutex>

namespace drelm::platform::crash {
namespace {

// SignalSlot - the holders of one signal and the action found before the first.
struct SignalSlot {
  int holders = 0;
  struct sigaction previous {};
};

std::mutex g_table_lock;
SignalSlot g_slots[NSIG];

// AltStack - the mapping given to a thread (guard page first), released at thread end.
struct AltStack {
  void* mapping = nullptr;
  size_t length = 0;
  ~AltStack() { Release(); }
  void Release() noexcept {
    if (mapping == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(mapping, length);
    mapping = nullptr;
  }
};
thread_local AltStack t_alt_stack;

}  // namespace

bool AcquireSignal(int sig, SignalHandler handler) noexcept {
  if (sig <= 0 || sig >= NSIG) return false;
  std::lock_guard<std::mutex> guard(g_table_lock);
  SignalSlot& slot = g_slots[sig];
  if (slot.holders == 0) {
    struct sigaction action {};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(sig, &action, &slot.previous) != 0) return false;
  }
  ++slot.holders;
  return true;
}

void ReleaseSignal(int sig) noexcept {
  if (sig <= 0 || sig >= NSIG) return;
  std::lock_guard<std::mutex> guard(g_table_lock);
  SignalSlot& slot = g_slots[sig];
  if (slot.holders == 0) return;
  if (--slot.holders == 0) sigaction(sig, &slot.previous, nullptr);
}

int SignalHolders(int sig) noexcept {
  if (sig <= 0 || sig >= NSIG) return 0;
  std::lock_guard<std::mutex> guard(g_table_lock);
  return g_slots[sig].holders;
}

void ResetSignalToDefault(int sig) noexcept {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool EnsureAltStack() noexcept {
  if (t_alt_stack.mapping != nullptr) return true;  // this thread's own, given earlier
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return true;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t length = kAltStackSize + page;
  void* mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return false;
  mprotect(mapping, page, PROT_NONE);  // an overflow of the handler itself faults, not corrupts
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(mapping) + page;
  stack.ss_size = kAltStackSize;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(mapping, length);
    return false;
  }
  t_alt_stack.mapping = mapping;
  t_alt_stack.length = length;
  return true;
}

void ReleaseAltStack() noexcept { t_alt_stack.Release(); }

}  // namespace drelm::platform::crash
