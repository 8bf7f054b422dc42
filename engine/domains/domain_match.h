// domain_match.h - whether a sender's mail domain belongs to a configured domain.
//
// A configured name (a leading "@" ignored) matches the sender's domain when the two are equal
// or the sender's domain is a subdomain of it ("example.com" takes "example.com" and
// "mail.example.com", never "badexample.com" nor "example.com.evil.net"). A configured name
// without a dot also matches the first label of the sender's domain ("example" takes
// "example.com" and "example.org"). Case is ignored; an empty name matches nothing.
#pragma once

#include <string_view>

namespace drelm::engine::domains {

// DomainNameMatches - the rule above; senderDomain is the text after the "@" of the address.
[[nodiscard]] bool DomainNameMatches(std::u16string_view configured,
                                     std::u16string_view senderDomain);

}  // namespace drelm::engine::domains
