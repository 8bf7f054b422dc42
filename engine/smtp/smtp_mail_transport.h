// smtp_mail_transport.h - the engine's mail submitter over SMTP, and the choice of transport.
//
// The engine's own mails go out through an AsyncMailQueue (engine/report/mail_queue.h). Which
// transport it uses is set by the environment variable DRELM_MAIL_SUBMIT:
//   unset, empty or "sendmail"   the local mail system's /usr/sbin/sendmail
//   "sendmail:PROGRAM"            another program with the sendmail interface
//   "smtp:HOST:PORT"              SMTP to HOST (a name, an IPv4 address or [IPv6]) on PORT
//   "spool"                       no delivery: mails are kept in the spool folder (tests, demo)
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/report/mail_queue.h"
#include "engine/smtp/smtp_client.h"

namespace drelm::engine::smtp {

// SmtpMailTransport - one SMTP session per message: MAIL FROM, a RCPT TO per recipient, the
// message, end of data, QUIT.
class SmtpMailTransport : public report::MailTransport {
 public:
  SmtpMailTransport(std::string host, int32_t port, SmtpTimeouts timeouts = {});
  std::string Send(const std::string& from, const std::vector<std::string>& to,
                   const std::string& message) override;
  // Cancel - shuts the connection in progress down, so its next wait ends at once.
  void Cancel() noexcept override;

 private:
  std::string host_;
  int32_t port_;
  SmtpTimeouts timeouts_;
  std::mutex mutex_;
  int active_ = -1;  // the socket of the session in progress
  bool cancelled_ = false;
};

// kMailSubmitVariable - the environment variable that picks the transport.
inline constexpr char kMailSubmitVariable[] = "DRELM_MAIL_SUBMIT";

// MailSubmitChoice - a parsed DRELM_MAIL_SUBMIT.
struct MailSubmitChoice {
  enum class Kind { kSendmail, kSmtp, kSpool };
  Kind kind = Kind::kSendmail;
  std::string program = report::kSendmailProgram;
  std::string host;
  int32_t port = 0;
};

// ParseMailSubmitChoice - the choice a DRELM_MAIL_SUBMIT text names; nullopt when malformed.
[[nodiscard]] std::optional<MailSubmitChoice> ParseMailSubmitChoice(std::string_view text);

// MakeConfiguredMailQueue - a running AsyncMailQueue with the transport DRELM_MAIL_SUBMIT
// picks (a malformed value is logged and sendmail used); null for "spool".
[[nodiscard]] std::shared_ptr<report::AsyncMailQueue> MakeConfiguredMailQueue();

}  // namespace drelm::engine::smtp
