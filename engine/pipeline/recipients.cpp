// recipients.cpp - the message object's recipient list and envelope.
#include "engine/pipeline/recipients.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "engine/archive/agent_exports.h"
#include "engine/checks/message_source.h"
#include "engine/message/header_lines.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::engine::pipeline {

using namespace platform::mailmsg;
using platform::text::FormatString;

namespace {

// The address properties of a recipient, the SMTP one first.
constexpr std::array<uint32_t, 3> kAddressProps = {kPropRecipientAddressSmtp, kPropRecipientAddressX500,
                                                   kPropRecipientAddressLegacy};

}  // namespace

std::string RecipientText(MailMsgRecipientsBase& list, uint32_t index, uint32_t prop) {
  return ReadString(list, index, prop).value_or(std::string());
}

std::string MessageText(MailMsgProperties& message, uint32_t prop) {
  return ReadString(message, prop).value_or(std::string());
}

HResult AddRecipientToMessage(MailMsgProperties& message, bool keepExisting,
                              std::string_view address, uint32_t flags, insert::InsertSink& sink) {
  MailMsgRecipients* list = message.Recipients();
  if (!list) {
    sink.LogMsg(2, u"Failed to get the SMTP list of recipients");
    return kEFail;
  }
  std::unique_ptr<MailMsgRecipientsAdd> added;
  HResult result = list->AllocNewList(&added);
  if (result != kSOk || !added) return result != kSOk ? result : kEFail;
  uint32_t count = 0;
  if (keepExisting && (result = list->Count(&count)) != kSOk) return result;
  for (uint32_t i = 0; i < count; ++i) {
    // The copy keeps every property; its first address is named again as it stands.
    uint32_t prop = kPropRecipientAddressSmtp;
    std::string name;
    for (uint32_t candidate : kAddressProps) {
      name = RecipientText(*list, i, candidate);
      if (!name.empty()) {
        prop = candidate;
        break;
      }
    }
    const std::string_view names[] = {name};
    const uint32_t props[] = {prop};
    if ((result = added->AddPrimary(names, props, nullptr, list, i)) != kSOk) return result;
  }
  const std::string_view names[] = {address};
  const uint32_t props[] = {kPropRecipientAddressSmtp};
  uint32_t index = 0;
  if ((result = added->AddPrimary(names, props, &index)) != kSOk) return result;
  if (flags != 0 && (result = added->PutDWORD(index, kPropRecipientFlags, flags)) != kSOk)
    return result;
  return list->WriteList(*added);
}

bool AddCopyToRecipient(MailMsgProperties& message, int32_t mode, insert::InsertSink& sink) {
  char16_t buffer[256] = {};
  const int32_t length = archive::GetCopyToRecipient(buffer, 256, mode);
  if (length <= 0 || length >= 256) return false;
  const std::string address = platform::text::Utf16ToUtf8(std::u16string_view(buffer, length));
  // One message gets the copy once, however many steps ask for it.
  if (MailMsgRecipients* list = message.Recipients()) {
    uint32_t count = 0;
    if (list->Count(&count) == kSOk) {
      for (uint32_t i = 0; i < count; ++i) {
        const std::string present = RecipientText(*list, i, kPropRecipientAddressSmtp);
        if (present.size() == address.size() &&
            std::equal(present.begin(), present.end(), address.begin(), [](char a, char b) {
              return std::tolower(static_cast<unsigned char>(a)) ==
                     std::tolower(static_cast<unsigned char>(b));
            }))
          return false;
      }
    }
  }
  const HResult result = AddRecipientToMessage(message, true, address, 0, sink);
  if (result != kSOk) {
    sink.LogMsg(1, FormatString(u"Failed to add the copy recipient %ls (%X)", buffer,
                                static_cast<uint32_t>(result)));
    return false;
  }
  return true;
}

report::Envelope ReadEnvelope(MailMsgProperties& message, std::string_view headers) {
  report::Envelope envelope;
  envelope.sender.smtp = checks::ReadEnvelopeSender(message).value_or(std::string());
  if (MailMsgRecipients* list = message.Recipients()) {
    uint32_t count = 0;
    if (list->Count(&count) == kSOk) {
      for (uint32_t i = 0; i < count; ++i) {
        envelope.recipients.push_back({RecipientText(*list, i, kPropRecipientAddressSmtp),
                                       RecipientText(*list, i, kPropRecipientAddressLegacy),
                                       RecipientText(*list, i, kPropRecipientAddressX500)});
      }
    }
  }
  envelope.subject = message::GetHeaderValue(headers, "Subject:").value_or(std::string());
  uint32_t size = 0;
  if (message.GetContentSize(&size) == kSOk) envelope.size = size;
  return envelope;
}

}  // namespace drelm::engine::pipeline
