// mail_stats.h - the processed-mail file "MailStats.csv" and the processed-mail log line.
//
// One line per message: "Date","Time","From","To","CC","BCC","Subject","Size", every field in
// double quotes (double quotes inside a value become apostrophes), lines ending in CR LF. A new
// file starts with that header line; in mode 13 the file is UTF-16 little-endian and starts with
// FF FE, in any other mode (but 1, no file) it is 8-bit (UTF-8). Several processes append to the
// same file: each append holds an exclusive lock on the file and writes its text (header line
// included, for a new file) with one write, so lines never interleave or tear.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/insert/insert_types.h"

namespace drelm::engine::message {

inline constexpr uint32_t kMailStatsNone = 1;
inline constexpr uint32_t kMailStatsUtf16 = 13;
inline constexpr char16_t kMailStatsFileName[] = u"MailStats.csv";

// MailStatsOptions - the settings SaveMessageDetails reads.
struct MailStatsOptions {
  uint32_t saveMailDetails = kMailStatsNone;  // "Save mail details"
  std::u16string folder;                      // "Save mail details folder"
  uint32_t logMailProcessed = 4;              // "Log mail processed"; 3 logs the line
  std::string dateFormat = "%d/%m/%Y";        // the engine's short date format (strftime)
};

// MailStatsLine - the fields of one line, before quoting.
struct MailStatsLine {
  std::string from, to, cc, bcc, subject;
};

// ReadMailStatsLine - the values of content for the file and the log line: the addresses of
// To, Cc and Bcc, the first address of From, the decoded Subject on one line (control
// characters as spaces). Without a "Bcc:" header the envelope recipients (smtpRecipients,
// comma-separated, may be null) that are neither in To nor in Cc (whole addresses, compared
// without case) make up the Bcc. Missing To, From and Subject read "[NO TO]", "[NO FROM]",
// "[NO SUBJECT]".
[[nodiscard]] MailStatsLine ReadMailStatsLine(std::string_view content, const char* smtpRecipients);

// SaveMessageDetails - logs the processed-mail line (with "Log mail processed" 3) and appends
// the message's line to the file (unless "Save mail details" is 1). Returns 0, or the errno of
// a failed open or write.
int SaveMessageDetails(std::string_view content, const char* smtpRecipients,
                       const MailStatsOptions& options, insert::InsertSink& sink);

}  // namespace drelm::engine::message
