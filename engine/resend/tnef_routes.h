// tnef_routes.h - the resend routes that the TNEF and HTTP-DAV steps of the pipeline use.
//
// The pipeline's TNEF steps (engine/pipeline/tnef_path.h) only know a seam: a recipient list,
// the marker recipient and a resend. InstallTnefResendRoutes fills that seam, once per engine
// start, with this module's recipient lists and resends:
//   - recipientList stores the message's recipient list (stored entries and TR lines, without
//     the marker recipient) in its private properties and hands out its TR lines, which the
//     TNEF rewrite records in the processed marker;
//   - addMarkerRecipient adds the TNEF marker recipient to the envelope;
//   - resend sends the message as it now stands (the rewritten TNEF message, or the HTTP-DAV
//     message) to the reinjection listener with this installation's tag: type 1 when "Use
//     SMTP service" is 3, else - or when that failed - type 2 or 3. The mail lock is let go for
//     the send, since the mail host's engine may need it before the listener answers.
//
// When the rewritten message comes back, the submission entry recognises it by its processed
// marker; RestoreTnefResendRecipients then makes the marker's list its envelope - only for a
// resend whose tag was verified.
#pragma once

#include <string_view>

#include "engine/insert/insert_types.h"
#include "engine/pipeline/tnef_path.h"
#include "platform/mailmsg/mail_msg.h"

namespace drelm::engine::resend {

// TnefResendRoutesOfEngine - the routes over this module.
[[nodiscard]] pipeline::TnefResendRoutes TnefResendRoutesOfEngine();

// InstallTnefResendRoutes / RemoveTnefResendRoutes - at engine start and stop.
void InstallTnefResendRoutes();
void RemoveTnefResendRoutes();

// RestoreTnefResendRecipients - a TNEF message that came back with its processed marker:
// with verified (the message is an obeyed resend of this installation) the TR lines of the
// marker's list become its recipients, without the marker recipient; without, the list is
// not obeyed and that is logged. kSFalse when nothing was changed.
platform::mailmsg::HResult RestoreTnefResendRecipients(platform::mailmsg::MailMsgProperties& message,
                                                       std::string_view markerList, bool verified,
                                                       insert::InsertSink& sink);

}  // namespace drelm::engine::resend
