// message_files.h - the engine's copies of messages on disk: raw-content dumps (".dmc" in the
// logs folder), archives of a message's MIME stream (".eml" named after its Subject), and the
// dump of a mail the engine could not send.
//
// Every file is created exclusively under a unique name (unique_file.h): two messages with one
// subject, or two dumps in one second, never share or overwrite a file, and a folder that
// already holds name-1 .. name-99 still takes the next one. Dumps and archives never fail the
// message: a failure is logged and the caller goes on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace drelm::engine::report {

using HResult = int32_t;
inline constexpr HResult kSOk = 0;
inline constexpr HResult kEFail = static_cast<HResult>(0x80004005u);
inline constexpr HResult kEPointer = static_cast<HResult>(0x80004003u);
inline constexpr HResult kEAccessDenied = static_cast<HResult>(0x80070005u);

// SubjectFileBase - a file base name from a subject: \ / : * ? < > | become "-", control
// characters are dropped; the result is UTF-8 (callers fit it to a name with the extension).
[[nodiscard]] std::string SubjectFileBase(std::u16string_view subject);

// DumpFileBase - "%02d%02d%02d%02d%02d%02d" of a local time (years since 1900, month 1-12,
// day, hour, minute, second).
[[nodiscard]] std::string DumpFileBase(const struct tm& local);

// WriteMailDump - the dump for engine code: writes content when dumpLevel is at most
// "Message dump level"; label, when given, is logged first as text. path receives the file.
// kSOk when written or not asked for, kEFail when there was nothing to write or no file.
HResult WriteMailDump(std::string_view content, int32_t dumpLevel, const char* label,
                      std::u16string* path);

// SaveMessageStreamToFile - writes a message's MIME stream (nullopt: the message gave none) to
// "SUBJECT[-N].eml" in folder, records an archive timing and counts an archived message.
HResult SaveMessageStreamToFile(std::optional<std::string_view> stream,
                                std::u16string_view subject, std::u16string_view folder,
                                std::u16string* pathOut);

// ArchiveMessageStream - SaveMessageStreamToFile into the archive folder of LogSettings.
HResult ArchiveMessageStream(std::optional<std::string_view> stream, std::u16string_view subject);

// ReportMailSendFailure - dumps a mail the engine could not send (its header part alone when
// headersOnly) at dump level 1, reports event 0xC00004C5 with mailName, the result and the dump
// path, and logs the same at level 1; the dump's result.
HResult ReportMailSendFailure(std::string_view content, HResult result,
                              std::u16string_view mailName, bool headersOnly);

// EngineDumpMailContent - WriteMailDump of size bytes at content, for C callers (the library
// exports it as DumpMailContent). When fileNameInOut is given, *fileNameInOut receives a
// malloc'd copy of the dump's path (the caller frees it with free) or null when no file was
// written.
HResult EngineDumpMailContent(const void* content, uint32_t size, int32_t dumpLevel,
                              char16_t** fileNameInOut, const char* label);

}  // namespace drelm::engine::report
