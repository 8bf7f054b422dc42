// exempt_checks.h - exempt sender, exempt mailer and exempt recipients.
//
// Exempt sender: the sender's address is a member of the built-in group -1 ("Exempt users").
// Exempt mailer: the "X-Mailer:" value holds the whole "Exempt mailer" text, without regard to
// case. Exempt recipients: every present "To:", "Cc:" and "Bcc:" value is exempt; a value is
// exempt when every address in it is - its domain is a whole item of the comma-separated
// "Exempt recipient domain" list (blanks around items and a leading "@" ignored, case ignored),
// or, without that list, the address is a member of the built-in group -3 ("Exempt
// recipients"). A value with an entry that holds no address, or with no address at all, is not
// exempt, and neither is a message without any recipient header.
//
// Each exists as a sink form over the message object and a text form over the raw message; a
// check that is switched off answers "not exempt" before it reads anything.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/checks/check_context.h"
#include "platform/mailmsg/mail_msg.h"

namespace drelm::engine::checks {

using platform::mailmsg::MailMsgProperties;

// RecipientEntries - the addresses of an address-list value, one per mailbox (group members
// included); null when some mailbox holds no usable address.
[[nodiscard]] std::optional<std::vector<std::string>> RecipientEntries(std::string_view value);

// IsExemptDomain - whether domain is a whole item of the "Exempt recipient domain" list.
[[nodiscard]] bool IsExemptDomain(std::string_view list, std::string_view domain) noexcept;

// IsExemptSender - the sender text (From value or address; null logs "Sender is invalid for the
// exempt sender check") against "Exempt users".
[[nodiscard]] bool IsExemptSender(const CheckContext& context, const char* sender);
// CheckExemptSender - IsExemptSender on the raw message's "From:".
[[nodiscard]] bool CheckExemptSender(const CheckContext& context, const MailDetails& details);
// SinkIsExemptSender / SinkIsExemptImSender - the envelope form (falling back to From) and the
// From form.
[[nodiscard]] bool SinkIsExemptSender(const CheckContext& context, MailMsgProperties& message);
[[nodiscard]] bool SinkIsExemptImSender(const CheckContext& context, MailMsgProperties& message);

// IsExemptMailer / SinkIsExemptMailer - the "X-Mailer:" test on the raw message and on the
// message object.
[[nodiscard]] bool IsExemptMailer(const CheckContext& context, const MailDetails& details);
[[nodiscard]] bool SinkIsExemptMailer(const CheckContext& context, MailMsgProperties& message);

// IsExemptRecipient - one recipient header value.
[[nodiscard]] bool IsExemptRecipient(const CheckContext& context, std::string_view value);
// CheckExemptRecipients / SinkCheckExemptRecipients - every recipient header of the raw message
// and of the message object.
[[nodiscard]] bool CheckExemptRecipients(const CheckContext& context, const MailDetails& details);
[[nodiscard]] bool SinkCheckExemptRecipients(const CheckContext& context,
                                             MailMsgProperties& message);

}  // namespace drelm::engine::checks
