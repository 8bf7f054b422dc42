// mail_stats.cpp - building and appending the lines of "MailStats.csv".
#include "engine/message/mail_stats.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <exception>
#include <unordered_set>
#include <vector>

#include "engine/message/gmime_support.h"
#include "engine/message/header_address.h"
#include "engine/message/header_lines.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::engine::message {

using platform::text::FormatString;
using platform::text::Utf16ToUtf8;
using platform::text::Utf8ToUtf16;

namespace {

constexpr std::string_view kHeaderLine =
    "\"Date\",\"Time\",\"From\",\"To\",\"CC\",\"BCC\",\"Subject\",\"Size\"\r\n";

// OneLine - valid UTF-8 with control characters (a line end from a decoded Subject among
// them) as spaces, so a value never starts a line of its own in the file or the log.
std::string OneLine(std::string_view raw) {
  std::string text = Utf16ToUtf8(platform::text::AnsiToWide(raw));
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return text;
}

// CleanText - a field value: one line, double quotes as apostrophes.
std::string CleanText(std::string_view raw) {
  std::string text = OneLine(raw);
  for (char& c : text)
    if (c == '"') c = '\'';
  return text;
}

// Field - one quoted field and its separator.
void Field(std::string& line, std::string_view value, bool last = false) {
  line += '"';
  line += value;
  line += last ? "\"\r\n" : "\",";
}

// LowerAscii - text with its ASCII letters in lower case: the key that compares addresses
// without case.
std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// EnvelopeBcc - the envelope recipients that are neither in To nor in Cc, joined by ",", each
// once. The addresses seen are kept in a set, so the work grows with the number of addresses.
std::string EnvelopeBcc(const char* smtpRecipients, const std::vector<std::string>& shown) {
  std::unordered_set<std::string> seen;
  for (const std::string& address : shown) seen.insert(LowerAscii(address));
  std::vector<std::string> bcc;
  std::string_view list(smtpRecipients);
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view entry = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    if (!entry.empty() && entry.front() == '<' && entry.back() == '>')
      entry = entry.substr(1, entry.size() - 2);
    if (entry.empty()) continue;
    if (seen.insert(LowerAscii(entry)).second) bcc.emplace_back(entry);
  }
  return JoinAddresses(bcc);
}

// FileText - the bytes to append: the line, with the byte-order mark and header line in front
// for an empty file, in the file's encoding.
std::string FileText(const std::string& line, bool emptyFile, bool utf16) {
  std::string text = emptyFile ? std::string(kHeaderLine) + line : line;
  if (!utf16) return text;
  const std::u16string wide = Utf8ToUtf16(text);
  std::string bytes = emptyFile ? std::string("\xFF\xFE") : std::string();
  for (char16_t c : wide) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

// AppendLocked - appends text under an exclusive lock on the file; 0 or an errno.
int AppendLocked(const std::string& path, const std::string& line, bool utf16,
                 insert::InsertSink& sink) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0660);
  if (fd < 0) {
    const int error = errno;
    sink.LogMsg(1, FormatString(u"Failed to open the CSV file '%ls' (%d)",
                                Utf8ToUtf16(path).c_str(), error));
    return error;
  }
  // flock locks the open file description: it serialises the threads of this process (each
  // opens the file itself) as well as other processes.
  int result = 0;
  if (::flock(fd, LOCK_EX) != 0) result = errno;
  struct stat st {};
  if (result == 0 && ::fstat(fd, &st) != 0) result = errno;
  if (result == 0) {
    const std::string text = FileText(line, st.st_size == 0, utf16);
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written != static_cast<ssize_t>(text.size())) {
      result = written < 0 ? errno : EIO;
      // Take a torn tail back off, so the next line starts on a line of its own.
      if (written > 0 && ::ftruncate(fd, st.st_size) != 0) result = errno;
      sink.LogMsg(1, u"Failed to write the statistics line");
    }
  }
  ::close(fd);
  return result;
}

