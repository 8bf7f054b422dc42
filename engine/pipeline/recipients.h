// recipients.h - the SMTP envelope of a message object: a recipient added to its list, the
// copy-to recipient of "Send copy", and the envelope as the log prints it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/insert/insert_types.h"
#include "engine/report/engine_log.h"
#include "platform/mailmsg/mail_msg.h"

namespace drelm::engine::pipeline {

using platform::mailmsg::HResult;
using platform::mailmsg::MailMsgProperties;

// AddRecipientToMessage - writes the message a new recipient list: every existing recipient
// (with all its properties) when keepExisting, then address as a primary SMTP recipient whose
// property 0x200D is flags when flags is not 0. The list is swapped in whole, so a failure
// leaves the old list.
HResult AddRecipientToMessage(MailMsgProperties& message, bool keepExisting,
                              std::string_view address, uint32_t flags, insert::InsertSink& sink);

// RecipientText / MessageText - a string property of a recipient or of the message, read whole
// whatever its length; empty when absent.
[[nodiscard]] std::string RecipientText(platform::mailmsg::MailMsgRecipientsBase& list,
                                        uint32_t index, uint32_t prop);
[[nodiscard]] std::string MessageText(MailMsgProperties& message, uint32_t prop);

// AddCopyToRecipient - adds the "Send copy e-mail" address when "Send copy" is mode and the
// message does not have it already; true when one was added.
bool AddCopyToRecipient(MailMsgProperties& message, int32_t mode, insert::InsertSink& sink);

// ReadEnvelope - the sender, recipients, Subject (from headers) and size for LogSmtpEnvelope.
[[nodiscard]] report::Envelope ReadEnvelope(MailMsgProperties& message, std::string_view headers);

}  // namespace drelm::engine::pipeline
