// smtp_mail_transport.cpp - SmtpMailTransport and the transport chosen by the environment.
#include "engine/smtp/smtp_mail_transport.h"

#include <sys/socket.h>

#include <cstdlib>

#include "engine/report/engine_log.h"
#include "platform/text/format.h"

namespace drelm::engine::smtp {

namespace {

// The submitter's deadlines: short enough that a queue stop never waits long for a peer.
constexpr SmtpTimeouts kSubmitterTimeouts{std::chrono::seconds(10), std::chrono::seconds(120),
                                          std::chrono::seconds(120)};

}  // namespace

SmtpMailTransport::SmtpMailTransport(std::string host, int32_t port, SmtpTimeouts timeouts)
    : host_(std::move(host)), port_(port), timeouts_(timeouts) {}

// An empty result means the message was accepted; any other text says what went wrong. Each call
// opens its own session, so nothing is carried over between messages but the cancelled flag.
std::string SmtpMailTransport::Send(const std::string& from, const std::vector<std::string>& to,
                                    const std::string& message) {
  SmtpSession session = SmtpOpenSession(host_, 'S', port_, "", false, timeouts_);
  if (!session.IsOpen())
    return platform::text::FormatString("no SMTP session with %s:%d (%s)", host_.c_str(), port_,
                                        SocketErrorMessage(session.LastError()).c_str());
  {
    std::lock_guard lock(mutex_);
    // Flag and descriptor share one lock, so a Cancel during connecting is noticed here and a
    // later one finds the socket in active_. The flag is never reset, so later calls end here too.
    if (cancelled_) return "cancelled";
    active_ = session.Socket();
  }
  std::string failure;
  // Keeps only the first failure, with the server's last line, such as "RCPT TO failed: 550
  // unknown user". Later steps can't overwrite it.
  auto step = [&](int result, const char* what) {
    if (failure.empty() && result != kSmtpOk)
      failure = std::string(what) + " failed: " + session.LastReply();
    return failure.empty();
  };
  if (step(SmtpMailFrom(session, 'S', from.empty() ? std::string("<>") : from, nullptr),
           "MAIL FROM")) {
    // One refused recipient ends the loop and DATA is not sent, so the message goes to all
    // recipients or to none.
    for (const std::string& recipient : to)
      if (!step(SmtpRcptTo(session, 'S', recipient), "RCPT TO")) break;
  }
  if (failure.empty() && step(SmtpData(session, 'S'), "DATA")) {
    const bool written = SocketSend(session, message.data(), static_cast<uint32_t>(message.size())) ==
                         static_cast<int64_t>(message.size());
    if (!written) failure = "the message could not be written: " + SocketErrorMessage(session.LastError());
    else step(SmtpEndData(session, 'S'), "end of data");
  }
  {
    // Cleared before the socket is closed: the system may hand the same number to another
    // connection, which a late Cancel would then shut down.
    std::lock_guard lock(mutex_);
    active_ = -1;
  }
  SmtpQuitAndClose(session, 'S', true);
  return failure;
}

void SmtpMailTransport::Cancel() noexcept {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  // Shuts down but does not close, since the session in Send still owns the descriptor. Holding
  // the lock keeps Send from closing it meanwhile.
  if (active_ >= 0) ::shutdown(active_, SHUT_RDWR);
}

std::optional<MailSubmitChoice> ParseMailSubmitChoice(std::string_view text) {
  MailSubmitChoice choice;
  if (text.empty() || text == "sendmail") return choice;
  if (text == "spool") {
    choice.kind = MailSubmitChoice::Kind::kSpool;
    return choice;
  }
  if (text.rfind("sendmail:", 0) == 0) {
    choice.program = std::string(text.substr(9));
    // The program must be given by an absolute path, so "sendmail:" alone and relative names are
    // malformed.
    if (choice.program.empty() || choice.program.front() != '/') return std::nullopt;
    return choice;
  }
  if (text.rfind("smtp:", 0) != 0) return std::nullopt;
  const std::string_view rest = text.substr(5);
  // The last colon separates the port, as an IPv6 address has colons of its own: smtp:[::1]:25
  // gives host ::1 and port 25.
  const size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view host = rest.substr(0, colon);
  if (host.front() == '[') {
    // At least one character must stand between the brackets, so [] is refused.
    if (host.size() < 3 || host.back() != ']') return std::nullopt;
    host = host.substr(1, host.size() - 2);
  }
  const std::string port(rest.substr(colon + 1));
  char* end = nullptr;
  const long number = std::strtol(port.c_str(), &end, 10);
  // *end catches trailing characters, as in 25x. A number too large for long comes back as the
  // largest or smallest long, and the range test refuses it.
  if (port.empty() || *end != '\0' || number <= 0 || number > 65535) return std::nullopt;
  choice.kind = MailSubmitChoice::Kind::kSmtp;
  choice.host = std::string(host);
  choice.port = static_cast<int32_t>(number);
  return choice;
}

std::shared_ptr<report::AsyncMailQueue> MakeConfiguredMailQueue() {
  const char* setting = std::getenv(kMailSubmitVariable);
  auto choice = ParseMailSubmitChoice(setting != nullptr ? setting : "");
  if (!choice) {
    // setting can't be null here, because an unset variable is parsed as empty text and that
    // always gives a choice.
    report::LogLine(1, "%s '%s' is not understood; mails go through %s", kMailSubmitVariable,
                    setting, report::kSendmailProgram);
    choice = MailSubmitChoice{};
  }
  switch (choice->kind) {
    case MailSubmitChoice::Kind::kSpool:
      // Callers must expect this null, which stands for keeping mails undelivered, not for an
      // error.
      return nullptr;
    case MailSubmitChoice::Kind::kSmtp:
      return std::make_shared<report::AsyncMailQueue>(
          std::make_unique<SmtpMailTransport>(choice->host, choice->port, kSubmitterTimeouts));
    case MailSubmitChoice::Kind::kSendmail:
      break;
  }
  return std::make_shared<report::AsyncMailQueue>(
      std::make_unique<report::SendmailTransport>(choice->program));
}

}  // namespace drelm::engine::smtp
