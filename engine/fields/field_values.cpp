// field_values.cpp - escaping per body kind and the server and mail field texts.
#include "engine/fields/field_values.h"

#include <array>
#include <cstdlib>

#include "common/disclaimer/disclaimer_text.h"
#include "engine/config/disclaimer_forms.h"
#include "engine/insert/disclaimer_text.h"
#include "platform/text/format.h"

namespace drelm::engine::fields {
namespace {

using config::MailField;
using config::ServerValue;

// The group that CreateRtfDisclaimer puts around a text; a value keeps only the escaped inside.
constexpr std::u16string_view kRtfGroupOpen = u"{\\pard\\plain ";
constexpr std::u16string_view kRtfGroupClose = u"\\par }";

// EscapeForRichText - the rich-text escapes of the disclaimer forms, without their group.
std::u16string EscapeForRichText(std::u16string_view value) {
  std::u16string group = config::CreateRtfDisclaimer(value);
  if (group.size() < kRtfGroupOpen.size() + kRtfGroupClose.size() ||
      std::u16string_view(group).substr(0, kRtfGroupOpen.size()) != kRtfGroupOpen ||
      std::u16string_view(group).substr(group.size() - kRtfGroupClose.size()) != kRtfGroupClose) {
    // The disclaimer forms changed their group: an escape we cannot trust must not reach mail.
    std::abort();
  }
  return group.substr(kRtfGroupOpen.size(),
                      group.size() - kRtfGroupOpen.size() - kRtfGroupClose.size());
}

constexpr std::array<const char16_t*, 12> kMonths{u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                                  u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};

}  // namespace

// EscapeFieldValue - see the header.
std::u16string EscapeFieldValue(std::u16string_view value, DisclaimerBodyType kind) {
  switch (kind) {
    case DisclaimerBodyType::kHtml: return common::EscapeHtmlText(value);
    case DisclaimerBodyType::kRichText: return EscapeForRichText(value);
    case DisclaimerBodyType::kEnriched: return insert::EscapePlainTextForEnriched(value);
    case DisclaimerBodyType::kPlainText: break;
  }
  return std::u16string(value);
}

// ServerFieldValue - see the header.
std::u16string_view ServerFieldValue(const config::ServerValues& server, uint32_t number) noexcept {
  switch (static_cast<ServerValue>(number)) {
    case ServerValue::kName: return server.name;
    case ServerValue::kIp: return server.ip;
    case ServerValue::kFqdn: return server.fqdn;
    case ServerValue::kDomainName: return server.domainName;
  }
  return {};
}

// MessageDateText - formatted by hand so that a locale set by the host cannot change it.
std::u16string MessageDateText(std::time_t when) {
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) return {};
  return platform::text::FormatString(u"%d %ls %d %02d:%02d:%02d", local.tm_mday,
                                      kMonths[static_cast<size_t>(local.tm_mon) % 12],
                                      local.tm_year + 1900, local.tm_hour, local.tm_min,
                                      local.tm_sec);
}

// MailFieldValue - see the header.
std::u16string_view MailFieldValue(const MailDetails& details, uint32_t number,
                                   std::u16string_view dateText) noexcept {
  switch (static_cast<MailField>(number)) {
    case MailField::kSender: return details.from;
    case MailField::kSubject: return details.subject;
    case MailField::kRecipients: return details.recipients;
    case MailField::kTo: return details.to;
    case MailField::kCc: return details.cc;
    case MailField::kBcc: return details.bcc;
    case MailField::kAttachments: return details.attachmentNames;
    case MailField::kNumberOfAttachments: return details.attachmentCount;
    case MailField::kAttachmentsSize: return details.attachmentSize;
    case MailField::kMessageDate: return dateText;
  }
  return {};
}

}  // namespace drelm::engine::fields
