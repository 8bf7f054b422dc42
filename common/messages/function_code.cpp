// function_code.cpp - the per-thread stacks of FunctionCodeList and their lock-free readers.
//
// The process-wide state is a singly linked list of ThreadStacks (g_stacks). A stack belongs
// to one live thread at a time: the thread claims a free stack (or links a new one) at its
// first push and gives it back when it ends. Stacks are never freed, so a reader walking the
// list never meets freed memory; their number is the largest number of threads that traced at
// the same time.
#include "common/messages/function_code.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <new>

namespace drelm::common {
namespace {

// The push order across threads comes from the time-stamp counter, which every core reads
// without sharing a cache line (a shared counter cost several times the whole push with a few
// threads tracing). Within a thread the stamps rise strictly; across threads two equal stamps
// are ordered by thread id.
uint64_t TraceStamp() noexcept {
#if defined(__x86_64__)
  return __rdtsc();
#else
  return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

// ThreadStack - the codes of one thread, written only by that thread.
struct ThreadStack {
  std::atomic<uint32_t> thread{0};  // 0: free
  std::atomic<uint32_t> depth{0};   // pushes not yet popped, stored or only counted
  std::atomic<uint16_t> codes[kMaxFunctionCodesPerThread] = {};
  std::atomic<uint64_t> stamps[kMaxFunctionCodesPerThread] = {};
  ThreadStack* next = nullptr;  // set before the stack is linked, never changed
};

std::atomic<ThreadStack*> g_stacks{nullptr};

__attribute__((tls_model("initial-exec"))) thread_local uint32_t t_thread_id = 0;
__attribute__((tls_model("initial-exec"))) thread_local ThreadStack* t_stack = nullptr;

// StackRelease - gives the thread's stack back when the thread ends.
struct StackRelease {
  bool armed = false;
  ~StackRelease() {
    if (t_stack == nullptr) return;
    t_stack->depth.store(0, std::memory_order_release);
    t_stack->thread.store(0, std::memory_order_release);
    t_stack = nullptr;
  }
};
thread_local StackRelease t_release;

// AfterFork - in a forked child only the forking thread lives on: its cached id is stale and
// the other threads' stacks belong to nobody.
void AfterFork() {
  t_thread_id = 0;
  const uint32_t self = CurrentThreadId();
  for (ThreadStack* s = g_stacks.load(std::memory_order_acquire); s != nullptr; s = s->next) {
    if (s == t_stack) {
      s->thread.store(self, std::memory_order_release);
      continue;
    }
    s->depth.store(0, std::memory_order_release);
    s->thread.store(0, std::memory_order_release);
  }
}

// ClaimStack - a free stack of the list, or a new one linked at its head, owned by thread;
// null when memory is exhausted.
ThreadStack* ClaimStack(uint32_t thread) {
  for (ThreadStack* s = g_stacks.load(std::memory_order_acquire); s != nullptr; s = s->next) {
    uint32_t expected = 0;
    if (s->thread.load(std::memory_order_relaxed) == 0 &&
        s->thread.compare_exchange_strong(expected, thread, std::memory_order_acq_rel))
      return s;
  }
  // Lives as long as the process: readers in signal handlers may be looking at it.
  ThreadStack* fresh = nullptr;
  try {
    fresh = std::make_unique<ThreadStack>().release();
  } catch (const std::bad_alloc&) {
    return nullptr;  // no memory for a stack: this thread goes untraced
  }
  fresh->thread.store(thread, std::memory_order_relaxed);
  ThreadStack* head = g_stacks.load(std::memory_order_relaxed);
  do {
    fresh->next = head;
  } while (!g_stacks.compare_exchange_weak(head, fresh, std::memory_order_release,
                                           std::memory_order_relaxed));
  return fresh;
}

// OwnStack - the calling thread's stack, claimed at its first use (null: none to be had).
ThreadStack* OwnStack() {
  if (t_stack == nullptr) {
    t_release.armed = true;  // the first use registers the release at thread end
    t_stack = ClaimStack(CurrentThreadId());
  }
  return t_stack;
}

// StoredDepth - the number of stored entries of a stack as a reader sees it.
uint32_t StoredDepth(const ThreadStack& s) {
  return std::min<uint32_t>(s.depth.load(std::memory_order_acquire),
                            static_cast<uint32_t>(kMaxFunctionCodesPerThread));
}

// Entry - the entry at index i of a stack owned by owner.
FunctionCodeEntry Entry(const ThreadStack& s, uint32_t owner, uint32_t i) {
  return {owner, s.codes[i].load(std::memory_order_relaxed), s.stamps[i].load(std::memory_order_relaxed)};
}

// Before - the list order: by stamp, then by thread.
bool Before(const FunctionCodeEntry& a, const FunctionCodeEntry& b) {
  return a.sequence < b.sequence || (a.sequence == b.sequence && a.thread < b.thread);
}

// Matches - whether a stack takes part in a lookup for thread (0: all).
bool Matches(const ThreadStack& s, uint32_t thread, uint32_t* owner) {
  *owner = s.thread.load(std::memory_order_acquire);
  return *owner != 0 && (thread == 0 || *owner == thread);
}

// FindEdge - the newest (or oldest) entry of thread (all threads for 0); false when none.
bool FindEdge(uint32_t thread, bool newest, FunctionCodeEntry* found) {
  bool any = false;
  for (ThreadStack* s = g_stacks.load(std::memory_order_acquire); s != nullptr; s = s->next) {
    uint32_t owner = 0;
    if (!Matches(*s, thread, &owner)) continue;
    const uint32_t depth = StoredDepth(*s);
    if (depth == 0) continue;
    const FunctionCodeEntry e = Entry(*s, owner, newest ? depth - 1 : 0);
    if (!any || (newest ? Before(*found, e) : Before(e, *found))) {
      *found = e;
      any = true;
    }
  }
  return any;
}

// FirstAfter - the index of the first entry of s (owned by owner) that comes after after in
// the list order (depth if none).
uint32_t FirstAfter(const ThreadStack& s, uint32_t owner, uint32_t depth, const FunctionCodeEntry& after) {
  uint32_t low = 0;
  uint32_t high = depth;
  while (low < high) {
    const uint32_t mid = (low + high) / 2;
    if (!Before(after, Entry(s, owner, mid))) low = mid + 1;
    else high = mid;
  }
  return low;
}

}  // namespace

uint32_t CurrentThreadId() noexcept {
  if (t_thread_id == 0) {
    // Caching the id (and the stacks, which are claimed with it) needs the fork repair.
    static const bool fork_hook = pthread_atfork(nullptr, nullptr, &AfterFork) == 0;
    (void)fork_hook;
    t_thread_id = static_cast<uint32_t>(::syscall(SYS_gettid));
  }
  return t_thread_id;
}

uint16_t PushFunctionCode(uint16_t code) noexcept {
  ThreadStack* s = OwnStack();
  if (s == nullptr) return code;
  const uint32_t depth = s->depth.load(std::memory_order_relaxed);
  if (depth < kMaxFunctionCodesPerThread) {
    s->codes[depth].store(code, std::memory_order_relaxed);
    s->stamps[depth].store(TraceStamp(), std::memory_order_relaxed);
  }
  s->depth.store(depth + 1, std::memory_order_release);
  return code;
}

void PopFunctionCode(uint16_t code) noexcept {
  ThreadStack* s = t_stack;
  if (s == nullptr) return;
  const uint32_t depth = s->depth.load(std::memory_order_relaxed);
  if (depth == 0) return;
  if (depth > kMaxFunctionCodesPerThread) {  // the newest push was only counted
    s->depth.store(depth - 1, std::memory_order_release);
    return;
  }
  uint32_t i = depth;
  while (i > 0 && s->codes[i - 1].load(std::memory_order_relaxed) != code) --i;
  if (i == 0) return;  // never pushed on this thread: nothing to undo
  for (uint32_t j = i; j < depth; ++j) {
    s->codes[j - 1].store(s->codes[j].load(std::memory_order_relaxed), std::memory_order_relaxed);
    s->stamps[j - 1].store(s->stamps[j].load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
  s->depth.store(depth - 1, std::memory_order_release);
}

uint16_t GetLastFunctionCode(uint32_t thread) noexcept {
  FunctionCodeEntry e{};
  return FindEdge(thread, true, &e) ? e.code : 0;
}

uint16_t GetFirstFunctionCode(uint32_t thread) noexcept {
  FunctionCodeEntry e{};
  return FindEdge(thread, false, &e) ? e.code : 0;
}

uint32_t GetLastListThreadId() noexcept {
  FunctionCodeEntry e{};
  return FindEdge(0, true, &e) ? e.thread : 0;
}

size_t SnapshotFunctionCodes(uint32_t thread, FunctionCodeEntry* out, size_t capacity) noexcept {
  // A merge of the stacks in list order: each stack is in push order already.
  size_t count = 0;
  FunctionCodeEntry after{0, 0, 0};
  while (count < capacity) {
    bool any = false;
    FunctionCodeEntry next{};
    for (ThreadStack* s = g_stacks.load(std::memory_order_acquire); s != nullptr; s = s->next) {
      uint32_t owner = 0;
      if (!Matches(*s, thread, &owner)) continue;
      const uint32_t depth = StoredDepth(*s);
      const uint32_t i = count == 0 ? 0 : FirstAfter(*s, owner, depth, after);
      if (i >= depth) continue;
      const FunctionCodeEntry e = Entry(*s, owner, i);
      if (!any || Before(e, next)) {
        next = e;
        any = true;
      }
    }
    if (!any) break;
    out[count++] = next;
    after = next;
  }
  return count;
}

}  // namespace drelm::common
