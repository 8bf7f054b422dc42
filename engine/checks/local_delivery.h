// local_delivery.h - whether a message is internal: every recipient in a configured domain.
//
// A recipient is local when its domain (after the address's "@") matches the name of a
// configured domain that is switched on for at least one direction, under the domain rule of
// engine/domains (the name itself or a subdomain of it, or a dot-less name as the first label).
// The message is internal when it has recipients and every one of them is local; a message
// without a recipient address is external. "Check for local domains" 4 makes every message
// external.
//
// Three sink forms read the message object: the envelope recipients (falling back to the
// header fields when the list cannot be had) and two forms over the To, Cc and Bcc fields (the
// message object's fields, and its raw headers, which differ only in their log lines). The text
// form reads the "To:", "Cc:" and "Bcc:" headers of the raw message.
#pragma once

#include <string>
#include <vector>

#include "engine/checks/check_context.h"
#include "platform/mailmsg/mail_msg.h"

namespace drelm::engine::checks {

using platform::mailmsg::MailMsgProperties;

// IsLocalRecipient - whether one address lies in a configured domain that takes part.
[[nodiscard]] bool IsLocalRecipient(const CheckContext& context, std::string_view address);

// AllRecipientsLocal - the decision over a recipient address list (addresses without "@" are
// passed over); false for a list without any address.
[[nodiscard]] bool AllRecipientsLocal(const CheckContext& context,
                                      const std::vector<std::string>& addresses);

// SinkCheckLocalSmtpRecipients - the envelope form.
[[nodiscard]] bool SinkCheckLocalSmtpRecipients(const CheckContext& context,
                                                MailMsgProperties& message);
// SinkCheckLocalImRecipients - the message object's To, CC and BCC fields.
[[nodiscard]] bool SinkCheckLocalImRecipients(const CheckContext& context,
                                              MailMsgProperties& message);
// SinkCheckLocalHeaderRecipients - the message object's To, Cc and Bcc headers.
[[nodiscard]] bool SinkCheckLocalHeaderRecipients(const CheckContext& context,
                                                  MailMsgProperties& message);
// SinkIsInternal - the sink's internal flag: the header form with "Use header recipients for
// local" 3, else the envelope form.
[[nodiscard]] bool SinkIsInternal(const CheckContext& context, MailMsgProperties& message);

// IsLocalDelivery - the text form.
[[nodiscard]] bool IsLocalDelivery(const CheckContext& context, const MailDetails& details);

}  // namespace drelm::engine::checks
