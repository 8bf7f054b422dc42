// local_delivery.cpp - local or remote delivery in its envelope, field and text forms.
#include "engine/checks/local_delivery.h"

#include "common/messages/function_code.h"
#include "engine/checks/message_source.h"
#include "engine/domains/domain_match.h"
#include "engine/message/header_address.h"
#include "engine/message/header_lines.h"

namespace drelm::engine::checks {

namespace {

constexpr std::string_view kRecipientHeaders[] = {"To:", "Cc:", "Bcc:"};

// HeaderRecipients - the addresses of the To, Cc and Bcc values of a header block; null when
// all three are absent or blank.
std::optional<std::vector<std::string>> HeaderRecipients(std::string_view headers) {
  bool any = false;
  std::vector<std::string> addresses;
  for (const std::string_view name : kRecipientHeaders) {
    const std::optional<std::string> value = message::GetHeaderValue(headers, name);
    if (!value || value->find_first_not_of(" \t\r\n") == std::string::npos) continue;
    any = true;
    for (std::string& address : message::ParseAddressList(*value, false)) {
      addresses.push_back(std::move(address));
    }
  }
  if (!any) return std::nullopt;
  return addresses;
}

// HeaderDecision - the header forms' decision; failureLine names the fields when none holds a
// recipient.
bool HeaderDecision(const CheckContext& context, std::string_view headers,
                    const char16_t* failureLine) {
  const std::optional<std::vector<std::string>> addresses = HeaderRecipients(headers);
  if (!addresses || addresses->empty()) {
    Log(context, 2, failureLine);
    return false;
  }
  return AllRecipientsLocal(context, *addresses);
}

constexpr char16_t kHeaderFailure[] =
    u"Failed to get the message To/CC/BCC headers for a local domain check. Assuming outbound";
constexpr char16_t kFieldFailure[] =
    u"Failed to get the message IM To/CC/BCC fields for a local domain check. Assuming outbound";

// SinkHeaderForm - a header form over the message object's header block.
bool SinkHeaderForm(const CheckContext& context, MailMsgProperties& message, uint16_t functionCode,
                    const char16_t* failureLine) {
  const common::FunctionCodeGuard guard(functionCode);
  return Guarded(context, kEventLocalDelivery, false, [&] {
    if (context.settings.checkForLocalDomains == insert::kNo) return false;
    const std::optional<HeaderBlock> headers = ReadHeaderBlock(message);
    if (!headers) {
      const std::u16string line = platform::text::FormatString(
          u"Failed to get the %ls address for the %ls check", u"TO", u"local");
      context.sink.LogMsg(2, line);
      context.sink.ReportEvent(kEventLocalDelivery, 1, line);
      return false;
    }
    return HeaderDecision(context, *headers, failureLine);
  });
}

}  // namespace

bool IsLocalRecipient(const CheckContext& context, std::string_view address) {
  const size_t at = address.rfind('@');
  if (at == std::string_view::npos) return false;
  const std::u16string domain = domains::FoldCase(Wide(address.substr(at + 1)));
  for (const domains::DomainEntry& entry : context.domains) {
    if (entry.enabled != insert::kEnabled && entry.enabledInternal != insert::kEnabled) continue;
    if (domains::DomainNameMatchesFolded(entry.matchName, domain)) return true;
  }
  return false;
}

bool AllRecipientsLocal(const CheckContext& context, const std::vector<std::string>& addresses) {
  bool any = false;
  for (const std::string& address : addresses) {
    if (address.find('@') == std::string::npos) continue;
    any = true;
    if (!IsLocalRecipient(context, address)) return false;
  }
  return any;
}

bool SinkCheckLocalSmtpRecipients(const CheckContext& context, MailMsgProperties& message) {
  const common::FunctionCodeGuard guard(code::kSinkCheckLocalSmtpRecipients);
  return Guarded(context, kEventLocalDelivery, false, [&] {
    if (context.settings.checkForLocalDomains == insert::kNo) return false;
    const std::optional<std::vector<std::string>> addresses = ReadRecipientAddresses(message);
    if (!addresses) {
      Log(context, 3, u"Failed to get the SMTP list of recipients. Using headers instead");
      return SinkCheckLocalImRecipients(context, message);
    }
    return AllRecipientsLocal(context, *addresses);
  });
}

bool SinkCheckLocalImRecipients(const CheckContext& context, MailMsgProperties& message) {
  return SinkHeaderForm(context, message, code::kSinkCheckLocalImRecipients, kFieldFailure);
}

bool SinkCheckLocalHeaderRecipients(const CheckContext& context, MailMsgProperties& message) {
  return SinkHeaderForm(context, message, code::kSinkCheckLocalHeaderRecipients, kHeaderFailure);
}

bool SinkIsInternal(const CheckContext& context, MailMsgProperties& message) {
  return context.settings.useHeaderRecipientsForLocal == insert::kYes
             ? SinkCheckLocalHeaderRecipients(context, message)
             : SinkCheckLocalSmtpRecipients(context, message);
}

bool IsLocalDelivery(const CheckContext& context, const MailDetails& details) {
  const common::FunctionCodeGuard guard(code::kIsLocalDelivery);
  return Guarded(context, kEventLocalDelivery, false, [&] {
    if (context.settings.checkForLocalDomains == insert::kNo) return false;
    if (!ContentIsValid(context, details, u"local delivery")) return false;
    return HeaderDecision(context, details.content, kHeaderFailure);
  });
}

}  // namespace drelm::engine::checks
