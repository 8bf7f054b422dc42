// file_lock.h - one holder at a time of a lock file, across processes.
//
// A process that must be the only one of its kind on a store (the console on its working copy)
// takes the store's lock file with an exclusive, non-blocking flock. The lock is the open file:
// it ends when the holder closes it or exits, crash included, so a stale lock cannot remain.
// The holder writes its process id into the file, so a second process can say who holds it.
#pragma once

#include <optional>
#include <string>

namespace drelm::platform::sync {

class FileLock {
 public:
  // TryExclusive - the lock of path (created 0600, with its folders, as needed); nothing when
  // another process holds it (*held true, *holder its process id as text when known) or the
  // file cannot be opened (*held false, *holder the reason).
  [[nodiscard]] static std::optional<FileLock> TryExclusive(const std::string& path, bool* held, std::string* holder);

  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) noexcept : fd_(fd) {}
  int fd_;
};

}  // namespace drelm::platform::sync
