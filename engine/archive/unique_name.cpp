// unique_name.cpp - MakeUniqueFile and its export form.
#include "engine/archive/unique_name.h"

#include <unistd.h>

#include <chrono>
#include <string>

#include "engine/archive/export_buffer.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::engine::archive {

namespace {

using platform::text::Utf16ToUtf8;
using platform::text::Utf8ToUtf16;

// k1601To1970 - 100 ns units between 1601-01-01 and 1970-01-01.
constexpr uint64_t k1601To1970 = 116444736000000000ull;

// TimeStamp - "%dt%d" of the current time's high and low 32-bit halves.
std::string TimeStamp() {
  const auto since1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  const uint64_t units = k1601To1970 + static_cast<uint64_t>(since1970.count()) / 100;
  return platform::text::FormatString("%dt%d", static_cast<int32_t>(units >> 32),
                                      static_cast<int32_t>(units & 0xFFFFFFFFu));
}

// StaysInFolder - a name part that cannot name another folder.
bool StaysInFolder(std::string_view part) noexcept {
  return part.find('/') == std::string_view::npos && part.find('\0') == std::string_view::npos;
}

}  // namespace

std::optional<report::UniqueFile> MakeUniqueFile(std::string_view folder, std::string_view prefix,
                                                 std::string_view suffix) {
  if (folder.empty() || !StaysInFolder(prefix) || !StaysInFolder(suffix)) return std::nullopt;
  return report::CreateUniqueFile(folder, std::string(prefix) + TimeStamp(), suffix);
}

int32_t MakeUniqueFileName(const char16_t* folder, const char16_t* prefix, const char16_t* suffix,
                           char16_t* output, uint32_t size) {
  ClearBuffer(output, size);
  if (folder == nullptr || output == nullptr || size == 0) return -1;
  try {
    const auto text = [](const char16_t* wide) {
      return wide != nullptr ? Utf16ToUtf8(wide) : std::string();
    };
    auto file = MakeUniqueFile(text(folder), text(prefix), text(suffix));
    if (!file) return -1;
    const std::string path = file->path();
    const bool closed = file->Close();
    if (!closed || !CopyWhole(output, size, Utf8ToUtf16(path))) {
      ::unlink(path.c_str());
      ClearBuffer(output, size);
      return -1;
    }
    return 0;
  } catch (...) {
    ClearBuffer(output, size);
    return -1;
  }
}

}  // namespace drelm::engine::archive
