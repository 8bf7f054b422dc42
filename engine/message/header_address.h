// header_address.h - addresses out of address headers (From, To, Cc, Bcc) and address texts.
//
// Address lists are parsed by GMime under the rules of RFC 5322: display names (quoted or
// not, with commas or "@" in them) never yield an address, groups give their members,
// comments are dropped, and an address is only ever the addr-spec. Entries without "@" (a
// bare name, an empty "<>") give no address. Addresses come back as they stand in the text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drelm::engine::message {

// GetAddress - the first address of an address text; with keepBrackets it is returned in
// angle brackets.
[[nodiscard]] std::optional<std::string> GetAddress(std::string_view text, bool keepBrackets);
[[nodiscard]] std::optional<std::u16string> GetAddress(std::u16string_view text,
                                                       bool keepBrackets);

// ParseAddressList - every address of an address text, in order.
[[nodiscard]] std::vector<std::string> ParseAddressList(std::string_view text,
                                                        bool keepBrackets);

// JoinAddresses - the addresses joined by ",".
[[nodiscard]] std::string JoinAddresses(const std::vector<std::string>& addresses);

// GetHeaderAddress - the first address of the header called name, without brackets.
[[nodiscard]] std::optional<std::string> GetHeaderAddress(std::string_view text,
                                                          std::string_view name);

// GetHeaderAddressList - every address of the header called name joined by ","; null when the
// header is missing or holds no address.
[[nodiscard]] std::optional<std::string> GetHeaderAddressList(std::string_view text,
                                                              std::string_view name);

// IsAddressInDomain - 0 when the address's domain (after its last "@") begins with domain (a
// leading "@" of domain ignored), compared without regard to case over the domain's length;
// 1 when the address has no "@"; -1 when the domain differs.
[[nodiscard]] int IsAddressInDomain(std::string_view address, std::string_view domain) noexcept;

}  // namespace drelm::engine::message
