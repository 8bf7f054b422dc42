// tnef_path.h - the pipeline's steps for TNEF and HTTP-DAV messages.
//
// A message whose top body part is "application/ms-tnef" carries its real bodies inside the
// TNEF stream, where the MIME walk cannot reach them. At submission (kind 0) CheckTnef notes
// such a message for the resend route, or asks the next event to check it again; HTTP-DAV
// messages (posted through web storage) are handed to the resend route too. After
// categorisation (kind 4) ProcessTnefMessage rewrites the TNEF bodies (tnefmsg::
// RewriteTnefContent) and writes the new content into the message, whose old content comes
// back when the write fails.
//
// Resending a message belongs to the resend code, which installs its routes with
// SetTnefResendRoutes at engine start. Without them, a TNEF message is rewritten in place at
// the next event and an HTTP-DAV message goes through the ordinary body walk; nothing is ever
// held back for a resend that cannot happen. With them, the rewritten TNEF message (or the
// HTTP-DAV message) is sent again to its recipients and the message as received is dropped -
// only once the resend went out: a resend that fails leaves the rewritten TNEF message to be
// delivered in place and the HTTP-DAV message to the ordinary walk. A message that came in on
// the reinjection listener is one of the engine's own resends and is never sent again.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/config/engine_settings.h"
#include "engine/insert/insert_types.h"
#include "engine/mime/mime_message.h"
#include "engine/pipeline/mail_msg_stream.h"
#include "engine/report/log_settings.h"

namespace drelm::engine::pipeline {

// Stages of the message's stage property (kPropMessageStage) set here.
inline constexpr uint32_t kStageBase = 0x92C501A7u;
inline constexpr uint32_t kStageCheckAgain = kStageBase + 1;
inline constexpr uint32_t kStageTnefFound = kStageBase + 2;
inline constexpr uint32_t kStageTnefRewritten = kStageBase + 7;

// Event of an HTTP-DAV message whose resend failed.
inline constexpr uint32_t kEventHttpDavResendFailed = 0xC00004C0u;

// TnefResendRoutes - what the resend code lends the TNEF steps; any member may be empty.
struct TnefResendRoutes {
  // recipientList - the message's recipient list text (recorded in the processed marker and
  // in the message for the resend); nullopt on failure.
  std::function<std::optional<std::string>(MailMsgProperties&)> recipientList;
  // addMarkerRecipient - adds the TNEF marker recipient; false on failure.
  std::function<bool(MailMsgProperties&)> addMarkerRecipient;
  // resend - sends content again to the message's recipients; true when it was sent.
  std::function<bool(MailMsgProperties&, std::string_view content)> resend;
};

// SetTnefResendRoutes / TnefResendRoutesNow - the routes every later message uses.
void SetTnefResendRoutes(TnefResendRoutes routes);
[[nodiscard]] TnefResendRoutes TnefResendRoutesNow();

// TnefStep - one message as the TNEF steps see it.
struct TnefStep {
  MailMsgProperties& object;
  CMailMsgStream& stream;
  const config::EngineSettings& settings;
  const report::LogSettings& log;
  insert::InsertSink& sink;
  insert::MailDetails& details;
  MessageBytes& content;  // the message content; replaced when the rewrite is written
  const insert::InsertContext& insert;
  mime::MimeMessage* mime = nullptr;  // content parsed, when the caller has it (the rewrite may
                                      // change it; it is not used after the TNEF path took it)
};

// IsTnefMessage - the top body part of content is "application/ms-tnef".
[[nodiscard]] bool IsTnefMessage(std::string_view content);

// CheckTnef - kind 0: true when the message is a TNEF message this step took (noted, ignored
// or failed) and the body walk must not run.
[[nodiscard]] bool CheckTnef(TnefStep& step);
// CheckHttpDav - kind 0: true when the message is an HTTP-DAV message taken by the resend
// (sent again, or its recipient list could not be written).
[[nodiscard]] bool CheckHttpDav(TnefStep& step);
// ProcessTnefMessage - kind 4: true when the TNEF path took the message.
[[nodiscard]] bool ProcessTnefMessage(TnefStep& step);

}  // namespace drelm::engine::pipeline
