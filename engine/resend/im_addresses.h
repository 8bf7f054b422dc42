// im_addresses.h - address headers made safe for a resend of type 2 or 3.
//
// A display name that holds encoded words or non-ASCII text may carry commas (inside quotes,
// or as "=2C" in an encoded word) that a mail service splits into two addresses when the
// message is sent again. Before such a resend the six address headers of the message are
// scanned: in a value that is not plain ASCII, a quoted comma becomes a blank and an "=2C"
// outside angle brackets becomes "=20". A plain value is never rewritten. The scan works on
// the header's bytes as they stand (a byte above 0x7F is non-ASCII text), so folds and every
// other byte stay as they were.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/insert/insert_types.h"

namespace drelm::engine::resend {

// The fields in the order of their numbers (0 to 5) in the log and event texts.
inline constexpr std::array<std::string_view, 6> kImAddressFields = {
    "From:", "To:", "Cc:", "Bcc:", "Disposition-Notification-To:", "Return-Receipt-To:"};

inline constexpr uint16_t kCodeAlterImAddresses = 330;
inline constexpr uint32_t kEventAlterFailed = 0x800003FEu;

// AlterImAddress - the altered value, or nullopt when the value is plain and stays as it is.
[[nodiscard]] std::optional<std::string> AlterImAddress(std::string_view value);

// AlterImAddresses - the six address headers of content's header block altered in place.
// Never throws; a failure is reported as an event and leaves the rest as it stands.
void AlterImAddresses(std::string& content, insert::InsertSink& sink) noexcept;

}  // namespace drelm::engine::resend
