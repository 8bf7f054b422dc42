// log_settings.h - LogSettings, the engine's record of logging, event-filter, error-procedure,
// archive, dump and monitor settings, and its load.
//
// The record is immutable once published: LoadLogSettings builds a new one from the live key
// and swaps it in whole, so a message thread that took CurrentLogSettings() reads one
// consistent record however many loads run meanwhile. Readers that want one field may call
// CurrentLogSettings() each time; the swap costs them a reference count, never a torn value.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/registry/registry.h"

namespace drelm::engine::report {

// LogSettings - the fields below, with their defaults (a record that was never loaded has
// these values, and the "local" mail domain).
struct LogSettings {
  int32_t logLevel = 2;             // product "Log level", at most 3
  std::u16string logsFolder;        // "Logs folder", else the system log folder
  std::u16string adminEmail;        // "Admin e-mail"
  std::u16string sendCopyEmail;     // "Send copy e-mail"
  std::u16string mailDomain = u"local";  // the computer's DNS domain, empty when unknown
  int32_t logErrors = 0;            // 0 reports error events, anything else silences them
  int32_t logWarnings = 0;
  int32_t logMessages = 1;
  int32_t errorProcedure = 6;
  int32_t reportExceptions = 3;
  int32_t sendCopy = 4;
  std::u16string debugFolder;       // product "Debug dir": read and kept
  std::u16string archiveFolder;     // "Archive folder", else "Mail archive" in the installation
  int32_t archiveMail = 4;
  int32_t logMailProcessed = 4;     // 3 whenever the log level is 3
  uint32_t logSmtpFields = 0;       // bit mask
  int32_t monitorTimeout = 300000;  // ms
  std::u16string temporaryFolder;   // the system temporary folder (else the logs folder), with "/"
  int32_t messageDumpLevel = 1;     // at least 2 whenever the log level is 3
  std::string monitorText;          // "Monitor log", 8-bit, at most 255 bytes

  // ShortDateFormat - the user's "sShortDate" (HKCU "Control Panel\International", default
  // kDefaultShortDate) as a strftime pattern (ConvertShortDateFormat). Read at its first use:
  // the user's store is opened only by a process that writes a date.
  [[nodiscard]] const std::string& ShortDateFormat() const;

 private:
  struct LazyText {
    std::once_flag once;
    std::string pattern;
  };
  std::shared_ptr<LazyText> shortDate_ = std::make_shared<LazyText>();
};

// Fixed sizes of the record's texts, in characters with the terminator.
inline constexpr size_t kLogPathChars = 260;
inline constexpr size_t kLogAddressChars = 256;
inline constexpr size_t kMonitorTextBytes = 256;
inline constexpr size_t kShortDateChars = 32;

// The short-date pattern used when the user has none.
inline constexpr char16_t kDefaultShortDate[] = u"dd/MM/yyyy";

// CurrentLogSettings - the published record (never null).
[[nodiscard]] std::shared_ptr<const LogSettings> CurrentLogSettings();

// PublishLogSettings - replaces the published record (the load, and tests).
void PublishLogSettings(LogSettings settings);

// LoadLogSettings - reads the record from the live key (or from live, a copy of it taken for
// the engine's start), applies the corrections, creates the archive folder when archiving is
// on, reads the statistics back, publishes the record and sets the log threshold. True; a
// failure is reported as event 0xC000006B and leaves the old record.
bool LoadLogSettings(platform::registry::HKEY live = {});

// ConvertShortDateFormat - the user's short-date pattern as a strftime pattern for glibc:
// "dd" "%d", "d" "%-d", "MM" "%m", "M" "%-m", "yyyy" "%Y", "yy" "%y", "y" "%-y" (day letters in
// either case), "%" "%%", everything else copied. At most size - 1 characters are written
// (never a cut conversion); the characters written, or -1 when output is null or size is 0.
int ConvertShortDateFormat(std::u16string_view pattern, char* output, size_t size);

}  // namespace drelm::engine::report
