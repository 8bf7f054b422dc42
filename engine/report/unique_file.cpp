// unique_file.cpp - exclusive creation of "base[-N].ext" names.
#include "engine/report/unique_file.h"

#include "engine/report/report_paths.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace drelm::engine::report {

namespace {

constexpr int kNumberedTries = 100;   // base, base-1 .. base-99
constexpr int kRandomTries = 64;      // then random suffixes
constexpr size_t kRandomSuffixBytes = 17;  // "-" and 16 hex digits

// RandomSuffix - "-" and 16 hex digits.
std::string RandomSuffix() {
  uint64_t value = 0;
  if (::getrandom(&value, sizeof value, 0) != sizeof value) {
    static std::atomic<uint64_t> counter{0};  // only when the kernel gives no randomness
    value = (static_cast<uint64_t>(::getpid()) << 32) ^ ++counter;
  }
  char text[kRandomSuffixBytes + 1];
  std::snprintf(text, sizeof text, "-%016llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

UniqueFile::~UniqueFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool UniqueFile::WriteAll(std::string_view bytes) const noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool UniqueFile::Close() noexcept {
  const int fd = fd_;
  fd_ = -1;
  return fd < 0 || ::close(fd) == 0;
}

std::string_view FitFileName(std::string_view base, size_t reserve) noexcept {
  if (reserve >= kMaxFileNameBytes) return {};
  return Utf8Prefix(base, kMaxFileNameBytes - reserve);
}

std::optional<UniqueFile> CreateUniqueFile(std::string_view folder, std::string_view base,
                                           std::string_view extension) {
  std::string prefix(folder);
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  for (int n = 0; n < kNumberedTries + kRandomTries; ++n) {
    std::string suffix;
    if (n >= kNumberedTries) {
      suffix = RandomSuffix();
    } else if (n > 0) {
      suffix = "-" + std::to_string(n);
    }
    std::string path = prefix;
    path += FitFileName(base, suffix.size() + extension.size());
    path += suffix;
    path += extension;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return UniqueFile(fd, std::move(path));
    if (errno != EEXIST) return std::nullopt;
  }
  errno = EEXIST;
  return std::nullopt;
}

}  // namespace drelm::engine::report
