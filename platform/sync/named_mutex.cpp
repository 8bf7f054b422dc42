// named_mutex.cpp - robust, recursive, process-shared pthread mutexes in POSIX shared memory.
//
// The creator of the shared object initialises the mutex and then publishes a ready flag;
// a process that finds the object already there waits (bounded) for that flag, so no process
// ever locks a half-initialised mutex.
//
// Mappings are never unmapped: the kernel marks a robust mutex abandoned by walking the dying
// thread's robust list, which it can only do while the mutex is still mapped. A handle that was
// closed while its thread held the lock would otherwise leave the lock held forever. Each
// process therefore maps an object once (keyed by device and inode, so a removed and recreated
// name gets a fresh mapping) and every handle of it shares that mapping.
#include "platform/sync/named_mutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/text/last_error.h"

namespace drelm::platform::sync {

namespace text = drelm::platform::text;

struct NamedMutex::Shared {
  std::atomic<uint32_t> ready;
  pthread_mutex_t mutex;
};

namespace {

constexpr uint32_t kReadyMagic = 0x4D545831u;  // "MTX1"
constexpr auto kInitWait = std::chrono::seconds(2);
constexpr size_t kMaxNamePart = 180;

// Fnv1a64 - a stable 64-bit hash of a text.
uint64_t Fnv1a64(std::string_view data) noexcept {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : data) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// HexOf - sixteen lower-case hex digits of a value.
std::string HexOf(uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<size_t>(i)] = kDigits[value & 0xF];
    value >>= 4;
  }
  return out;
}

// EncodeNamePart - the name with every byte outside [A-Za-z0-9._-] written as "%XX"; long
// names are replaced by their hash so the object name stays within NAME_MAX.
std::string EncodeNamePart(std::string_view name) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 0xF]);
    }
  }
  if (out.size() > kMaxNamePart) out = "h" + HexOf(Fnv1a64(name));
  return out;
}

// InitialiseMutex - robust, recursive, process-shared attributes; 0 or an errno value.
int InitialiseMutex(pthread_mutex_t* mutex) noexcept {
  pthread_mutexattr_t attr;
  int rc = pthread_mutexattr_init(&attr);
  if (rc != 0) return rc;
  rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  if (rc == 0) rc = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  if (rc == 0) rc = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  if (rc == 0) rc = pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  return rc;
}

// MappedObjects - the process-wide table of mapped objects, by (device, inode).
struct MappedObjects {
  std::mutex lock;
  std::map<std::pair<dev_t, ino_t>, NamedMutex::Shared*> by_file;
};

MappedObjects& Mapped() {
  static MappedObjects table;
  return table;
}

// UniqueFd - closes a descriptor on scope exit.
struct UniqueFd {
  int fd = -1;
  ~UniqueFd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string NamedMutexObjectName(std::string_view name) {
  const char* root = std::getenv("DRELM_ROOT");
  return "/drelm." + HexOf(Fnv1a64(root != nullptr ? root : "")).substr(0, 12) + "." +
         EncodeNamePart(name);
}

bool RemoveNamedMutex(std::string_view name) noexcept {
  try {
    return ::shm_unlink(NamedMutexObjectName(name).c_str()) == 0;
  } catch (...) {
    return false;
  }
}

NamedMutex::~NamedMutex() { Close(); }

NamedMutex::NamedMutex(NamedMutex&& other) noexcept : shared_(other.shared_) {
  other.shared_ = nullptr;
}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    Close();
    shared_ = other.shared_;
    other.shared_ = nullptr;
  }
  return *this;
}

