// disclaimer_text.h - building the three disclaimer texts of one body format.
//
// The disclaimer chosen for a message (by domain or group, see `InsertCallouts`) is copied out
// of the loaded tables and made ready for the body: plain text stays as it is; HTML takes the
// HTML record, or - with "Use plain text for HTML" - the plain-text record escaped and wrapped
// in "<pre>"; enriched text takes the plain-text record escaped for text/enriched ("<" doubled,
// line breaks kept) and wrapped in "<excerpt>"; rich text takes the plain-text record in its
// RTF form (CreateRtfDisclaimer), which is also the form old disclaimers are searched for. Directory and mail fields are filled through the callouts before
// any escaping, so filled values are escaped like the rest of the text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/insert/insert_types.h"

namespace drelm::engine::insert {

// DisclaimerList - the records that serve one body type (nullptr when that type has none).
[[nodiscard]] const std::vector<DisclaimerRecord>* DisclaimerList(const InsertContext& context,
                                                                  DisclaimerBodyType type) noexcept;

// FindDisclaimerRecord - the record at index for the body type, nullptr when out of range.
[[nodiscard]] const DisclaimerRecord* FindDisclaimerRecord(const InsertContext& context,
                                                           DisclaimerBodyType type,
                                                           int32_t index) noexcept;

// EscapePlainTextForHtml - "&", "<", ">" and '"' as character references.
[[nodiscard]] std::u16string EscapePlainTextForHtml(std::u16string_view text);

// EscapePlainTextForEnriched - "<" as "<<", and one more line break after each run of line
// breaks (text/enriched reads a single line break as a blank).
[[nodiscard]] std::u16string EscapePlainTextForEnriched(std::u16string_view text);

// CreateRtfDisclaimer - the rich-text form of a plain text: one group "{\pard\plain " + the
// escaped text + "\par }" that goes into a body as it is. Line breaks (a CR LF or LF CR pair
// once) become "\line "; backslashes and braces are escaped, so the group stays balanced;
// characters outside ASCII become "\uN?" control words, the first of them after "\uc1".
[[nodiscard]] std::u16string CreateRtfDisclaimer(std::u16string_view text);

// BuiltDisclaimer - the result of CreateDisclaimerText.
struct BuiltDisclaimer {
  DisclaimerTexts texts;
  int32_t index = -1;
  uint32_t forceCharacterSet = 0;
  uint32_t positioning = 0;
};

// CreateDisclaimerText - the texts of the disclaimer chosen for the message and body type, or
// nullopt when there is none (no list, chosen none, index out of range, unknown type, a text
// over "Disclaimer size" or a failed field fill). failed, when given, tells the last two (a
// disclaimer was chosen but could not be built) from the others.
[[nodiscard]] std::optional<BuiltDisclaimer> CreateDisclaimerText(const MailDetails& details,
                                                                  DisclaimerBodyType type,
                                                                  const InsertContext& context,
                                                                  bool* failed = nullptr);

}  // namespace drelm::engine::insert
