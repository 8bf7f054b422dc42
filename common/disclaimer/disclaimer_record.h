// disclaimer_record.h - disclaimers as the registry stores them.
//
// Each disclaimer type (0 plain text, 1 HTML) has a table key, in the console's working copy
// ("Software\Hollinar\KESTTMP\Disclaimers\...") or in the live configuration
// ("Software\Hollinar\Drelm Disclaimer\Disclaimers\..."), all under HKEY_LOCAL_MACHINE. The
// table key holds "Count"; record i lives in its subkey "i" with "Name", "Top disclaimer",
// "Signature disclaimer", "Bottom disclaimer", "Force character set" and "Positioning".
//
// Contract: records are numbered 0 .. Count-1 without gaps. A write either stores everything it
// was asked to, or nothing: each write (and the search of WriteDisclaimerRecordByName) is one
// store transaction, and "Count" is raised only together with the new record's values, so two
// writers can never append over each other and a reader never sees a half-written record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"

namespace drelm::common {

// DisclaimerRecord - the stored values of one disclaimer.
struct DisclaimerRecord {
  std::u16string name;
  std::u16string top;
  std::u16string signature;
  std::u16string bottom;
  uint32_t force_charset = 0;
  uint32_t positioning = 0;
};

// SameNameIgnoringCase - whole names equal with full Unicode case folding (how disclaimer names
// are told apart).
[[nodiscard]] bool SameNameIgnoringCase(std::u16string_view a, std::u16string_view b);

// GetDisclaimerSizeLimit - "Disclaimer size" of the working copy's Settings (characters of one
// disclaimer text), 4096 when missing or 0.
[[nodiscard]] size_t GetDisclaimerSizeLimit();

// DisclaimerTypeKey - the table key of a type; nothing for a type other than 0 or 1.
[[nodiscard]] std::optional<std::u16string> DisclaimerTypeKey(int type, bool working_copy);
bool GetDisclaimerTypeKey(int type, bool working_copy, char16_t* buffer, size_t size);

// DisclaimerRecordKey - "<type key>\<index>"; nothing for an unknown type or a negative index.
[[nodiscard]] std::optional<std::u16string> DisclaimerRecordKey(int type, bool working_copy,
                                                                int index);
bool GetDisclaimerRecordKey(int type, bool working_copy, int index, char16_t* buffer, size_t size);

// ReadDisclaimerRecord - the record, or nothing when the type is unknown or the index is not
// below "Count". Missing values read as empty texts and 0.
[[nodiscard]] std::optional<DisclaimerRecord> ReadDisclaimerRecord(int type, int index,
                                                                   bool working_copy);

// ReadDisclaimerRecordAt - record index of an open table key (a live key or a snapshot's),
// whatever "Count" says; missing values read as empty texts and 0.
[[nodiscard]] DisclaimerRecord ReadDisclaimerRecordAt(platform::registry::HKEY table,
                                                      uint32_t index);

// CombinedDisclaimerText - the record's texts joined at the message markers, as people edit
// them.
[[nodiscard]] std::u16string CombinedDisclaimerText(const DisclaimerRecord& record, int type);

// WriteDisclaimerRecord - writes the texts that are given (nothing = leave as stored), the name
// when given, and both numbers always. index == Count appends (a name is then required) and
// raises "Count"; a larger index, a negative one or an unknown type is refused (false, nothing
// written).
[[nodiscard]] bool WriteDisclaimerRecord(int type, int index, bool working_copy,
                                         std::optional<std::u16string_view> top,
                                         std::optional<std::u16string_view> signature,
                                         std::optional<std::u16string_view> bottom,
                                         std::optional<std::u16string_view> name,
                                         uint32_t force_charset, uint32_t positioning);

// WriteDisclaimerRecordByName - writes over the first record whose name equals name ignoring
// case (full Unicode case folding, whole names), or appends a new record. False for an empty
// name or an unknown type.
[[nodiscard]] bool WriteDisclaimerRecordByName(int type, bool working_copy,
                                               std::optional<std::u16string_view> top,
                                               std::optional<std::u16string_view> signature,
                                               std::optional<std::u16string_view> bottom,
                                               std::u16string_view name, uint32_t force_charset,
                                               uint32_t positioning);

// PlainTextToPreHtml - the bounded form: appends to out with the stored "Disclaimer size".
bool PlainTextToPreHtml(char16_t* out, size_t size, int kind, const char16_t* text);

// ReadPreviewSample - the raw text of the sample message "Preview.eml" in the folder named by
// the product key's "Installation path"; nothing when there is none.
[[nodiscard]] std::optional<std::string> ReadPreviewSample();

// BuildPreviewMessage - the bounded form: the sample message is "Preview.eml" in the folder
// named by the product key's "Installation path" when that file exists.
bool BuildPreviewMessage(char16_t* out, size_t size, bool html, const char16_t* top,
                         const char16_t* signature, const char16_t* bottom, int positioning);

}  // namespace drelm::common
