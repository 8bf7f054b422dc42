// document_files.h - HTML and text files that the editor opens and saves.
//
// Reading takes a whole file and decides its encoding the way the editor always has: UTF-16
// of either byte order when the bytes look like it (a byte-order mark, or 16-bit text by its
// zero bytes and line breaks), else 8-bit text in the ANSI code page (UTF-8 here; bytes that are not UTF-8 read as
// windows-1252), with a UTF-8 byte-order mark dropped. Writing replaces the file with exactly
// the bytes given; a write that fails part-way removes what it wrote, so a half file is never
// left behind.
//
// Failures come back as a cause that FileErrorMessage turns into the standard texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace drelm::editor {

// FileErrorCause - why a file operation failed.
enum class FileErrorCause { kNotFound, kAccessDenied, kDiskFull, kTooLarge, kOther };

// FileError - a failure and the errno behind it (0 when there was none).
struct FileError {
  FileErrorCause cause = FileErrorCause::kOther;
  int error_number = 0;
};

// kMaxTextFileBytes - the largest file the editor opens; a disclaimer is a few kilobytes.
inline constexpr size_t kMaxTextFileBytes = 16u << 20;

// LooksLikeUtf16 - the text test: a byte-order mark of either order, or an even length whose
// 16-bit units (little-endian tried first) are all below U+0100 and not zero, or that hold
// 16-bit line breaks, blanks or tabs while at least half of the units are below U+0100.
[[nodiscard]] bool LooksLikeUtf16(std::string_view bytes) noexcept;

// DecodeTextFile - the characters of a file's bytes by the rules above.
[[nodiscard]] std::u16string DecodeTextFile(std::string_view bytes);

// ReadTextFile - the decoded text of path, or why it could not be read.
[[nodiscard]] std::variant<std::u16string, FileError> ReadTextFile(const std::string& path);

// OpenFileForWriting / WriteFileBytes - create or truncate path (the first step of a file
// save), then write bytes to it; a failed write removes the file.
[[nodiscard]] std::variant<int, FileError> OpenFileForWriting(const std::string& path);
[[nodiscard]] bool WriteFileBytes(int fd, const std::string& path, std::string_view bytes);

// FileTitle - the file name of a path as shown in messages.
[[nodiscard]] std::u16string FileTitle(std::string_view path);

// FileErrorMessage - the standard report of a file error, %1 being the file title; the caller's
// default message for causes without a text of their own. reading picks between the read and
// the write texts of an access failure.
[[nodiscard]] std::u16string FileErrorMessage(const FileError& error, std::string_view path,
                                              bool reading, uint32_t default_id);

}  // namespace drelm::editor
