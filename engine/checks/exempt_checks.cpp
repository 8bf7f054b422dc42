// exempt_checks.cpp - exempt sender, mailer and recipients in their sink and text forms.
#include "engine/checks/exempt_checks.h"

#include <algorithm>

#include "common/messages/function_code.h"
#include "engine/checks/message_source.h"
#include "engine/checks/sender_decisions.h"
#include "engine/message/gmime_support.h"
#include "engine/message/header_lines.h"

namespace drelm::engine::checks {

namespace {

using Sender = std::optional<std::string_view>;

// CollectMailboxes - every mailbox of a parsed list into out; false at the first one without a
// usable address (no "@", or nothing before or after it).
bool CollectMailboxes(InternetAddressList* list, std::vector<std::string>& out) {
  const int count = internet_address_list_length(list);
  for (int i = 0; i < count; ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
      if (!CollectMailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)),
                            out)) {
        return false;
      }
      continue;
    }
    if (!INTERNET_ADDRESS_IS_MAILBOX(address)) return false;
    const char* spec = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
    const std::string_view text = spec ? std::string_view(spec) : std::string_view();
    const size_t at = text.rfind('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == text.size()) return false;
    out.emplace_back(text);
  }
  return true;
}

// SplitEntries - the mailbox entries of an address list, in order: the list is cut at commas
// that stand outside quoted strings, angle brackets and comments; a group ("name: a, b;")
// gives the entries of its members. Blank entries are passed over. GMime parses each entry on
// its own afterwards, because on a whole list it silently drops an entry that holds no address.
// One pass, without recursion: groups do not nest, so a colon inside a group is text of the
// entry it stands in (and makes that entry invalid).
void SplitEntries(std::string_view text, std::vector<std::string_view>& entries) {
  size_t start = 0;
  bool quoted = false;
  bool group = false;
  int angle = 0;
  int comment = 0;
  auto flush = [&](size_t end) {
    const std::string_view entry = text.substr(start, end - start);
    if (entry.find_first_not_of(" \t\r\n") != std::string_view::npos) entries.push_back(entry);
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && (quoted || comment > 0)) {
      ++i;
    } else if (quoted) {
      quoted = c != '"';
    } else if (c == '"') {
      quoted = true;
    } else if (c == '(') {
      ++comment;
    } else if (c == ')' && comment > 0) {
      --comment;
    } else if (comment > 0) {
      continue;
    } else if (c == '<') {
      ++angle;
    } else if (c == '>' && angle > 0) {
      --angle;
    } else if (angle == 0 && c == ',') {
      flush(i);
      start = i + 1;
    } else if (angle == 0 && c == ':' && !group) {
      // A group: its members run to the next ";" (or the end).
      group = true;
      start = i + 1;
    } else if (angle == 0 && c == ';' && group) {
      // What follows the group up to the next comma belongs to no entry.
      flush(i);
      group = false;
      i = std::min(text.find(',', i), text.size());
      start = std::min(i + 1, text.size());
    }
  }
  if (start < text.size()) flush(text.size());
}

// SenderDecision - the "Exempt users" test of a sender text.
bool SenderDecision(const CheckContext& context, Sender sender) {
  const std::optional<std::string> address = sender ? SenderAddressOf(*sender) : std::nullopt;
  if (!address) {
    Log(context, 1, u"Sender is invalid for the exempt sender check");
    return false;
  }
  if (domains::IsUserInGroup(context.groups, -1, u"", Wide(*address), context.sink)) {
    context.counters.Count(CheckCounter::kExemptSender);
    Log(context, 3, u"Sender is exempt from adding a disclaimer");
    return true;
  }
  Log(context, 3, u"Sender is NOT exempt from adding a disclaimer");
  return false;
}

bool ExemptUsersOn(const CheckContext& context) {
  return context.settings.exemptUsersGroup == insert::kEnabled;
}

