// mail_message.cpp - the engine's plain mails as complete RFC 5322 messages.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string_view>

#include "common/codecs/encoded_word.h"
#include "engine/report/mail_queue.h"
#include "platform/text/format.h"

namespace drelm::engine::report {

namespace {

// The longest line RFC 5322 allows, without its CR LF.
constexpr size_t kMaxLineLength = 998;
// Quoted-printable lines stay within 76 characters, the soft break "=" included.
constexpr size_t kQpLineLength = 76;

// OneLine - a header text with its line breaks (and other controls) turned into blanks.
std::string OneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Lines - the text split at its line ends (CR LF, LF or CR); a last line end adds no line.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// QuotedPrintableLine - one line of text in quoted-printable, with soft breaks.
void AppendQuotedPrintable(std::string_view line, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  size_t column = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    const bool last = i + 1 == line.size();
    char token[4] = {static_cast<char>(c), 0, 0, 0};
    // Blanks at a line's end would be lost in transport, so they are encoded there.
    const bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last);
    if (!literal) {
      token[0] = '=';
      token[1] = kHex[c >> 4];
      token[2] = kHex[c & 15];
    }
    const size_t width = literal ? 1 : 3;
    // Room for the soft break "=" unless this is the line's last token.
    if (column + width > kQpLineLength - (last ? 0 : 1)) {
      out += "=\r\n";
      column = 0;
    }
    out.append(token, width);
    column += width;
  }
  out += "\r\n";
}

// DateHeader - the RFC 5322 date of now in local time, in English whatever the locale.
std::string DateHeader(std::time_t now) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm local {};
  ::localtime_r(&now, &local);
  const long offset = local.tm_gmtoff / 60;
  const long magnitude = offset < 0 ? -offset : offset;
  return platform::text::FormatString("%s, %d %s %d %02d:%02d:%02d %c%02ld%02ld",
                                      kDays[local.tm_wday % 7], local.tm_mday,
                                      kMonths[local.tm_mon % 12], local.tm_year + 1900,
                                      local.tm_hour, local.tm_min, local.tm_sec,
                                      offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

// MessageIdDomain - the sender's domain, else this host's name.
std::string MessageIdDomain(std::string_view from) {
  const auto recipients = MailRecipients(from);
  if (!recipients.empty()) {
    const std::string& address = recipients.front();
    const size_t at = address.rfind('@');
    if (at != std::string::npos && at + 1 < address.size()) return address.substr(at + 1);
  }
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') return host;
  return "localhost";
}

}  // namespace

std::vector<std::string> MailRecipients(std::string_view to) {
  std::vector<std::string> addresses;
  size_t start = 0;
  while (start <= to.size()) {
    size_t end = to.find_first_of(",;", start);
    if (end == std::string_view::npos) end = to.size();
    std::string_view entry = to.substr(start, end - start);
    const size_t open = entry.find('<');
    const size_t close = entry.find('>', open == std::string_view::npos ? 0 : open);
    if (open != std::string_view::npos && close != std::string_view::npos)
      entry = entry.substr(open + 1, close - open - 1);
    const size_t first = entry.find_first_not_of(" \t\r\n");
    const size_t last = entry.find_last_not_of(" \t\r\n");
    if (first != std::string_view::npos) addresses.emplace_back(entry.substr(first, last - first + 1));
    start = end + 1;
  }
  return addresses;
}

std::string BuildMailMessage(const QueuedMail& mail, std::time_t now) {
  static std::atomic<unsigned> counter{0};
  const std::string subject = OneLine(mail.subject);
  const std::string_view subjects[] = {subject};
  std::string message;
  message += "Date: " + DateHeader(now) + "\r\n";
  message += "From: " + OneLine(mail.from) + "\r\n";
  message += "To: " + OneLine(mail.to) + "\r\n";
  message += "Subject: " +
             (IsAscii(subject) ? subject : common::BuildEncodedWord(subjects, "utf-8")) + "\r\n";
  message += platform::text::FormatString(
      "Message-ID: <%lld.%d.%u@%s>\r\n", static_cast<long long>(now), static_cast<int>(::getpid()),
      counter.fetch_add(1), MessageIdDomain(mail.from).c_str());
  message += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n";

  const auto lines = Lines(mail.textBody);
  const bool plain = IsAscii(mail.textBody) &&
                     mail.textBody.find('\0') == std::string::npos &&
                     std::all_of(lines.begin(), lines.end(),
                                 [](std::string_view line) { return line.size() <= kMaxLineLength; });
  message += plain ? "Content-Transfer-Encoding: 7bit\r\n\r\n"
                   : "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
  for (const std::string_view line : lines) {
    if (plain) {
      message.append(line);
      message += "\r\n";
    } else {
      AppendQuotedPrintable(line, message);
    }
  }
  return message;
}

}  // namespace drelm::engine::report
