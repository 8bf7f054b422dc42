// tnef_routes.cpp - the pipeline's TNEF resend routes over the recipient lists and resends.
#include "engine/resend/tnef_routes.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/config/settings_locks.h"
#include "engine/config/settings_state.h"
#include "engine/pipeline/recipients.h"
#include "engine/report/engine_sink.h"
#include "engine/resend/recipient_lists.h"
#include "engine/resend/resend_send.h"
#include "platform/text/format.h"

namespace drelm::engine::resend {

using namespace platform::mailmsg;
using platform::text::FormatString;

namespace {

insert::InsertSink& Sink() { return report::TheEngineSink(); }

std::optional<std::string> RecipientList(MailMsgProperties& message) {
  const config::SettingsPtr settings = config::CurrentSettings();
  const bool encode = settings->encodeRecipients == insert::kYes;
  std::string lines;
  if (WriteRecipientList(message, nullptr, encode, Sink()) != kSOk ||
      WriteRecipientList(message, &lines, encode, Sink()) != kSOk || lines.empty())
    return std::nullopt;
  return lines;
}

// AddMarker - the marker recipient after the others, which keep every property they have.
bool AddMarker(MailMsgProperties& message) {
  MailMsgRecipients* list = message.Recipients();
  std::unique_ptr<MailMsgRecipientsAdd> fresh;
  uint32_t count = 0;
  if (!list || list->AllocNewList(&fresh) != kSOk || !fresh || list->Count(&count) != kSOk)
    return false;
  const uint32_t smtp[] = {kPropRecipientAddressSmtp};
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t kind = kPropRecipientAddressSmtp;
    std::string address = pipeline::RecipientText(*list, i, kind);
    if (address.empty()) {
      kind = kPropRecipientAddressX500;
      address = pipeline::RecipientText(*list, i, kind);
    }
    if (kind == kPropRecipientAddressSmtp && IsTnefMarkerAddress(address)) return true;  // marked already
    const std::string_view names[] = {address};
    const uint32_t props[] = {kind};
    if (fresh->AddPrimary(names, props, nullptr, list, i) != kSOk) return false;
  }
  const std::string_view marker[] = {kTnefMarkerRecipient};
  return fresh->AddPrimary(marker, smtp, nullptr) == kSOk && list->WriteList(*fresh) == kSOk;
}

// Resend - the message as it now stands, without the mail lock for the time of the send.
bool Resend(MailMsgProperties& message, std::string_view /*content: the message's own*/) {
  const config::SettingsPtr settings = config::CurrentSettings();
  insert::InsertSink& sink = Sink();
  const bool locked = config::HoldsMailLock();
  if (locked) config::UnlockMail(*settings, sink);
  bool sent = settings->useSmtpService == insert::kYes && ResendMessage(message, *settings, sink);
  if (!sent) sent = ResendImMessage(message, *settings, sink);
  if (locked && config::LockMail(*settings, sink) == config::kLockMailFailed)
    sink.LogMsg(2, u"Failed to take the mail mutex again after the resend");
  return sent;
}

}  // namespace

pipeline::TnefResendRoutes TnefResendRoutesOfEngine() {
  pipeline::TnefResendRoutes routes;
  routes.recipientList = RecipientList;
  routes.addMarkerRecipient = AddMarker;
  routes.resend = Resend;
  return routes;
}

void InstallTnefResendRoutes() { pipeline::SetTnefResendRoutes(TnefResendRoutesOfEngine()); }

void RemoveTnefResendRoutes() { pipeline::SetTnefResendRoutes({}); }

HResult RestoreTnefResendRecipients(MailMsgProperties& message, std::string_view markerList,
                                    bool verified, insert::InsertSink& sink) {
  if (markerList.empty()) return kSFalse;
  if (!verified) {
    sink.LogMsg(1, u"Ignoring the recipient list of a processed TNEF message that is not a "
                   u"verified resend");
    return kSFalse;
  }
  std::vector<TrackedRecipient> recipients;
  size_t start = 0;
  while (start < markerList.size()) {
    size_t end = markerList.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = markerList.size();
    std::optional<TrackedRecipient> recipient = ParseTrText(markerList.substr(start, end - start));
    if (recipient && !IsTnefMarkerAddress(recipient->address)) recipients.push_back(std::move(*recipient));
    start = end + 1;
  }
  if (recipients.empty()) {
    sink.LogMsg(1, u"Failed to find the recipients in the list");
    return kSFalse;
  }
  const HResult result = SetRecipientList(message, recipients);
  if (result == kSOk) {
    sink.LogMsg(3, FormatString(u"Successfully replaced the old recipient list with %d new recipients",
                                static_cast<int>(recipients.size())));
  } else {
    sink.LogMsg(1, FormatString(u"Failed to set the recipients of the message (%X)",
                                static_cast<uint32_t>(result)));
  }
  return result;
}

}  // namespace drelm::engine::resend
