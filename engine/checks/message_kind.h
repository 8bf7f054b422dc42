// message_kind.h - the checks that leave a message alone for what it is: a delivery or
// disposition report, the engine's own status mail, a calendar item, a signed or encrypted
// message. Each looks for one marker in one header field.
//
// Sink forms read the header block of the message object's content; text forms read the raw
// message of the mail details. "Add to status" and "Add to calendar messages" gate the two
// forms differently: the sink form runs unless the setting is 3 (Yes, add disclaimers), the
// text form only when it is 4 (No).
#pragma once

#include "engine/checks/check_context.h"
#include "platform/mailmsg/mail_msg.h"

namespace drelm::engine::checks {

using platform::mailmsg::MailMsgProperties;

// The sender address of the engine's own mail.
inline constexpr char kOwnStatusSender[] = "zoredudurorozero@";

// Sink forms.
[[nodiscard]] bool SinkIsReportMessage(const CheckContext& context, MailMsgProperties& message);
[[nodiscard]] bool SinkIsManagerMessage(const CheckContext& context, MailMsgProperties& message);
[[nodiscard]] bool SinkIsCalendarMessage(const CheckContext& context, MailMsgProperties& message);
[[nodiscard]] bool SinkIsSignedMessage(const CheckContext& context, MailMsgProperties& message);

// Text forms.
[[nodiscard]] bool IsReportMessage(const CheckContext& context, const MailDetails& details);
[[nodiscard]] bool IsOwnStatusMessage(const CheckContext& context, const MailDetails& details);
[[nodiscard]] bool IsCalendarMessage(const CheckContext& context, const MailDetails& details);
[[nodiscard]] bool IsSignedMessage(const CheckContext& context, const MailDetails& details);

}  // namespace drelm::engine::checks
