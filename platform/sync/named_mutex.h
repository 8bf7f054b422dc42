// named_mutex.h - named mutexes shared by every process of one installation.
//
// A named mutex is a robust, recursive, process-shared pthread mutex living in a POSIX
// shared-memory object. The object is named "/drelm.<root hash>.<name>", where the root hash is
// taken from DRELM_ROOT, so installations (and tests) in different roots never share a mutex.
//
// Contract:
//   - Open() creates the object on first use, unowned; later opens (in any process) share it.
//   - Wait() returns kAcquired, kAbandoned, kTimeout or kFailed. kAbandoned means the previous
//     owner died holding the mutex: it has been made consistent again and the caller owns it,
//     exactly as after kAcquired; the caller decides whether the guarded data needs a check.
//   - The mutex is recursive: each successful Wait() needs one Release() by the same thread.
//   - The shared object outlives the process (like a lock file); RemoveNamedMutex() deletes the
//     name, for tests and uninstallation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace drelm::platform::sync {

// WaitResult - outcome of a wait for a named mutex.
enum class WaitResult : uint8_t {
  kAcquired,   // the caller owns the mutex
  kAbandoned,  // the caller owns the mutex; its previous owner died holding it
  kTimeout,    // another owner kept it for the whole wait
  kFailed,     // the mutex is not open or the wait failed (last error set)
};

// kInfiniteWait - wait without a time limit.
inline constexpr uint32_t kInfiniteWait = 0xFFFFFFFFu;

// NamedMutexObjectName - the shared-memory name of a named mutex under the current DRELM_ROOT.
[[nodiscard]] std::string NamedMutexObjectName(std::string_view name);

// RemoveNamedMutex - unlinks the shared object of a name; processes that opened it keep theirs.
bool RemoveNamedMutex(std::string_view name) noexcept;

// NamedMutex - an open handle of a named mutex; movable, not copyable.
class NamedMutex {
 public:
  NamedMutex() = default;
  ~NamedMutex();
  NamedMutex(NamedMutex&& other) noexcept;
  NamedMutex& operator=(NamedMutex&& other) noexcept;
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Open - opens (creating when needed) the mutex of a name; false with the last error set.
  [[nodiscard]] bool Open(std::string_view name);

  // Close - forgets the handle; a lock the thread still holds stays held until it is released
  // or the thread ends (then the next waiter sees it abandoned).
  void Close() noexcept;

  // IsOpen - whether Open succeeded.
  [[nodiscard]] bool IsOpen() const noexcept { return shared_ != nullptr; }

  // Wait - waits up to timeout_ms (kInfiniteWait: no limit) for ownership.
  [[nodiscard]] WaitResult Wait(uint32_t timeout_ms) noexcept;

  // Release - gives up one level of ownership; false when the caller does not own it.
  bool Release() noexcept;

  struct Shared;  // the layout in shared memory

 private:
  Shared* shared_ = nullptr;
};

// NamedMutexLock - RAII ownership: waits in the constructor, releases in the destructor when
// the wait gave ownership (acquired or abandoned).
class NamedMutexLock {
 public:
  NamedMutexLock(NamedMutex& mutex, uint32_t timeout_ms) noexcept
      : mutex_(mutex), result_(mutex.Wait(timeout_ms)) {}
  ~NamedMutexLock() {
    if (OwnsLock()) mutex_.Release();
  }
  NamedMutexLock(const NamedMutexLock&) = delete;
  NamedMutexLock& operator=(const NamedMutexLock&) = delete;

  // Result - the outcome of the wait.
  [[nodiscard]] WaitResult Result() const noexcept { return result_; }

  // OwnsLock - whether the wait gave ownership.
  [[nodiscard]] bool OwnsLock() const noexcept {
    return result_ == WaitResult::kAcquired || result_ == WaitResult::kAbandoned;
  }

 private:
  NamedMutex& mutex_;
  WaitResult result_;
};

}  // namespace drelm::platform::sync
