// message_files.cpp - dumps, archives and the dump of a mail that could not be sent.
#include "engine/report/message_files.h"

#include <time.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/report/engine_events.h"
#include "engine/report/engine_log.h"
#include "engine/report/log_settings.h"
#include "engine/report/report_paths.h"
#include "engine/report/statistics.h"
#include "engine/report/unique_file.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::engine::report {

namespace {

using platform::text::Utf16ToUtf8;
using platform::text::Utf8ToUtf16;

// Writes message content to uniquely named files and reports the outcome through the engine log.
// WriteMailDump is the common path for dumps: ReportMailSendFailure and the C entry point both go
// through it, and the configured dump level decides whether a file appears at all. Archiving takes
// a separate path through SaveMessageStreamToFile, which also feeds the statistics. Failures come
// back as result codes, and a path is handed out only after its file was written and closed.
constexpr uint32_t kEventSendFailed = 0xC00004C5u;
constexpr char kSupportAddress[] = "support@drelm.example";

// HeaderPart - the text up to and including the blank line that ends the headers.
std::string_view HeaderPart(std::string_view content) {
  // "A: 1\n\nbody" gives "A: 1\n\n". Content without a blank line is returned whole, so a
  // headers-only dump then holds everything.
  for (std::string_view end : {"\r\n\r\n", "\n\n"}) {
    const size_t at = content.find(end);
    if (at != std::string_view::npos) return content.substr(0, at + end.size());
  }
  return content;
}

}  // namespace

std::string SubjectFileBase(std::u16string_view subject) {
  std::u16string clean;
  clean.reserve(subject.size());
  for (char16_t c : subject) {
    // Drops the C0 controls, DEL and the C1 range. Other units pass unchanged, surrogate pairs
    // included, so "Re: a/b" becomes "Re- a-b".
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) continue;
    switch (c) {
      case u'\\': case u'/': case u':': case u'*': case u'?': case u'<': case u'>': case u'|':
        clean += u'-';
        break;
      default:
        clean += c;
    }
  }
  return Utf16ToUtf8(clean);
}