// FormatNow - the local time in a strftime pattern ("%#" as Windows writes it is "%-").
std::string FormatNow(std::string pattern, const std::tm& now) {
  for (size_t pos = 0; (pos = pattern.find("%#", pos)) != std::string::npos; pos += 2)
    pattern[pos + 1] = '-';
  char buffer[128];
  const size_t n = std::strftime(buffer, sizeof buffer, pattern.c_str(), &now);
  return std::string(buffer, n);
}

}  // namespace

MailStatsLine ReadMailStatsLine(std::string_view content, const char* smtpRecipients) {
  const std::string_view headers = content.substr(0, FindHeaderEnd(content));
  MailStatsLine line;
  const std::optional<std::string> toValue = GetHeaderValue(headers, "To:");
  const std::optional<std::string> ccValue = GetHeaderValue(headers, "Cc:");
  const std::optional<std::string> bccValue = GetHeaderValue(headers, "Bcc:");
  const std::vector<std::string> to = toValue ? ParseAddressList(*toValue, false) : std::vector<std::string>();
  const std::vector<std::string> cc = ccValue ? ParseAddressList(*ccValue, false) : std::vector<std::string>();
  line.to = JoinAddresses(to);
  line.cc = JoinAddresses(cc);
  if (bccValue) {
    line.bcc = JoinAddresses(ParseAddressList(*bccValue, false));
  } else if (smtpRecipients) {
    std::vector<std::string> shown = to;
    shown.insert(shown.end(), cc.begin(), cc.end());
    line.bcc = EnvelopeBcc(smtpRecipients, shown);
  }
  line.from = GetHeaderAddress(headers, "From:").value_or("");
  const std::optional<std::string> subject = GetHeaderValue(headers, "Subject:");
  line.subject = subject ? OneLine(DecodeHeaderText(*subject)) : std::string();
  if (line.to.empty()) line.to = "[NO TO]";
  if (line.from.empty()) line.from = "[NO FROM]";
  if (line.subject.empty()) line.subject = "[NO SUBJECT]";
  return line;
}

int SaveMessageDetails(std::string_view content, const char* smtpRecipients,
                       const MailStatsOptions& options, insert::InsertSink& sink) {
  if (content.empty()) {
    sink.LogMsg(1, u"Message content is invalid for logging mail procesed");
    return 0;
  }
  // Neither the log line nor the file: the header is not read at all.
  if (options.logMailProcessed != insert::kYes && options.saveMailDetails == kMailStatsNone) return 0;
  try {
    MailStatsLine values = ReadMailStatsLine(content, smtpRecipients);
    if (options.logMailProcessed == insert::kYes) {
      const bool hasCc = !values.cc.empty();
      const bool hasBcc = !values.bcc.empty();
      sink.LogMsg(0, FormatString(u"Processing mail from:%hs to:%hs%ls%hs%ls%hs subject:%hs",
                                  values.from.c_str(), values.to.c_str(), hasCc ? u" cc:" : u"",
                                  values.cc.c_str(), hasBcc ? u" bcc:" : u"", values.bcc.c_str(),
                                  values.subject.c_str()));
    }
    if (options.saveMailDetails == kMailStatsNone) return 0;

    std::string path = Utf16ToUtf8(options.folder);
    if (!path.empty() && path.back() != '/') path += '/';
    path += Utf16ToUtf8(kMailStatsFileName);

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string line;
    Field(line, CleanText(FormatNow(options.dateFormat, local)));
    Field(line, FormatNow("%H:%M:%S", local));
    Field(line, CleanText(values.from));
    Field(line, CleanText(values.to));
    Field(line, CleanText(values.cc));
    Field(line, CleanText(values.bcc));
    Field(line, CleanText(values.subject));
    Field(line, std::to_string(content.size()), true);
    return AppendLocked(path, line, options.saveMailDetails == kMailStatsUtf16, sink);
  } catch (const std::exception&) {
    sink.LogMsg(1, u"Failed to log the mail processed");
    return EIO;
  }
}

}  // namespace drelm::engine::message
