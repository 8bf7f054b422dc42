// tnef_path.cpp - CheckTnef, CheckHttpDav and ProcessTnefMessage.
#include "engine/pipeline/tnef_path.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "common/strings/strings.h"
#include "engine/archive/message_archive.h"
#include "engine/message/header_lines.h"
#include "engine/pipeline/recipients.h"
#include "engine/report/message_files.h"
#include "engine/tnefmsg/tnef_rewrite.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::engine::pipeline {
namespace {

using platform::mailmsg::kPropMessageStage;
using platform::mailmsg::kPropMessageStatus;
using platform::mailmsg::kSOk;
using platform::text::FormatString;

std::mutex g_routesLock;
TnefResendRoutes g_routes;

uint32_t Stage(MailMsgProperties& object) {
  uint32_t value = 0;
  return object.GetDWORD(kPropMessageStage, &value) == kSOk ? value : 0;
}

void SetStage(TnefStep& step, uint32_t stage) {
  const HResult written = step.object.PutDWORD(kPropMessageStage, stage);
  if (written != kSOk)
    step.sink.LogMsg(1, FormatString(u"Error setting the message ID (%X)",
                                     static_cast<uint32_t>(written)));
}

// RecipientList - the recipient list text through the resend route, or the envelope's
// addresses separated by commas when no route is installed.
std::optional<std::string> RecipientList(TnefStep& step, const TnefResendRoutes& routes) {
  if (routes.recipientList) return routes.recipientList(step.object);
  std::string list;
  for (const report::EnvelopeAddress& address : ReadEnvelope(step.object, {}).recipients) {
    if (address.smtp.empty()) continue;
    if (!list.empty()) list += ',';
    list += address.smtp;
  }
  return list;
}

// Resend - the rewritten content through the resend route; true when it was sent.
bool Resend(TnefStep& step, const TnefResendRoutes& routes, std::string_view content) {
  return routes.resend && routes.resend(step.object, content);
}

// CameBack - the mail host received the message on its reinjection listener: one of the
// engine's own resends, which is never sent on again (that would send it round forever).
bool CameBack(MailMsgProperties& object) {
  uint32_t value = 0;
  return object.GetDWORD(platform::mailmsg::kPropReceivedOnReinjection, &value) == kSOk &&
         value == 1;
}

void Dump(TnefStep& step, std::string_view content, const char* label) {
  static_cast<void>(report::WriteMailDump(content, 4, label, nullptr));
  (void)step;
}

}  // namespace

void SetTnefResendRoutes(TnefResendRoutes routes) {
  std::lock_guard<std::mutex> lock(g_routesLock);
  g_routes = std::move(routes);
}

TnefResendRoutes TnefResendRoutesNow() {
  std::lock_guard<std::mutex> lock(g_routesLock);
  return g_routes;
}

