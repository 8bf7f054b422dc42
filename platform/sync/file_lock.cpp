// file_lock.cpp - flock on a lock file.
#include "platform/sync/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace drelm::platform::sync {

std::optional<FileLock> FileLock::TryExclusive(const std::string& path, bool* held, std::string* holder) {
  *held = false;
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *holder = std::strerror(errno);
    return std::nullopt;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *held = true;
    char text[32] = {};
    ssize_t n = pread(fd, text, sizeof text - 1, 0);
    *holder = n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
    while (!holder->empty() && (holder->back() == '\n' || holder->back() == '\0')) holder->pop_back();
    close(fd);
    return std::nullopt;
  }
  const std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) == 0) (void)!pwrite(fd, pid.data(), pid.size(), 0);
  return FileLock(fd);
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace drelm::platform::sync
