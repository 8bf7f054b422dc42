// admin_mail.h - a plain mail to one recipient, handed to the local mail system.
//
// SendMessageToRecipient builds a complete message (From "zoredudurorozero@" and this
// computer's DNS domain, To, Subject, a UTF-8 text body) and gives it to the sendmail
// interface, `/usr/sbin/sendmail -i -f FROM -- TO`, by argv. The recipient is an argument after
// "--", never an option, and is refused when it is empty or holds a line break or a space; a
// subject's line breaks become spaces, so no caller's text can add a header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace drelm::setup::cluster {

// The sendmail interface of the local mail system.
inline constexpr char kSendmailProgram[] = "/usr/sbin/sendmail";
inline constexpr int kSendmailTimeoutMs = 60000;

// AdminMailSender - the envelope and From address: "zoredudurorozero@" and the computer's DNS
// domain (its full host name when it has no domain).
[[nodiscard]] std::string AdminMailSender();

// BuildAdminMail - the message text (LF line ends) of a plain mail.
[[nodiscard]] std::string BuildAdminMail(std::string_view from, std::string_view to, std::string_view subject,
                                         std::string_view body);

// IsSafeRecipient - an address that can go on the sendmail command line as one recipient.
[[nodiscard]] bool IsSafeRecipient(std::string_view to) noexcept;

// SendAdminMail - sends the mail; an HRESULT. A failure is logged "Failed to send the message
// to '%s'".
[[nodiscard]] int32_t SendAdminMail(std::string_view body, std::string_view to, std::string_view subject);

}  // namespace drelm::setup::cluster