std::string DumpFileBase(const struct tm& local) {
  // The year is not cut to two digits: 5 March 2024, 14:07:09 has tm_year 124 and gives
  // "1240305140709".
  return platform::text::FormatString("%02d%02d%02d%02d%02d%02d", local.tm_year, local.tm_mon + 1,
                                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

HResult WriteMailDump(std::string_view content, int32_t dumpLevel, const char* label,
                      std::u16string* path) {
  const time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  const auto settings = CurrentLogSettings();
  // With a configured level of 0, a level 1 dump ends here with kSOk and no file. Success
  // therefore doesn't prove that a file exists; callers that need to know must check whether path
  // was filled.
  if (dumpLevel > settings->messageDumpLevel) return kSOk;
  // The label is text, never a format: a caller's "%" stays a percent sign.
  if (label != nullptr) LogLine(2, "%s", label);
  // Checked after the level, so empty content is not logged as a failure while dumps of this level
  // are off.
  if (content.empty()) {
    LogLine(2, "Failed to write due to empty mail content (%ld)", static_cast<long>(content.size()));
    return kEFail;
  }
  const std::string folder = Utf16ToUtf8(settings->logsFolder);
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  auto file = CreateUniqueFile(folder, DumpFileBase(local), ".dmc");
  if (!file) {
    LogLine(2, "Failed to create the mail content file");
    return kEFail;
  }
  const bool written = file->WriteAll(content);
  const std::u16string written_path = Utf8ToUtf16(file->path());
  // Close comes first in the condition so that it runs even after a failed write. Data counts as
  // saved only when both succeed.
  if (!file->Close() || !written) {
    LogLine(2, "Failed to create the mail content file");
    return kEFail;
  }
  LogLine(0, "Saved the mail content data to: %ls", written_path.c_str());
  if (path != nullptr) *path = written_path;
  return kSOk;
}

HResult SaveMessageStreamToFile(std::optional<std::string_view> stream,
                                std::u16string_view subject, std::u16string_view folder,
                                std::u16string* pathOut) {
  if (folder.empty()) {
    LogLine(2, "Save mail path is empty");
    return kEPointer;
  }
  // Only a missing stream is refused. A stream that is present but empty still produces a file of
  // zero length.
  if (!stream) {
    LogLine(3, "Can not save message (stream is empty)");
    return kEFail;
  }
  const uint32_t start = GetTickCount32();
  // Until the file exists, target holds just the folder, so the failure lines below have a
  // location to name.
  std::u16string target = JoinPath(folder, u"");
  try {
    auto file = CreateUniqueFile(Utf16ToUtf8(folder), SubjectFileBase(subject), ".eml");
    if (!file) {
      // Saved before any other call can overwrite errno. The log shows it in HRESULT form, for
      // example error 13 as 8007000D, while the caller gets kEAccessDenied whatever the cause.
      const int error = errno;
      LogLine(2, "Failed to write the e-mail to the file '%ls' (%X)", target.c_str(),
              static_cast<unsigned>(0x80070000u | (error & 0xFFFF)));
      return kEAccessDenied;
    }
    target = Utf8ToUtf16(file->path());
    const bool written = file->WriteAll(*stream);
    if (!file->Close() || !written) {
      LogLine(2, "Failed to write the e-mail to the file '%ls' (%X)", target.c_str(),
              static_cast<unsigned>(kEAccessDenied));
      return kEAccessDenied;
    }
  } catch (...) {
    LogLine(2, "Failed to write the e-mail to the file '%ls' (%X)", target.c_str(),
            static_cast<unsigned>(kEAccessDenied));
    return kEAccessDenied;
  }
  if (pathOut != nullptr) *pathOut = target;
  LogLine(3, "Saved the message to: %ls", target.c_str());
  // Reached only after a complete save, so failed attempts add neither a timing nor an archived
  // message.
  UpdateStatistics(kTimingArchive, start);
  BumpStatistic(StatCounter::kArchivedMessages);
  return kSOk;
}

HResult ArchiveMessageStream(std::optional<std::string_view> stream, std::u16string_view subject) {
  const auto settings = CurrentLogSettings();
  return SaveMessageStreamToFile(stream, subject, settings->archiveFolder, nullptr);
}

HResult ReportMailSendFailure(std::string_view content, HResult result,
                              std::u16string_view mailName, bool headersOnly) {
  std::u16string dumpPath;
  // dumpPath stays empty when the level is off or the dump fails; the event and the log lines are
  // issued either way. The returned value is the result of the dump, not the send error passed in.
  const HResult dumped =
      WriteMailDump(headersOnly ? HeaderPart(content) : content, 1, nullptr, &dumpPath);
  const std::u16string name(mailName);
  (void)ReportEventLogEntry(kEngineEventSource, kEventTypeError, kEventSendFailed,
                            {name, platform::text::FormatString(u"%X", static_cast<unsigned>(result)),
                             dumpPath});
  LogLine(1, "Failed to send the %ls message (%X).", name.c_str(), static_cast<unsigned>(result));
  LogLine(1, "Please send the file '%ls' to %s.", dumpPath.c_str(), kSupportAddress);
  return dumped;
}

HResult EngineDumpMailContent(const void* content, uint32_t size, int32_t dumpLevel,
                              char16_t** fileNameInOut, const char* label) {
  // Exceptions are turned into kEFail here so that none crosses into a C caller.
  try {
    std::u16string path;
    // Null content becomes an empty view whatever size says, and so takes the empty-content path
    // of WriteMailDump.
    const std::string_view bytes =
        content != nullptr ? std::string_view(static_cast<const char*>(content), size)
                           : std::string_view();
    const HResult result = WriteMailDump(bytes, dumpLevel, label, &path);
    if (fileNameInOut != nullptr && !path.empty()) {
      // The extra unit is for the terminating zero: a path of 10 units needs 22 bytes. A failed
      // allocation does not change the result, since the dump itself is already on disk.
      auto* copy = static_cast<char16_t*>(std::malloc((path.size() + 1) * sizeof(char16_t)));
      if (copy != nullptr) {
        std::memcpy(copy, path.c_str(), (path.size() + 1) * sizeof(char16_t));
        *fileNameInOut = copy;
      }
    }
    return result;
  } catch (...) {
    return kEFail;
  }
}

}  // namespace drelm::engine::report
