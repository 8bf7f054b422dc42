// document_files.cpp - reading and writing the editor's files.
#include "editor/core/document_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "editor/core/editor_strings.h"
#include "platform/text/utf.h"

namespace drelm::editor {
namespace {

// ErrorOf - the cause of an errno.
FileError ErrorOf(int error_number) {
  FileError error;
  error.error_number = error_number;
  switch (error_number) {
    case ENOENT:
    case ENOTDIR:
      error.cause = FileErrorCause::kNotFound;
      break;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
      error.cause = FileErrorCause::kAccessDenied;
      break;
    case ENOSPC:
    case EDQUOT:
      error.cause = FileErrorCause::kDiskFull;
      break;
    case EFBIG:
      error.cause = FileErrorCause::kTooLarge;
      break;
    default:
      error.cause = FileErrorCause::kOther;
  }
  return error;
}

// Unit - the 16-bit unit at byte i in the byte order given.
uint16_t Unit(std::string_view bytes, size_t i, bool big_endian) {
  const auto first = static_cast<unsigned char>(bytes[i]);
  const auto second = static_cast<unsigned char>(bytes[i + 1]);
  return static_cast<uint16_t>(big_endian ? (first << 8) | second : first | (second << 8));
}

enum class Utf16Order { kNone, kLittle, kBig };

// HasMark - the byte-order mark of the order at the start.
bool HasMark(std::string_view bytes, Utf16Order order) {
  if (bytes.size() < 2) return false;
  const auto first = static_cast<unsigned char>(bytes[0]);
  const auto second = static_cast<unsigned char>(bytes[1]);
  return order == Utf16Order::kLittle ? first == 0xFF && second == 0xFE : first == 0xFE && second == 0xFF;
}

// LooksLikeUtf16In - the statistics of the text test for one byte order: no zero unit, and
// every unit below U+0100, or 16-bit line breaks, blanks or tabs with at least half of the
// units' high bytes zero.
bool LooksLikeUtf16In(std::string_view bytes, bool big_endian) {
  if (bytes.size() < 2 || bytes.size() % 2 != 0) return false;
  bool ascii16 = true;
  bool controls = false;
  size_t zero_high = 0;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    const uint16_t unit = Unit(bytes, i, big_endian);
    if (unit == 0) return false;
    if (unit > 0xFF) ascii16 = false;
    if (unit == u'\r' || unit == u'\n' || unit == u' ' || unit == u'\t') controls = true;
    if (unit <= 0xFF) ++zero_high;
  }
  if (ascii16) return true;
  return controls && zero_high * 2 >= bytes.size() / 2;
}

// DetectUtf16 - the byte order of 16-bit text, or kNone for 8-bit text. Marks decide first;
// without one, little-endian is tried before big-endian.
Utf16Order DetectUtf16(std::string_view bytes) {
  if (HasMark(bytes, Utf16Order::kLittle)) return Utf16Order::kLittle;
  if (HasMark(bytes, Utf16Order::kBig)) return Utf16Order::kBig;
  if (LooksLikeUtf16In(bytes, false)) return Utf16Order::kLittle;
  if (LooksLikeUtf16In(bytes, true)) return Utf16Order::kBig;
  return Utf16Order::kNone;
}

// FdCloser - closes a descriptor on every path out.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// LooksLikeUtf16 - see the header.
bool LooksLikeUtf16(std::string_view bytes) noexcept { return DetectUtf16(bytes) != Utf16Order::kNone; }

// DecodeTextFile - UTF-16 of either order without its mark, or 8-bit text with a UTF-8 mark
// honoured.
std::u16string DecodeTextFile(std::string_view bytes) {
  const Utf16Order order = DetectUtf16(bytes);
  if (order != Utf16Order::kNone) {
    const bool big_endian = order == Utf16Order::kBig;
    const size_t start = HasMark(bytes, order) ? 2 : 0;
    std::u16string text;
    text.reserve((bytes.size() - start) / 2);
    for (size_t i = start; i + 1 < bytes.size(); i += 2)
      text.push_back(static_cast<char16_t>(Unit(bytes, i, big_endian)));
    return text;
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
    return platform::text::Utf8ToUtf16(bytes.substr(3));
  return platform::text::AnsiToWide(bytes);
}

// ReadTextFile - the whole file in one read loop, bounded by kMaxTextFileBytes.
std::variant<std::u16string, FileError> ReadTextFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrorOf(errno);
  FdCloser closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return ErrorOf(errno);
  if (S_ISDIR(st.st_mode)) return ErrorOf(EISDIR);
  if (st.st_size > static_cast<off_t>(kMaxTextFileBytes)) return ErrorOf(EFBIG);
  std::string bytes;
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return ErrorOf(errno);
    }
    if (got == 0) break;
    bytes.append(chunk, static_cast<size_t>(got));
    if (bytes.size() > kMaxTextFileBytes) return ErrorOf(EFBIG);
  }
  return DecodeTextFile(bytes);
}

// OpenFileForWriting - the file is created with the user's usual permissions.
std::variant<int, FileError> OpenFileForWriting(const std::string& path) {
  if (path.empty()) return ErrorOf(ENOENT);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return ErrorOf(errno);
  return fd;
}

// WriteFileBytes - writes everything and closes fd; on failure the file is removed.
bool WriteFileBytes(int fd, const std::string& path, std::string_view bytes) {
  bool ok = true;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) ok = false;
    else done += static_cast<size_t>(put);
  }
  if (::close(fd) != 0) ok = false;
  if (!ok) ::unlink(path.c_str());
  return ok;
}

// FileTitle - the part after the last folder separator.
std::u16string FileTitle(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return platform::text::Utf8ToUtf16(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// FileErrorMessage - the texts by cause.
std::u16string FileErrorMessage(const FileError& error, std::string_view path, bool reading,
                                uint32_t default_id) {
  const std::u16string title = FileTitle(path);
  switch (error.cause) {
    case FileErrorCause::kNotFound:
      return EditorMessage(kIdsFileNotFound, title);
    case FileErrorCause::kAccessDenied:
      return EditorMessage(reading ? kIdsSharingViolationRead : kIdsSharingViolationWrite, title);
    case FileErrorCause::kDiskFull:
      return EditorMessage(kIdsDiskFull, title);
    case FileErrorCause::kTooLarge:
    case FileErrorCause::kOther:
      break;
  }
  return EditorMessage(default_id, title);
}

}  // namespace drelm::editor
