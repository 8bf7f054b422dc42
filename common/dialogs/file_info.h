// file_info.h - what a file list shows of a file: its time and its type.
//
// File times are Windows file times (100-nanosecond steps since 1601-01-01 UTC), the unit the
// stored data and the pages share; they are shown in the local time zone with a date pattern
// in the Windows picture notation ("yyyy-MM-dd", "dd MMM yyyy", text in single quotes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace drelm::common {

// FileTimeFromUnix - the file time of a Unix time.
[[nodiscard]] uint64_t FileTimeFromUnix(const timespec& time) noexcept;

// FileTimeText - the local date by date_pattern, a space and the local time by time_pattern
// ("HH:mm:ss" in 24 hours, "hh:mm tt" in 12); the date alone when time_pattern is empty.
// Patterns: d dd ddd dddd, M MM MMM MMMM, y yy yyyy, H HH h hh, m mm, s ss, t tt, 'text'.
[[nodiscard]] std::u16string FileTimeText(uint64_t file_time, std::u16string_view date_pattern,
                                          std::u16string_view time_pattern = u"HH:mm:ss");

// FormatFileTime - FileTimeText into buffer; its length, or 0 when buffer holds fewer than 18
// characters or the text does not fit.
size_t FormatFileTime(uint64_t file_time, char16_t* buffer, size_t size, std::u16string_view date_pattern,
                      std::u16string_view time_pattern = u"HH:mm:ss");

// FileTypeText - the type column of a file list: "File folder" for a folder, else the
// extension in upper case followed by " File" ("LOG File"), or "File" without an extension.
[[nodiscard]] std::u16string FileTypeText(std::u16string_view path, bool is_folder);

}  // namespace drelm::common
