// message_archive.cpp - FindTnefPart, SaveMessageToFile and the archive entry points.
#include "engine/archive/message_archive.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "common/strings/strings.h"
#include "engine/archive/export_buffer.h"
#include "engine/archive/tnef_rebuild.h"
#include "engine/message/header_lines.h"
#include "engine/report/engine_log.h"
#include "engine/report/log_settings.h"
#include "engine/report/message_files.h"
#include "engine/report/report_paths.h"
#include "engine/report/statistics.h"
#include "engine/report/unique_file.h"
#include "platform/text/format.h"
#include "platform/text/last_error.h"
#include "platform/text/utf.h"

namespace drelm::engine::archive {

namespace {

using platform::text::AnsiToWide;
using platform::text::HResultFromWin32;
using platform::text::Utf16ToUtf8;
using platform::text::Utf8ToUtf16;
using platform::text::Win32FromErrno;
using report::LogLine;

constexpr HResult kEHandle = static_cast<HResult>(0x80070006u);
constexpr char kExtension[] = ".eml";

// HeaderBlock - the message's header lines, up to the blank line that ends them.
std::string_view HeaderBlock(std::string_view content) noexcept {
  return content.substr(0, message::FindHeaderEnd(content));
}

// LocalTimeBase - "%04d%02d%02d%02d%02d%02d" of the local time now.
std::string LocalTimeBase() {
  const time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  return platform::text::FormatString("%04d%02d%02d%02d%02d%02d", local.tm_year + 1900,
                                      local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                      local.tm_min, local.tm_sec);
}

// WriteError - the HRESULT of a failed write or close (errno, or a write fault without one).
HResult WriteError(int error) noexcept {
  const uint32_t code = error != 0 ? Win32FromErrno(error) : platform::text::kErrorWriteFault;
  return HResultFromWin32(static_cast<int32_t>(code));
}

}  // namespace

const TnefRebuild& DefaultTnefRebuild() noexcept {
  static const TnefRebuild rebuild = RebuildTnefMessageAsMime;
  return rebuild;
}

bool FindTnefPart(const MailDetails& details) {
  if (details.content.empty()) {
    LogLine(1, "Message content is invalid for %s", "TNEF attachment");
    return false;
  }
  const std::optional<std::string> type =
      message::GetHeaderValue(HeaderBlock(details.content), "Content-Type:");
  return type && common::StrFindNoCase(type->c_str(), "application/ms-tnef") != nullptr;
}

std::string ArchiveFileBase(std::string_view content) {
  const std::optional<std::string> subject =
      message::GetHeaderValue(HeaderBlock(content), "Subject:");
  if (subject) {
    std::u16string wide = AnsiToWide(*subject);
    if (wide.size() > kMaxSubjectChars) {
      size_t keep = kMaxSubjectChars;
      if (wide[keep - 1] >= 0xD800 && wide[keep - 1] <= 0xDBFF) --keep;  // whole pairs only
      wide.resize(keep);
    }
    std::string base = report::SubjectFileBase(wide);
    if (!base.empty()) return base;
  }
  return LocalTimeBase();
}

HResult SaveMessageToFile(const MailDetails& details, std::u16string_view folder,
                          char16_t* nameOut, uint32_t nameSize, const TnefRebuild& rebuild) {
  ClearBuffer(nameOut, nameSize);
  if (details.content.empty()) {
    LogLine(1, "Message content is invalid for %s", "message logging");
    return platform::text::kEFail;
  }
  if (folder.empty()) {
    LogLine(2, "Save mail path is empty");
    return platform::text::kEPointer;
  }
  const uint32_t start = report::GetTickCount32();
  const std::string base = ArchiveFileBase(details.content);
  auto file = report::CreateUniqueFile(Utf16ToUtf8(folder), base, kExtension);
  if (!file) {
    const int error = errno;
    const std::u16string path = report::JoinPath(folder, Utf8ToUtf16(base + kExtension));
    LogLine(2, "Failed to create the message file '%ls' (%d)", path.c_str(),
            static_cast<int>(Win32FromErrno(error)));
    return kEHandle;
  }
  const std::u16string path = Utf8ToUtf16(file->path());

  std::optional<std::string> rebuilt;
  if (rebuild && FindTnefPart(details)) {
    rebuilt = rebuild(details);
    if (rebuilt && rebuilt->empty()) rebuilt.reset();
  }
  errno = 0;
  bool written = file->WriteAll(rebuilt ? std::string_view(*rebuilt) : details.content);
  int error = errno;
  if (!file->Close() && written) {
    written = false;
    error = errno;
  }
  if (!written) {
    // A part of a message is no archive of it: the file goes, the failure is reported.
    ::unlink(file->path().c_str());
    const int code = static_cast<int>(error != 0 ? Win32FromErrno(error)
                                                 : platform::text::kErrorWriteFault);
    if (rebuilt)
      LogLine(2, "Failed to write the MIME message file '%ls' (%d)", path.c_str(), code);
    else
      LogLine(2, "Failed to write the message file '%ls' (%d)", path.c_str(), code);
    return WriteError(error);
  }
  if (nameOut != nullptr && nameSize > 0 && !CopyWhole(nameOut, nameSize, path))
    LogLine(2, "The archive name '%ls' does not fit its buffer (%u)", path.c_str(), nameSize);
  LogLine(3, "Saved the message to: %ls", path.c_str());
  report::UpdateStatistics(report::kTimingArchive, start);
  report::BumpStatistic(report::StatCounter::kArchivedMessages);
  return platform::text::kSOk;
}

HResult ArchiveMessageContent(const MailDetails& details, const TnefRebuild& rebuild) {
  const auto settings = report::CurrentLogSettings();
  return SaveMessageToFile(details, settings->archiveFolder, nullptr, 0, rebuild);
}

int32_t ArchiveMessage(const void* content, uint32_t size, int32_t mode) {
  const auto settings = report::CurrentLogSettings();
  if (mode != kArchiveRawMessage || settings->archiveMail != kArchiveRawMessage) return 1;
  try {
    MailDetails details;
    if (content != nullptr) details.content = std::string_view(static_cast<const char*>(content), size);
    return SaveMessageToFile(details, settings->archiveFolder, nullptr, 0);
  } catch (...) {
    LogLine(1, "Failed to archive the message");
    return platform::text::kEFail;
  }
}

}  // namespace drelm::engine::archive
