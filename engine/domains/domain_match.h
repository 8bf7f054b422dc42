// domain_match.h - whether a sender's mail domain belongs to a configured domain.
//
// A configured name (a leading "@" ignored) matches the sender's domain when the two are equal
// or the sender's domain is a subdomain of it ("example.com" takes "example.com" and
// "mail.example.com", never "badexample.com" nor "example.com.evil.net"). A configured name
// without a dot also matches the first label of the sender's domain ("example" takes
// "example.com" and "example.org"). Case is ignored; an empty name matches nothing.
//
// The per-message checks compare one address with every configured domain, so the configured
// names are folded once when they are loaded (FoldDomainName, kept in DomainEntry::matchName)
// and the address's domain once per address; DomainNameMatchesFolded then only compares.
#pragma once

#include <string>
#include <string_view>

namespace drelm::engine::domains {

// FoldDomainName - a configured name as the matcher compares it: without its leading "@",
// case-folded.
[[nodiscard]] std::u16string FoldDomainName(std::u16string_view configured);

// DomainNameMatchesFolded - the rule above on a name from FoldDomainName and a sender domain
// already case-folded (FoldCase).
[[nodiscard]] bool DomainNameMatchesFolded(std::u16string_view foldedName,
                                           std::u16string_view foldedDomain) noexcept;

// DomainNameMatches - the rule above on names as configured and as written; senderDomain is
// the text after the "@" of the address.
[[nodiscard]] bool DomainNameMatches(std::u16string_view configured,
                                     std::u16string_view senderDomain);

}  // namespace drelm::engine::domains
