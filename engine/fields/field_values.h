// field_values.h - the texts that fill the server and mail fields of a disclaimer, and the
// escaping that makes any filled value safe for the body it goes into.
//
// A filled value is data, never markup: in an HTML text "<", ">", "&" and '"' become character
// references, in a rich-text (RTF) text braces and backslashes are escaped and line breaks
// become "\line", in an enriched text "<" is doubled. A plain-text value is used as it is. The
// escapes are the ones the disclaimer texts themselves use (common/disclaimer/disclaimer_text.h,
// engine/insert/disclaimer_text.h, engine/config/disclaimer_forms.h), so a value reads exactly
// as the same characters typed into the disclaimer would.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "engine/config/field_elements.h"
#include "engine/insert/insert_types.h"

namespace drelm::engine::fields {

using insert::DisclaimerBodyType;
using insert::MailDetails;

// EscapeFieldValue - value made safe for a text of the body kind.
[[nodiscard]] std::u16string EscapeFieldValue(std::u16string_view value, DisclaimerBodyType kind);

// ServerFieldValue - the text of server field number (config::ServerValue); empty for an
// unknown number.
[[nodiscard]] std::u16string_view ServerFieldValue(const config::ServerValues& server,
                                                   uint32_t number) noexcept;

// MessageDateText - the local time as "%d %b %Y %H:%M:%S" with English month names, whatever
// the process locale ("5 Mar 2026 09:04:05").
[[nodiscard]] std::u16string MessageDateText(std::time_t when);

// MailFieldValue - the text of mail field number (config::MailField) for the message; the
// message date is dateText. Empty for an absent value or an unknown number.
[[nodiscard]] std::u16string_view MailFieldValue(const MailDetails& details, uint32_t number,
                                                 std::u16string_view dateText) noexcept;

}  // namespace drelm::engine::fields
