// sender_decisions.cpp - sender domain, sender validity and sender group in every form.
#include "engine/checks/sender_decisions.h"

#include <chrono>

#include "engine/checks/message_source.h"
#include "engine/domains/domain_match.h"
#include "engine/message/header_address.h"
#include "engine/message/header_lines.h"

namespace drelm::engine::checks {

namespace {

using Sender = std::optional<std::string_view>;

Sender FromOf(const std::optional<std::string>& text) {
  return text ? Sender(*text) : std::nullopt;
}

Sender FromPointer(const char* text) { return text ? Sender(text) : std::nullopt; }

// RawFrom - the "From:" value of the details' raw message.
std::optional<std::string> RawFrom(const MailDetails& details) {
  return message::GetHeaderValue(details.content, "From:");
}

bool TakesPart(const domains::DomainEntry& entry, SenderKind kind) noexcept {
  switch (kind) {
    case SenderKind::kInternal: return entry.enabledInternal != insert::kDisabled;
    case SenderKind::kExternal: return entry.enabled != insert::kDisabled;
    default: return true;
  }
}

// DomainDecision - the domain index of a sender text; the form's lines for a missing sender and
// one without an address.
struct DomainLines {
  const char16_t* found;
  const char16_t* missing;     // null sender text
  const char16_t* unparsable;  // no address in it; null: silent
};

int32_t DomainDecision(const CheckContext& context, Sender sender, SenderKind kind,
                       const DomainLines& lines) {
  if (!sender) {
    if (lines.missing) Log(context, 1, lines.missing);
    return -1;
  }
  const std::optional<std::string> address = SenderAddressOf(*sender);
  if (!address) {
    if (lines.unparsable) Log(context, 2, lines.unparsable);
    return -1;
  }
  return FindSenderDomain(context, *address, kind, lines.found);
}

constexpr DomainLines kTextDomain{u"Found the valid domain '%ls'",
                                  u"Sender is invalid for the domain check", nullptr};
constexpr DomainLines kEnvelopeDomain{u"Found the valid SMTP domain '%ls'", nullptr, nullptr};
constexpr DomainLines kFromDomain{u"Found the valid IM domain '%ls'", nullptr,
                                  u"Failed to parse the FROM address for the domain check"};

// ValidityDecision - the disclaimer-users test of a sender text.
bool ValidityDecision(const CheckContext& context, Sender sender) {
  if (context.settings.disclaimerUsersGroup != insert::kEnabled) return true;
  const std::optional<std::string> address = sender ? SenderAddressOf(*sender) : std::nullopt;
  if (!address) {
    Log(context, 1, u"Sender is invalid for the sender validity check");
    return false;
  }
  const auto start = std::chrono::steady_clock::now();
  const bool member = domains::IsUserInGroup(context.groups, -2, u"", Wide(*address), context.sink);
  context.counters.DirectoryTime(std::chrono::steady_clock::now() - start);
  if (member) {
    context.counters.Count(CheckCounter::kDisclaimerGroupProcessed);
    Log(context, 3, u"Sender is in the disclaimer group");
  } else {
    Log(context, 3, u"Sender is NOT in the disclaimer group");
  }
  return member;
}

// GroupDecision - the user-defined group of a sender text.
int32_t GroupDecision(const CheckContext& context, Sender sender, bool internal) {
  const std::vector<domains::GroupEntry>& groups = context.groups.userDefined;
  if (groups.empty()) return -1;
  const std::optional<std::string> address = sender ? SenderAddressOf(*sender) : std::nullopt;
  if (!address) {
    Log(context, 1, u"Sender is invalid for the group check");
    return -1;
  }
  const std::u16string mail = Wide(*address);
  for (size_t i = 0; i < groups.size(); ++i) {
    const domains::GroupEntry& group = groups[i];
    if (!group.slot.IsOn()) continue;
    if (internal && group.applyTo == domains::kApplyExternalOnly) continue;
    if (!internal && group.applyTo == domains::kApplyInternalOnly) continue;
    if (!domains::IsUserInGroup(context.groups, static_cast<int32_t>(i), u"", mail, context.sink)) {
      continue;
    }
    context.counters.Count(CheckCounter::kGroupDisclaimersProcessed);
    Log(context, 3, u"Sender '%ls' is in the group '%ls'", mail, group.LogName());
    return static_cast<int32_t>(i);
  }
  if (groups.size() == 1) {
    Log(context, 3, u"Sender '%ls' was not found in the group '%ls'", mail, groups[0].LogName());
  } else {
    Log(context, 3, u"Sender '%ls' was not found in any of the %d groups", mail,
        static_cast<int>(groups.size()));
  }
  return -1;
}

}  // namespace

std::optional<std::string> SenderAddressOf(std::string_view senderText) {
  return message::GetAddress(senderText, false);
}

int32_t FindSenderDomain(const CheckContext& context, std::string_view address, SenderKind kind,
                         const char16_t* foundLine) {
  const size_t at = address.rfind('@');
  if (at == std::string_view::npos) return -1;
  const std::u16string domain = domains::FoldCase(Wide(address.substr(at + 1)));
  for (size_t i = 0; i < context.domains.size(); ++i) {
    const domains::DomainEntry& entry = context.domains[i];
    if (!TakesPart(entry, kind) || !domains::DomainNameMatchesFolded(entry.matchName, domain)) {
      continue;
    }
    Log(context, 3, foundLine, entry.name);
    return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t GetSenderDomainIndex(const CheckContext& context, const char* sender, int32_t kind) {
  const SenderKind senderKind = kind == 0   ? SenderKind::kInternal
                                : kind == 1 ? SenderKind::kExternal
                                            : SenderKind::kEither;
  return Guarded(context, kEventTextSenderDomain, -1, [&] {
    return DomainDecision(context, FromPointer(sender), senderKind, kTextDomain);
  });
}

int32_t CheckSenderDomain(const CheckContext& context, const MailDetails& details,
                          SenderKind kind) {
  return Guarded(context, kEventTextSenderDomain, -1, [&] {
    if (!ContentIsValid(context, details, u"message domain")) return -1;
    return DomainDecision(context, FromOf(RawFrom(details)), kind, kTextDomain);
  });
}

int32_t SinkCheckSmtpSenderDomain(const CheckContext& context, MailMsgProperties& message,
                                  bool internal) {
  return Guarded(context, kEventSinkSenderDomain, -1, [&] {
    if (const std::optional<std::string> envelope = ReadEnvelopeSender(message)) {
      return DomainDecision(context, Sender(*envelope), KindOf(internal), kEnvelopeDomain);
    }
    Log(context, 3, u"%ls SMTP sender address is not present (using From instead)", u"Domain");
    return SinkCheckImSenderDomain(context, message, internal);
  });
}

int32_t SinkCheckImSenderDomain(const CheckContext& context, MailMsgProperties& message,
                                bool internal) {
  return Guarded(context, kEventSinkSenderDomain, -1, [&] {
    const std::optional<std::string> from = SinkFromText(context, message, u"domain");
    if (!from) return -1;
    return DomainDecision(context, Sender(*from), KindOf(internal), kFromDomain);
  });
}

bool IsValidSender(const CheckContext& context, const char* sender) {
  return Guarded(context, kEventTextSenderValidity, false,
                 [&] { return ValidityDecision(context, FromPointer(sender)); });
}

bool CheckSenderValidity(const CheckContext& context, const MailDetails& details) {
  return Guarded(context, kEventTextSenderValidity, false, [&] {
    if (context.settings.disclaimerUsersGroup != insert::kEnabled) return true;
    if (!ContentIsValid(context, details, u"sender message validity")) return false;
    return ValidityDecision(context, FromOf(RawFrom(details)));
  });
}

bool SinkCheckSenderGroup(const CheckContext& context, MailMsgProperties& message) {
  return Guarded(context, kEventSinkSenderValidity, false, [&] {
    if (context.settings.disclaimerUsersGroup != insert::kEnabled) return true;
    return ValidityDecision(context,
                            FromOf(SinkSenderText(context, message, u"Valid", u"sender validity")));
  });
}

bool SinkCheckImSenderGroup(const CheckContext& context, MailMsgProperties& message) {
  return Guarded(context, kEventSinkSenderValidity, false, [&] {
    if (context.settings.disclaimerUsersGroup != insert::kEnabled) return true;
    return ValidityDecision(context, FromOf(SinkFromText(context, message, u"sender validity")));
  });
}

int32_t FindSenderGroup(const CheckContext& context, const char* sender, bool internal) {
  return Guarded(context, kEventTextSenderGroup, -1,
                 [&] { return GroupDecision(context, FromPointer(sender), internal); });
}

int32_t CheckSenderGroup(const CheckContext& context, const MailDetails& details, bool internal) {
  return Guarded(context, kEventTextSenderGroup, -1, [&] {
    if (context.groups.userDefined.empty()) return -1;
    if (!ContentIsValid(context, details, u"message group")) return -1;
    return GroupDecision(context, FromOf(RawFrom(details)), internal);
  });
}

int32_t SinkGetGroupIndex(const CheckContext& context, MailMsgProperties& message, bool internal) {
  return Guarded(context, kEventSinkSenderGroup, -1, [&] {
    if (context.groups.userDefined.empty()) return -1;
    return GroupDecision(
        context, FromOf(SinkSenderText(context, message, u"Group index", u"group")), internal);
  });
}

int32_t SinkGetImGroupIndex(const CheckContext& context, MailMsgProperties& message,
                            bool internal) {
  return Guarded(context, kEventSinkSenderGroup, -1, [&] {
    if (context.groups.userDefined.empty()) return -1;
    return GroupDecision(context, FromOf(SinkFromText(context, message, u"group")), internal);
  });
}

}  // namespace drelm::engine::checks
