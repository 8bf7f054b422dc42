// event_source.h - event sources: which catalogue file formats a source's events.
//
// As on Windows, a source is registered under HKEY_LOCAL_MACHINE
// "SYSTEM\CurrentControlSet\Services\EventLog\Application\SOURCE" with "EventMessageFile"
// (REG_EXPAND_SZ: the catalogue path; several paths are separated by ";") and
// "TypesSupported" (REG_DWORD 7: error, warning, information). "%NAME%" in the path is
// replaced by the environment variable NAME when it is set (Windows' expansion), so an
// installation may register "%DRELM_ROOT%/usr/lib/drelm/corvane.events".
//
// Reporting needs no registration: an event of an unknown source is stored all the same and
// read back without a text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace drelm::platform::eventlog {

// The key that holds the sources, under HKEY_LOCAL_MACHINE.
inline constexpr char16_t kEventSourcesKey[] =
    u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";

// InstallEventSource - create the source's key and write "EventMessageFile" and
// "TypesSupported"; a Win32 code (87 for an empty source name or one with a backslash).
[[nodiscard]] uint32_t InstallEventSource(std::u16string_view message_file,
                                          std::u16string_view source);
[[nodiscard]] uint32_t InstallEventSource(std::string_view message_file, std::string_view source);

// EventMessageFiles - the catalogue files registered for a source, expanded; empty when the
// source or its "EventMessageFile" is missing.
[[nodiscard]] std::vector<std::filesystem::path> EventMessageFiles(std::string_view source);

// ExpandEnvironmentText - "%NAME%" replaced by the variable's value where NAME is set; other
// text, and "%NAME%" of an unset variable, stay as they are.
[[nodiscard]] std::string ExpandEnvironmentText(std::string_view text);

}  // namespace drelm::platform::eventlog
