// resend_check.h - recognising the engine's own resent messages when they come back.
//
// CheckResendHeaders runs at submission for every message. A message that the engine sent
// again carries its original envelope recipients, either as TR lines (and, for type 2, hidden
// headers) in its header block, or as tracked entries among its envelope recipients (type 3).
// Those are obeyed only when the mail host received the message on the reinjection listener
// and the message carries a valid tag of this installation (resend_tag.h); anything else that
// looks like them - a forged "Q-recipient:" line in inbound mail - changes nothing and is
// logged. An obeyed message gets its recipient list rebuilt whole from them, and loses the TR
// lines, the tag and the hidden copies.
#pragma once

#include <cstdint>

#include "engine/config/engine_settings.h"
#include "engine/insert/insert_types.h"
#include "platform/mailmsg/mail_msg.h"

namespace drelm::engine::resend {

using platform::mailmsg::HResult;
using platform::mailmsg::MailMsgProperties;

// Function codes.
inline constexpr uint16_t kCodeReadTrackedRecipientList = 325;

// Event of a damaged resend, which the caller moves to bad mail.
inline constexpr uint32_t kEventDamagedResend = 0xC00004C8u;

// CheckResendHeaders - 1 (found false) for a message that is no obeyed resend; otherwise
// found is set and the result is that of rewriting the message (a negative result: a damaged
// resend).
HResult CheckResendHeaders(MailMsgProperties& message, bool* found,
                           const config::EngineSettings& settings, insert::InsertSink& sink);

// ReadTrackedRecipientList - the tracked form: 1 when no tracked entry is among the
// recipients (or they are not to be obeyed), else the result of writing the rebuilt list.
HResult ReadTrackedRecipientList(MailMsgProperties& message, bool* found,
                                 const config::EngineSettings& settings, insert::InsertSink& sink);

// TrackedAddress - the envelope address that carries a stored entry ("ENTRY"@kTrackedDomain).
[[nodiscard]] std::string TrackedAddress(std::string_view entry);

// TrackedEntryOf - the stored entry an envelope address carries: the quoted local part of an
// address in kTrackedDomain, or the address itself when it begins with "RSID:" or a TR tag;
// empty for an ordinary address.
[[nodiscard]] std::string TrackedEntryOf(std::string_view address);

}  // namespace drelm::engine::resend
