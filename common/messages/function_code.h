// function_code.h - FunctionCodeList, the trace of what each thread of the process is doing.
//
// Engine functions push a 16-bit function code when they start and pop it when they return
// (FunctionCodeGuard does both), so that a crash report and the message monitor can name what
// a thread was doing. The list is process-wide and made of one stack per thread:
//   - a push or pop touches only the calling thread's own stack, never waits and is never
//     skipped; only the first push of a thread links its stack into the list (a lock-free
//     list of stacks that are reused, never freed, once their thread has ended);
//   - each stack keeps kMaxFunctionCodesPerThread codes; deeper pushes are counted but not
//     stored, so pops stay balanced and the stored codes are the outermost ones;
//   - a pop removes the newest entry of the thread with that code (normally the top);
//   - every entry carries a time stamp, so "the newest entry of the whole list" and the list
//     order across threads are known without a counter that all threads share.
// Readers (the Get functions, SnapshotFunctionCodes) may run on any thread and inside a signal
// handler: they take no lock and allocate nothing. A reader racing with the owner's push or pop
// may see the stack just before or just after the change, never a code that was not pushed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace drelm::common {

// kMaxFunctionCodesPerThread - codes stored per thread.
inline constexpr size_t kMaxFunctionCodesPerThread = 256;

// FunctionCodeEntry - one entry of the list as a reader sees it.
struct FunctionCodeEntry {
  uint32_t thread;    // Linux thread id
  uint16_t code;
  uint64_t sequence;  // push order: a time stamp, rising within each thread
};

// CurrentThreadId - the calling thread's Linux thread id (cached per thread).
[[nodiscard]] uint32_t CurrentThreadId() noexcept;

// PushFunctionCode - appends code to the calling thread's stack; returns code.
uint16_t PushFunctionCode(uint16_t code) noexcept;

// PopFunctionCode - removes the thread's newest entry with code (the later ones move down);
// nothing when the thread has no such entry.
void PopFunctionCode(uint16_t code) noexcept;

// GetLastFunctionCode - the code of the newest entry of thread (of the whole list for 0); 0 when
// there is none.
[[nodiscard]] uint16_t GetLastFunctionCode(uint32_t thread) noexcept;

// GetFirstFunctionCode - the code of the oldest entry of thread (of the whole list for 0); 0
// when there is none.
[[nodiscard]] uint16_t GetFirstFunctionCode(uint32_t thread) noexcept;

// GetLastListThreadId - the thread of the newest entry of the whole list; 0 when it is empty.
[[nodiscard]] uint32_t GetLastListThreadId() noexcept;

// SnapshotFunctionCodes - copies up to capacity entries of thread (all threads for 0) into out,
// oldest first in push order; returns the number copied. Safe in a signal handler.
size_t SnapshotFunctionCodes(uint32_t thread, FunctionCodeEntry* out, size_t capacity) noexcept;

// FunctionCodeGuard - pushes a code for the lifetime of a scope.
class FunctionCodeGuard {
 public:
  explicit FunctionCodeGuard(uint16_t code) noexcept : code_(PushFunctionCode(code)) {}
  ~FunctionCodeGuard() { PopFunctionCode(code_); }
  FunctionCodeGuard(const FunctionCodeGuard&) = delete;
  FunctionCodeGuard& operator=(const FunctionCodeGuard&) = delete;

 private:
  uint16_t code_;
};

}  // namespace drelm::common
