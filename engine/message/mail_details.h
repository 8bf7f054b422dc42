// mail_details.h - the mail details record of one message: making, filling and freeing it.
//
// The record type lives with the insertion code (insert::MailDetails), which every engine
// module already reads; this module makes it from the raw message and fills its header values.
// Human-facing values (Subject, attachment names) are decoded from their encoded words; the
// addresses are the addr-specs as they stand.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/insert/insert_types.h"

namespace drelm::engine::message {

using insert::InsertSink;
using insert::MailDetails;

// The marker of images the engine added; attachments named with it are not counted.
inline constexpr std::string_view kEngineImagePrefix = "qe4bf5401";

// InitMailDetails - makes a record for content when details is empty (indexes -1); an existing
// record stays in use. False only when no record could be had.
[[nodiscard]] bool InitMailDetails(std::unique_ptr<MailDetails>& details, std::string_view content);

// ParseMailHeaders - fills From, Subject, the recipients, To, Cc, Bcc, importance, sensitivity
// and, for multipart messages without a matched TNEF part, the attachment fields.
void ParseMailHeaders(MailDetails& details, InsertSink& sink);

// FreeMailDetails - frees the record and every text it holds; details is empty afterwards.
void FreeMailDetails(std::unique_ptr<MailDetails>& details) noexcept;

// FormatSizeText - stores the attachment names, the count as "%d" and the total size as
// "%d MB" (above 1 MiB), "%d KB" (above 1 KiB) or "%d B".
void FormatSizeText(MailDetails& details, std::u16string_view names, int count, uint64_t size);

// ImportanceOf / SensitivityOf - the numbers of a header value (prefix, without case).
[[nodiscard]] uint32_t ImportanceOf(std::string_view value) noexcept;
[[nodiscard]] uint32_t SensitivityOf(std::string_view value) noexcept;

}  // namespace drelm::engine::message