bool ExemptMailerSet(const CheckContext& context) {
  return !context.settings.noExemptMailers && !context.settings.exemptMailer.empty();
}

bool ExemptRecipientsOn(const CheckContext& context) {
  return (!context.settings.noExemptRecipientDomains &&
          !context.settings.exemptRecipientDomain.empty()) ||
         context.settings.exemptRecipientsGroup == insert::kEnabled;
}

// MailerDecision - the "X-Mailer:" test of a header block.
bool MailerDecision(const CheckContext& context, std::string_view headers) {
  const std::optional<std::string> mailer = message::GetHeaderValue(headers, "X-Mailer:");
  if (!mailer) return false;
  Log(context, 3, u"Found the X-Mailer: %ls", Wide(*mailer));
  if (ContainsNoCase(*mailer, context.settings.exemptMailer.c_str())) {
    context.counters.Count(CheckCounter::kExemptMailer);
    Log(context, 3, u"Mailer is exempt from adding a disclaimer");
    return true;
  }
  Log(context, 3, u"Mailer is NOT exempt from adding a disclaimer");
  return false;
}

// AddressIsExempt - one recipient address against the domain list or group -3.
bool AddressIsExempt(const CheckContext& context, std::string_view address) {
  const std::string& list = context.settings.exemptRecipientDomain;
  if (!context.settings.noExemptRecipientDomains && !list.empty()) {
    return IsExemptDomain(list, address.substr(address.rfind('@') + 1));
  }
  return domains::IsUserInGroup(context.groups, -3, u"", Wide(address), context.sink);
}

// RecipientsDecision - every present recipient header of a header block; the count goes up
// once for an exempt message.
bool RecipientsDecision(const CheckContext& context, std::string_view headers) {
  bool any = false;
  for (const std::string_view name : {"To:", "Cc:", "Bcc:"}) {
    const std::optional<std::string> value = message::GetHeaderValue(headers, name);
    if (!value) continue;
    any = true;
    if (!IsExemptRecipient(context, *value)) return false;
  }
  if (any) context.counters.Count(CheckCounter::kExemptRecipient);
  return any;
}

}  // namespace

std::optional<std::vector<std::string>> RecipientEntries(std::string_view value) {
  const std::string text = message::Unfold(value);
  std::vector<std::string_view> entries;
  SplitEntries(text, entries);
  message::EnsureGMime();
  std::vector<std::string> out;
  for (const std::string_view entry : entries) {
    const std::string one(entry);
    message::GObjectPtr<InternetAddressList> list(
        internet_address_list_parse(nullptr, one.c_str()));
    const size_t before = out.size();
    if (!list || !CollectMailboxes(list.get(), out) || out.size() != before + 1) {
      return std::nullopt;
    }
  }
  return out;
}

bool IsExemptDomain(std::string_view list, std::string_view domain) noexcept {
  constexpr std::string_view kBlank = " \t\r\n";
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    const size_t first = item.find_first_not_of(kBlank);
    if (first == std::string_view::npos) continue;
    item = item.substr(first, item.find_last_not_of(kBlank) - first + 1);
    if (item.front() == '@') item.remove_prefix(1);
    if (!item.empty() && EqualsNoCase(item, domain)) return true;
  }
  return false;
}

bool IsExemptSender(const CheckContext& context, const char* sender) {
  const common::FunctionCodeGuard guard(code::kIsExemptSender);
  return Guarded(context, kEventExemptSender, false, [&] {
    if (!ExemptUsersOn(context)) return false;
    return SenderDecision(context, sender ? Sender(sender) : std::nullopt);
  });
}

bool CheckExemptSender(const CheckContext& context, const MailDetails& details) {
  const common::FunctionCodeGuard guard(code::kCheckExemptSender);
  return Guarded(context, kEventCheckExemptSender, false, [&] {
    if (!ExemptUsersOn(context)) return false;
    if (!ContentIsValid(context, details, u"exempt sender message")) return false;
    const std::optional<std::string> from = message::GetHeaderValue(details.content, "From:");
    return IsExemptSender(context, from ? from->c_str() : nullptr);
  });
}