bool IsTnefMessage(std::string_view content) {
  const std::string_view headers = content.substr(0, message::FindHeaderEnd(content));
  const std::optional<std::string> type = message::GetHeaderValue(headers, "Content-Type:");
  if (!type) return false;
  std::string media = type->substr(0, type->find(';'));
  media.erase(std::remove_if(media.begin(), media.end(),
                             [](unsigned char c) { return std::isspace(c); }),
              media.end());
  std::transform(media.begin(), media.end(), media.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return media == "application/ms-tnef";
}

bool CheckTnef(TnefStep& step) {
  if (step.content.empty() || !IsTnefMessage(step.content)) return false;
  if (step.settings.ignoreTnefMail == insert::kYes) {
    SetStage(step, kStageCheckAgain);
    return true;
  }
  if (Stage(step.object) == kStageTnefFound) return false;
  step.sink.LogMsg(3, FormatString(u"Message is a %ls", u"TNEF message (processing)"));
  const bool read = step.details.tnefMatched;
  const bool rewritable = step.details.tnefAttachmentsRead;
  if (!rewritable) {
    step.sink.LogMsg(3, u"TNEF message ignored");
    return true;
  }
  if (!read) {
    step.sink.LogMsg(1, FormatString(u"Failed to check the TNEF (%X)", 0u));
    return true;
  }
  const TnefResendRoutes routes = TnefResendRoutesNow();
  if (!routes.resend || !routes.addMarkerRecipient || CameBack(step.object)) {
    // Without a resend, or for one of the engine's own resends, the message is rewritten in
    // place when the next event takes it.
    SetStage(step, kStageCheckAgain);
    return true;
  }
  if (!RecipientList(step, routes)) {
    step.sink.LogMsg(1, u"Failed to create the TNEF recipient list");
    return true;
  }
  SetStage(step, kStageTnefFound);
  if (!routes.addMarkerRecipient(step.object))
    step.sink.LogMsg(1, u"Failed to add the TNEF recipient to the message.");
  return true;
}

bool CheckHttpDav(TnefStep& step) {
  if (step.settings.ignoreHttpDavMail == insert::kYes) return false;
  const TnefResendRoutes routes = TnefResendRoutesNow();
  // Without a resend an HTTP-DAV message takes the ordinary walk: it is never held back. One
  // that came back from the resend takes it too.
  if (!routes.resend || CameBack(step.object)) return false;
  const std::string headers =
      message::Unfold(std::string_view(step.content).substr(0, message::FindHeaderEnd(step.content)));
  bool dav = false;
  // Every "Received:" line counts, not only the first.
  for (size_t at = 0; !dav && at < headers.size();) {
    const size_t end = std::min(headers.find('\n', at), headers.size());
    const std::string line(headers.substr(at, end - at));
    if (line.size() > 9 && common::StrFindNoCase(line.substr(0, 9).c_str(), "received:") &&
        (common::StrFindNoCase(line.c_str(), "HTTP with MS-WebStorage") ||
         common::StrFindNoCase(line.c_str(), "Microsoft Exchange Server HTTP-DAV")))
      dav = true;
    at = end + 1;
  }
  if (!dav) return false;
  step.sink.LogMsg(3, FormatString(u"Message is a %ls", u"HTTP-DAV message. Processing"));
  if (!RecipientList(step, routes)) {
    step.sink.LogMsg(1, u"Failed to create the HTTP-DAV recipient list");
    return true;
  }
  if (Resend(step, routes, step.content)) {
    static_cast<void>(step.object.PutDWORD(kPropMessageStatus,
                                           platform::mailmsg::kStatusAbortDelivery));
    return true;
  }
  // The message as received is whole: rather than hold it in bad mail, it takes the ordinary
  // walk and is delivered with its disclaimers in place.
  step.sink.ReportEvent(kEventHttpDavResendFailed, 1, u"");
  step.sink.LogMsg(2, u"Failed to resend the HTTP-DAV message; adding the disclaimer in place");
  return false;
}

bool ProcessTnefMessage(TnefStep& step) {
  if (step.content.empty()) return false;
  const uint32_t dumpBody = step.settings.insert.dumpBody;
  if (dumpBody == 6 || dumpBody == 8)
    Dump(step, step.content, "Dumping pre-disclaimer TNEF message content");
  if (!IsTnefMessage(step.content)) return false;
  if (step.settings.ignoreTnefMail == insert::kYes) {
    SetStage(step, kStageCheckAgain);
    return true;
  }
  if (Stage(step.object) == kStageTnefRewritten) return false;
  SetStage(step, kStageTnefRewritten);
  step.sink.LogMsg(3, FormatString(u"Message is a %ls", u"TNEF message (processing)"));
  if (step.log.archiveMail == 14)
    static_cast<void>(report::ArchiveMessageStream(step.content, step.details.subject));
  AddCopyToRecipient(step.object, 12, step.sink);

  const TnefResendRoutes routes = TnefResendRoutesNow();
  const std::optional<std::string> recipients = RecipientList(step, routes);
  if (!recipients) {
    step.sink.LogMsg(1, u"Failed to create the TNEF recipient list");
    return true;
  }
  HResult result = insert::kNothingAdded;
  tnefmsg::TnefRewrite rewrite;
  if (step.details.tnefMatched && step.details.tnefAttachmentsRead) {
    const tnefmsg::TnefRewriteSettings settings{step.settings.removeOldImages,
                                                step.settings.htmlImages, {}};
    rewrite = step.mime ? tnefmsg::RewriteTnefContent(step.mime, step.content, step.details,
                                                      *recipients, settings, step.insert)
                        : tnefmsg::RewriteTnefContent(step.content, step.details, *recipients,
                                                      settings, step.insert);
    result = rewrite.result;
  }
  if (result == insert::kDisclaimerAdded) {
    const HResult written = ReplaceContent(step.stream, rewrite.content, step.content);
    if (written != kSOk) {
      // ReplaceContent has put the old content back.
      step.sink.LogMsg(1, FormatString(u"Failed to write the new TNEF message content (%X)",
                                       static_cast<uint32_t>(written)));
      result = written;
    } else {
      step.content.Replace(std::move(rewrite.content));
      step.details.content = step.content;
      step.sink.LogMsg(3, u"Successfully set the new TNEF message content");
    }
  }
  if (result == insert::kDisclaimerAdded) {
    if (step.log.archiveMail == 12)
      static_cast<void>(report::ArchiveMessageStream(step.content, step.details.subject));
    // A resend that went out replaces the message as received; without one the rewritten
    // message itself goes on.
    if (Resend(step, routes, step.content)) {
      static_cast<void>(step.object.PutDWORD(kPropMessageStatus,
                                             platform::mailmsg::kStatusAbortDelivery));
    } else if (routes.resend) {
      step.sink.LogMsg(2, u"Failed to resend the TNEF message; it is delivered rewritten in place");
    }
  } else if (result == insert::kNothingAdded) {
    step.sink.LogMsg(3, u"Ignoring TNEF message...");
  } else {
    step.sink.LogMsg(1, FormatString(u"Failed to add to the TNEF message (%X)",
                                     static_cast<uint32_t>(result)));
  }
  if (dumpBody == 7 || dumpBody == 8)
    Dump(step, step.content, "Dumping post-disclaimer TNEF message content");
  return true;
}

}  // namespace drelm::engine::pipeline