bool NamedMutex::Open(std::string_view name) {
  Close();
  const std::string object = NamedMutexObjectName(name);
  UniqueFd fd;
  bool creator = true;
  fd.fd = ::shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
  if (fd.fd < 0 && errno == EEXIST) {
    creator = false;
    fd.fd = ::shm_open(object.c_str(), O_RDWR | O_CLOEXEC, 0);
  }
  if (fd.fd < 0) {
    text::SetLastErrorFromErrno(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) {
    text::SetLastErrorFromErrno(errno);
    return false;
  }
  MappedObjects& mapped = Mapped();
  std::lock_guard<std::mutex> guard(mapped.lock);
  const auto key = std::make_pair(st.st_dev, st.st_ino);
  if (auto it = mapped.by_file.find(key); it != mapped.by_file.end()) {
    shared_ = it->second;
    return true;
  }
  const auto deadline = std::chrono::steady_clock::now() + kInitWait;
  if (creator) {
    ::fchmod(fd.fd, 0660);  // the umask must not keep the group out
    if (::ftruncate(fd.fd, sizeof(Shared)) != 0) {
      const int err = errno;
      ::shm_unlink(object.c_str());
      text::SetLastErrorFromErrno(err);
      return false;
    }
  } else {
    // The creator sizes the object right after creating it; wait for that, bounded.
    while (::fstat(fd.fd, &st) == 0 && static_cast<size_t>(st.st_size) < sizeof(Shared)) {
      if (std::chrono::steady_clock::now() > deadline) {
        text::SetLastError(text::kErrorTimeout);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void* map = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd.fd, 0);
  if (map == MAP_FAILED) {
    text::SetLastErrorFromErrno(errno);
    return false;
  }
  auto* shared = static_cast<Shared*>(map);
  if (creator) {
    const int rc = InitialiseMutex(&shared->mutex);
    if (rc != 0) {
      ::munmap(map, sizeof(Shared));
      ::shm_unlink(object.c_str());
      text::SetLastErrorFromErrno(rc);
      return false;
    }
    shared->ready.store(kReadyMagic, std::memory_order_release);
  } else {
    while (shared->ready.load(std::memory_order_acquire) != kReadyMagic) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::munmap(map, sizeof(Shared));
        text::SetLastError(text::kErrorTimeout);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  mapped.by_file.emplace(key, shared);
  shared_ = shared;
  return true;
}

void NamedMutex::Close() noexcept { shared_ = nullptr; }

WaitResult NamedMutex::Wait(uint32_t timeout_ms) noexcept {
  if (shared_ == nullptr) {
    text::SetLastError(text::kErrorInvalidHandle);
    return WaitResult::kFailed;
  }
  int rc;
  if (timeout_ms == kInfiniteWait) {
    rc = pthread_mutex_lock(&shared_->mutex);
  } else if (timeout_ms == 0) {
    rc = pthread_mutex_trylock(&shared_->mutex);
    if (rc == EBUSY) rc = ETIMEDOUT;
  } else {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(timeout_ms / 1000);
    deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    rc = pthread_mutex_clocklock(&shared_->mutex, CLOCK_MONOTONIC, &deadline);
  }
  switch (rc) {
    case 0:
      return WaitResult::kAcquired;
    case EOWNERDEAD:
      // The owner died inside its critical section: mark the mutex usable again and hand it
      // to this caller, telling it so.
      if (pthread_mutex_consistent(&shared_->mutex) != 0) {
        pthread_mutex_unlock(&shared_->mutex);
        text::SetLastError(text::kErrorInvalidHandle);
        return WaitResult::kFailed;
      }
      return WaitResult::kAbandoned;
    case ETIMEDOUT:
      text::SetLastError(text::kErrorTimeout);
      return WaitResult::kTimeout;
    default:
      text::SetLastErrorFromErrno(rc);
      return WaitResult::kFailed;
  }
}

bool NamedMutex::Release() noexcept {
  if (shared_ == nullptr) return false;
  const int rc = pthread_mutex_unlock(&shared_->mutex);
  if (rc != 0) {
    text::SetLastErrorFromErrno(rc);
    return false;
  }
  return true;
}

}  // namespace drelm::platform::sync