bool SinkIsExemptSender(const CheckContext& context, MailMsgProperties& message) {
  const common::FunctionCodeGuard guard(code::kSinkIsExemptSender);
  return Guarded(context, kEventExemptSender, false, [&] {
    if (!ExemptUsersOn(context)) return false;
    if (const std::optional<std::string> envelope = ReadEnvelopeSender(message)) {
      return SenderDecision(context, Sender(*envelope));
    }
    Log(context, 3, u"%ls SMTP sender address is not present (using From instead)", u"Exempt");
    return SinkIsExemptImSender(context, message);
  });
}

bool SinkIsExemptImSender(const CheckContext& context, MailMsgProperties& message) {
  const common::FunctionCodeGuard guard(code::kSinkIsExemptImSender);
  return Guarded(context, kEventExemptSender, false, [&] {
    if (!ExemptUsersOn(context)) return false;
    const std::optional<std::string> from = SinkFromText(context, message, u"exempt");
    return SenderDecision(context, from ? Sender(*from) : std::nullopt);
  });
}

bool IsExemptMailer(const CheckContext& context, const MailDetails& details) {
  const common::FunctionCodeGuard guard(code::kIsExemptMailer);
  return Guarded(context, kEventExemptMailer, false, [&] {
    if (!ExemptMailerSet(context)) return false;
    if (!ContentIsValid(context, details, u"exempt mailer")) return false;
    return MailerDecision(context, details.content);
  });
}

bool SinkIsExemptMailer(const CheckContext& context, MailMsgProperties& message) {
  const common::FunctionCodeGuard guard(code::kSinkIsExemptMailer);
  return Guarded(context, kEventExemptMailer, false, [&] {
    if (!ExemptMailerSet(context)) return false;
    const std::optional<HeaderBlock> headers = ReadHeaderBlock(message);
    return headers && MailerDecision(context, *headers);
  });
}

bool IsExemptRecipient(const CheckContext& context, std::string_view value) {
  const common::FunctionCodeGuard guard(code::kIsExemptRecipient);
  return Guarded(context, kEventExemptRecipient, false, [&] {
    if (!ExemptRecipientsOn(context)) return false;
    const std::optional<std::vector<std::string>> addresses = RecipientEntries(value);
    if (!addresses || addresses->empty()) {
      Log(context, 1, u"Recipient is invalid for the exempt recipient check");
      return false;
    }
    bool exempt = true;
    for (const std::string& address : *addresses) {
      if (!AddressIsExempt(context, address)) {
        exempt = false;
        break;
      }
    }
    Log(context, 3,
        exempt ? u"Recipient(s) '%ls' exempt from adding a disclaimer"
               : u"Recipient(s) '%ls' NOT exempt from adding a disclaimer",
        Wide(value));
    return exempt;
  });
}

bool CheckExemptRecipients(const CheckContext& context, const MailDetails& details) {
  const common::FunctionCodeGuard guard(code::kCheckExemptRecipients);
  return Guarded(context, kEventCheckExemptRecipients, false, [&] {
    if (!ExemptRecipientsOn(context)) return false;
    if (!ContentIsValid(context, details, u"exempt recipient")) return false;
    return RecipientsDecision(context, details.content);
  });
}

bool SinkCheckExemptRecipients(const CheckContext& context, MailMsgProperties& message) {
  const common::FunctionCodeGuard guard(code::kSinkCheckExemptRecipients);
  return Guarded(context, kEventCheckExemptRecipients, false, [&] {
    if (!ExemptRecipientsOn(context)) return false;
    const std::optional<HeaderBlock> headers = ReadHeaderBlock(message);
    return headers && RecipientsDecision(context, *headers);
  });
}

}  // namespace drelm::engine::checks
