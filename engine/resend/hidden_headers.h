// hidden_headers.h - the address headers a resent message carries hidden.
//
// A resend of type 2 keeps eight headers of the original message as hidden copies in front of
// the header block: the whole unfolded line with its first letter replaced by "Q" ("Qrom:" for
// "From:"). When the message comes back, the visible header of each name is dropped and its
// hidden copy turned back into it. Both directions look at the header block only.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "engine/insert/insert_types.h"

namespace drelm::engine::resend {

// The eight headers, in the order they are hidden.
inline constexpr std::array<std::string_view, 8> kHiddenHeaders = {
    "From:", "To:", "Cc:", "Bcc:", "Reply-To:", "X-Mailer:", "Disposition-Notification-To:",
    "Return-Receipt-To:"};

// HiddenName - a header name in its hidden form.
[[nodiscard]] std::string HiddenName(std::string_view name);

// HideHeaders - content with a hidden copy of each of the eight headers it has put at the very
// beginning, each in front of the ones before it (so the last in table order stands first).
[[nodiscard]] std::string HideHeaders(std::string_view content);

// HasHiddenHeaders - whether the header block holds any hidden header.
[[nodiscard]] bool HasHiddenHeaders(std::string_view content);

// RestoreHiddenHeaders - for each of the eight: the visible header is removed and the hidden
// copy becomes the header again; what is missing is logged.
void RestoreHiddenHeaders(std::string& content, insert::InsertSink& sink);

}  // namespace drelm::engine::resend
