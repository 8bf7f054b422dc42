// disclaimer_choice.h - which disclaimer record a message body receives, and the three small
// functions the outside routing agent calls around the message functions.
//
// The choice runs once the sender's domain index and group index are in the message details:
// a group, when found, decides; otherwise the domain does, on its internal or external side.
// On that side importance is looked at before sensitivity, and the first enabled variant that
// applies gives the record; a variant that is enabled but chose no record for the body type
// gives none (-1), it does not fall back to the normal choice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/domains/domain_entry.h"
#include "engine/insert/insert_types.h"
#include "platform/text/hresult.h"

namespace drelm::engine::domains {

using insert::InsertSink;
using insert::MailDetails;

// SelectDisclaimer - the domain's record index for the message and body type (-1 none).
[[nodiscard]] int32_t SelectDisclaimer(const DomainEntry& domain, const MailDetails& details,
                                       DisclaimerBodyType type, InsertSink& sink);

// SelectGroupDisclaimer - the group's record index for the message and body type (-1 none).
[[nodiscard]] int32_t SelectGroupDisclaimer(const GroupEntry& group, const MailDetails& details,
                                            DisclaimerBodyType type, InsertSink& sink);

// ChooseDisclaimer - the group's choice when the details carry a group index, else the choice
// of the sender's domain; -1 when the index names no loaded entry.
[[nodiscard]] int32_t ChooseDisclaimer(std::span<const DomainEntry> domains,
                                       std::span<const GroupEntry> groups,
                                       const MailDetails& details, DisclaimerBodyType type,
                                       InsertSink& sink);

// GetMaximumDisclaimerSize - the "Disclaimer size" setting (characters).
[[nodiscard]] int32_t GetMaximumDisclaimerSize(const insert::InsertSettings& settings) noexcept;

// CheckForExemptText - 1 when the exempt text occurs in the body (case and white space
// ignored), else 0; 0 without a log line when either is null or empty.
[[nodiscard]] int32_t CheckForExemptText(const char16_t* body, const char16_t* exemptText,
                                         InsertSink& sink);

// DisclaimerImage - one embedded image of an HTML disclaimer: the file and its content id.
struct DisclaimerImage {
  std::u16string path;
  std::u16string contentId;
};
using DisclaimerImageList = std::vector<DisclaimerImage>;

// Results of GetAttachmentListItem.
using platform::text::kEFail;
using platform::text::kSOk;

// GetAttachmentListItem - copy image itemIndex of HTML record disclaimerIndex (htmlImages holds
// one list per loaded HTML record) into the two buffers (sizes in characters, terminator
// included). E_FAIL, writing nothing, for a missing buffer or size, a record or image index out
// of range, or a path or content id that does not fit its buffer.
[[nodiscard]] int32_t GetAttachmentListItem(std::span<const DisclaimerImageList> htmlImages,
                                            int32_t itemIndex, int32_t disclaimerIndex,
                                            char16_t* path, size_t pathSize, char16_t* contentId,
                                            size_t contentIdSize, InsertSink& sink);

}  // namespace drelm::engine::domains
