// admin_mail.cpp - the message, its sender and its hand-over to sendmail.
#include "setup/cluster/admin_mail.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <memory>

#include "common/log/daily_log.h"
#include "common/codecs/encoded_word.h"
#include "platform/text/hresult.h"
#include "setup/cluster/program_run.h"

namespace drelm::setup::cluster {
namespace {

using platform::text::kEFail;
using platform::text::kEInvalidArg;

// Sends a plain text mail by running the sendmail program. SendAdminMail checks the recipient
// first, then derives the sender from the host name, builds the headers and body, and feeds the
// message to the program's standard input under a time limit. The way the run ended is turned into
// an HRESULT, and each failure is logged with the recipient.
struct AddrInfoFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// FullHostName - the resolver's canonical name of this host, else its own name.
std::string FullHostName() {
  char host[256] = {};
  // One byte less than the buffer is offered, so the last byte stays zero and a cut-off name is
  // still terminated.
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "localhost";
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  addrinfo* raw = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &raw) != 0 || raw == nullptr) return host;
  std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
  // The returned string copies the name before list frees the memory that ai_canonname points to.
  return list->ai_canonname != nullptr && list->ai_canonname[0] != '\0' ? list->ai_canonname : host;
}

bool HasEightBit(std::string_view text) {
  // The bytes are read as unsigned char; as signed char a byte from 0x80 up would be negative and
  // never reach the limit.
  for (unsigned char c : text)
    if (c >= 0x80) return true;
  return false;
}

// HeaderText - text fit for one header line: line breaks become spaces; 8-bit text becomes
// encoded words (folded with LF).
std::string HeaderText(std::string_view text) {
  std::string flat(text);
  for (char& c : flat)
    if (c == '\r' || c == '\n') c = ' ';
  if (!HasEightBit(flat)) return flat;
  const std::array<std::string_view, 1> parts{flat};
  std::string encoded = common::BuildEncodedWord(parts, "utf-8");
  std::string out;
  // The encoder's folds lose their CR here because the rest of the message uses bare LF line ends.
  for (char c : encoded)
    if (c != '\r') out += c;
  return out;
}

std::string DateHeader() {
  char text[64] = {};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S %z", &local);
  return text;
}

}  // namespace

std::string AdminMailSender() {
  const std::string full = FullHostName();
  // "mail.example.com" gives "example.com". A name with no dot, or whose first dot is its last
  // character, is used whole.
  const size_t dot = full.find('.');
  return std::string("zoredudurorozero@") + (dot == std::string::npos || dot + 1 == full.size() ? full : full.substr(dot + 1));
}

bool IsSafeRecipient(std::string_view to) noexcept {
  if (to.empty() || to.front() == '-' || to.size() > 320) return false;
  // Control characters, the space and DEL are refused, while bytes from 0x80 up pass.
  for (unsigned char c : to)
    if (c <= ' ' || c == 0x7F) return false;
  return true;
}

std::string BuildAdminMail(std::string_view from, std::string_view to, std::string_view subject,
                           std::string_view body) {
  std::string mail;
  mail += "From: " + std::string(from) + "\n";
  mail += "To: " + std::string(to) + "\n";
  mail += "Subject: " + HeaderText(subject) + "\n";
  mail += "Date: " + DateHeader() + "\n";
  mail += "MIME-Version: 1.0\n";
  mail += "Content-Type: text/plain; charset=utf-8\n";
  mail += "Content-Transfer-Encoding: 8bit\n\n";
  for (size_t i = 0; i < body.size(); ++i) {
    // Only a CR directly before LF is dropped: "a\r\nb" becomes "a\nb", and a lone CR stays.
    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
    mail += body[i];
  }
  // The headers are already in mail, so back() has a character to read even for an empty body.
  if (mail.back() != '\n') mail += '\n';
  return mail;
}

int32_t SendAdminMail(std::string_view body, std::string_view to, std::string_view subject) {
  // The log's %s needs a terminated string, which a string_view does not promise.
  const std::string recipient(to);
  if (!IsSafeRecipient(to)) {
    common::LogPrintf(1, "Failed to send the message to '%s'", recipient.c_str());
    return kEInvalidArg;
  }
  const std::string from = AdminMailSender();
  ProgramOptions options;
  options.input = BuildAdminMail(from, to, subject, body);
  options.timeoutMs = kSendmailTimeoutMs;
  const ProgramRun run = RunProgram({kSendmailProgram, "-i", "-f", from, "--", recipient}, options);
  int32_t result = 0;
  // ENOENT becomes Win32 code 2 and any other start error code 5, each wrapped as an HRESULT.
  if (run.outcome == ProgramRun::Outcome::kNotStarted)
    result = platform::text::HResultFromWin32(run.startError == ENOENT ? 2 : 5);
  else if (run.outcome == ProgramRun::Outcome::kTimedOut)
    result = static_cast<int32_t>(0x800705B4u);  // the Win32 time-out as an HRESULT
  else if (run.exitCode != 0)
    result = kEFail;
  if (result != 0) common::LogPrintf(1, "Failed to send the message to '%s'", recipient.c_str());
  return result;
}

}  // namespace drelm::setup::cluster
