// sender_decisions.h - which configured domain the sender belongs to, whether the sender may
// receive disclaimers at all (the built-in group "Disclaimer users"), and which user-defined
// group the sender falls into.
//
// The sender is an address taken out of a sender text: a From value ("Name <a@b>", a bare
// address, an RFC 5322 list whose first mailbox counts) or an envelope address. Every form takes
// it the same way, so the envelope, From and raw-text forms give one answer for one sender. A
// domain matches under the rule of engine/domains (the configured name itself, a subdomain of
// it, or a dot-less name as the first label), tried in configured order, first match wins; a
// domain takes part unless its switch for the direction is 1 ("Enabled_IN" internal,
// "Enabled" external; kind 2 takes every domain).
//
// Failures end in -1 (no domain, no group) or "not valid", after their log line; a sender that
// cannot be had or holds no address is never valid.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/checks/check_context.h"
#include "platform/mailmsg/mail_msg.h"

namespace drelm::engine::checks {

using platform::mailmsg::MailMsgProperties;

// SenderAddressOf - the address of a sender text, null when it holds none.
[[nodiscard]] std::optional<std::string> SenderAddressOf(std::string_view senderText);

// FindSenderDomain - the index of the first domain taking part for kind that the address's
// domain matches, or -1; a match is logged at level 3 with foundLine ("... '%ls'", the name).
[[nodiscard]] int32_t FindSenderDomain(const CheckContext& context, std::string_view address,
                                       SenderKind kind, const char16_t* foundLine);

// GetSenderDomainIndex - the text form behind the engine's export: sender is a From value or
// an address (null logs "Sender is invalid for the domain check"); kind 0 internal, 1 external,
// 2 either (other numbers count as either).
[[nodiscard]] int32_t GetSenderDomainIndex(const CheckContext& context, const char* sender,
                                           int32_t kind);
// CheckSenderDomain - GetSenderDomainIndex on the raw message's "From:".
[[nodiscard]] int32_t CheckSenderDomain(const CheckContext& context, const MailDetails& details,
                                        SenderKind kind);
// SinkCheckSmtpSenderDomain / SinkCheckImSenderDomain - the envelope form (falling back to From)
// and the From form.
[[nodiscard]] int32_t SinkCheckSmtpSenderDomain(const CheckContext& context,
                                                MailMsgProperties& message, bool internal);
[[nodiscard]] int32_t SinkCheckImSenderDomain(const CheckContext& context,
                                              MailMsgProperties& message, bool internal);

// IsValidSender - true when "Disclaimer users" is off or the sender is a member of it.
[[nodiscard]] bool IsValidSender(const CheckContext& context, const char* sender);
// CheckSenderValidity - IsValidSender on the raw message's "From:".
[[nodiscard]] bool CheckSenderValidity(const CheckContext& context, const MailDetails& details);
// SinkCheckSenderGroup / SinkCheckImSenderGroup - the envelope form (falling back to From) and
// the From form.
[[nodiscard]] bool SinkCheckSenderGroup(const CheckContext& context, MailMsgProperties& message);
[[nodiscard]] bool SinkCheckImSenderGroup(const CheckContext& context, MailMsgProperties& message);

// FindSenderGroup - the index of the first user-defined group, in configured order, that is on,
// applies to the direction and holds the sender; -1 when none (or no groups are loaded).
[[nodiscard]] int32_t FindSenderGroup(const CheckContext& context, const char* sender,
                                      bool internal);
// CheckSenderGroup - FindSenderGroup on the raw message's "From:".
[[nodiscard]] int32_t CheckSenderGroup(const CheckContext& context, const MailDetails& details,
                                       bool internal);
// SinkGetGroupIndex / SinkGetImGroupIndex - the envelope form (falling back to From) and the
// From form.
[[nodiscard]] int32_t SinkGetGroupIndex(const CheckContext& context, MailMsgProperties& message,
                                        bool internal);
[[nodiscard]] int32_t SinkGetImGroupIndex(const CheckContext& context, MailMsgProperties& message,
                                          bool internal);

}  // namespace drelm::engine::checks
