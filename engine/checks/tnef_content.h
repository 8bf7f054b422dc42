// tnef_content.h - the TNEF content check: a message whose TNEF part (application/ms-tnef,
// the body Outlook sends through Exchange) shows it to be an Outlook form, an out-of-office
// template, a meeting request, a receipt, an S/MIME message, a voting message, an embedded
// Excel sheet, or one that carries an exempt attachment or an embedded contact is left alone.
//
// The TNEF data is decoded by the engine's TNEF reader. It is trusted only when its correlation
// key (0x007F0102) is the message's "X-MS-TNEF-Correlator:" value; then the details note that
// TNEF was found, and a TNEF message that is not exempt gets its attachment names ("<name>"
// each, the engine's own "qe4bf5401" images left out), count and total size recorded in the
// details. Both forms share the decision; the text form is switched off by "Ignore TNEF mail"
// = 3 (Yes), the sink form always runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/checks/check_context.h"
#include "platform/mailmsg/mail_msg.h"

namespace drelm::engine::checks {

using platform::mailmsg::MailMsgProperties;

// The file-name mark of the engine's own embedded images.
inline constexpr char16_t kOwnImageMark[] = u"qe4bf5401";

// TnefPart - a message's TNEF data (transfer encoding undone) and its correlator.
struct TnefPart {
  std::string data;
  std::string correlator;  // the "X-MS-TNEF-Correlator:" value, blanks around it removed
};

// FindTnefContent - the first application/ms-tnef part of a raw message (the message itself
// when its body is one; attached messages are not looked into); null when there is none.
[[nodiscard]] std::optional<TnefPart> FindTnefContent(std::string_view message);

// IsUnsuitableMessage - the text form, over the raw message of details.
[[nodiscard]] bool IsUnsuitableMessage(const CheckContext& context, MailDetails& details);
// SinkIsUnsuitableMessage - the sink form, over the message object's content.
[[nodiscard]] bool SinkIsUnsuitableMessage(const CheckContext& context, MailMsgProperties& message,
                                           MailDetails& details);

}  // namespace drelm::engine::checks
