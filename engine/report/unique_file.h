// unique_file.h - files the engine writes for one message (dumps, archives, spooled mails):
// a base name made unique with "-N", created exclusively.
//
// A name is taken by creating it with O_CREAT|O_EXCL, so two threads or processes that pick a
// name at the same moment never write one file and never overwrite an older one. The first
// tries are base, base-1 .. base-99; after those a random suffix is used, so a folder full of
// equal names still takes the next file. Names never exceed 255 bytes: the base is cut on a
// UTF-8 character boundary to leave room for the suffix and the extension.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace drelm::engine::report {

// kMaxFileNameBytes - the longest name of one path component.
inline constexpr size_t kMaxFileNameBytes = 255;

// UniqueFile - an open, new, empty file (mode 0600) and its path. Owns the descriptor.
class UniqueFile {
 public:
  UniqueFile(int fd, std::string path) noexcept : fd_(fd), path_(std::move(path)) {}
  UniqueFile(UniqueFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    other.fd_ = -1;
  }
  UniqueFile& operator=(UniqueFile&&) = delete;
  ~UniqueFile();

  [[nodiscard]] int fd() const noexcept { return fd_; }
  [[nodiscard]] const std::string& path() const noexcept { return path_; }
  // WriteAll - writes every byte; false on a write error.
  [[nodiscard]] bool WriteAll(std::string_view bytes) const noexcept;
  // Close - closes the file; false when the close reported an error (data may be lost).
  [[nodiscard]] bool Close() noexcept;

 private:
  int fd_;
  std::string path_;
};

// CreateUniqueFile - creates "folder/base[-N]ext" as described above. nullopt with errno set
// when the folder does not take a new file (a reason other than the name being taken).
[[nodiscard]] std::optional<UniqueFile> CreateUniqueFile(std::string_view folder,
                                                         std::string_view base,
                                                         std::string_view extension);

// FitFileName - base cut on a character boundary so that base + reserve bytes fit a name.
[[nodiscard]] std::string_view FitFileName(std::string_view base, size_t reserve) noexcept;

}  // namespace drelm::engine::report
