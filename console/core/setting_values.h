// setting_values.h - the option vocabulary of the console and the settings node's option table.
//
// Options are stored as numbers (`SettingValue`: 0 "Enabled", 1 "Disabled", 3 "Yes", 4 "No",
// 6 to 11 the error procedures, ...). A page never offers every word: it offers one choice set
// and maps list positions to stored values. Which set an option offers follows from what the
// option is (its default tells an on/off switch from a yes/no option), never from the value
// that happens to be stored: a foreign number on an on/off switch must not turn its list into
// Yes/No, where "Yes" (3) would mean "off" to the engine, which tests for exactly 0. A stored
// number outside the set shows as "(value N)" with no entry selected and is kept until the
// administrator picks an entry.
//
// The option rows name the engine's values; their defaults, types and lengths come from the
// engine's value table (engine/config/config_values.h), the one place those are defined.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/config/config_values.h"

namespace drelm::console {

// SettingValue numbers.
namespace setting {
inline constexpr uint32_t kEnabled = 0;
inline constexpr uint32_t kDisabled = 1;
inline constexpr uint32_t kNotDefined = 2;
inline constexpr uint32_t kYes = 3;
inline constexpr uint32_t kNo = 4;
inline constexpr uint32_t kIgnore = 6;
inline constexpr uint32_t kSendToAdmin = 11;
inline constexpr uint32_t kWithDisclaimer = 12;
inline constexpr uint32_t kEnabledUnicode = 13;
inline constexpr uint32_t kWithoutDisclaimer = 14;
inline constexpr uint32_t kOnce = 15;
}  // namespace setting

// SettingValueWord - the word of a SettingValue; nothing for a number without one (5, 16, ...).
[[nodiscard]] std::optional<std::u16string_view> SettingValueWord(uint32_t value) noexcept;
// SettingValueText - the word, or "(value N)" for a number without one.
[[nodiscard]] std::u16string SettingValueText(uint32_t value);

// ChoiceSet - the lists a page offers.
enum class ChoiceSet : uint8_t { kOnOff, kYesNo, kErrorProcedure, kArchive, kDetailSaving, kDuplicateTag, kExceptionReport };

struct ChoiceEntry {
  const char16_t* word;
  uint32_t value;
};

// ChoiceEntries - the set's entries in list order.
[[nodiscard]] std::span<const ChoiceEntry> ChoiceEntries(ChoiceSet set) noexcept;
// ChoiceWords - the entries' words, for a drop-down list.
[[nodiscard]] std::vector<std::u16string> ChoiceWords(ChoiceSet set);
// ChoicePosition - the entry a stored value selects, -1 for none. The archive set shows any
// foreign value as "No" and the detail-saving set as "Enabled", as their pages always did;
// the other sets select nothing for a value outside them.
[[nodiscard]] int ChoicePosition(ChoiceSet set, uint32_t value) noexcept;
// ChoiceValue - the value of a list position; nothing for a position outside the set.
[[nodiscard]] std::optional<uint32_t> ChoiceValue(ChoiceSet set, int position) noexcept;

// The duplicate-tag words: 0 "Simple", 1 "Disabled", 2 "Complex".
[[nodiscard]] std::u16string DuplicateTagText(uint32_t value);

// SettingKind - the form of an option row.
enum class SettingKind : uint8_t {
  kChoice = 0,
  kText = 1,
  kNumber = 2,
  kDuplicateTag = 3,
  kUniqueTag = 5,  // yes/no, and "Unique tag" made on the first Yes
};

// SettingOption - one row of the settings node.
struct SettingOption {
  const char16_t* name;  // the value's name under Settings, and the row's first column
  SettingKind kind;
  const char16_t* description;
};

// SettingOptions - the 31 rows in the order the node lists them.
[[nodiscard]] std::span<const SettingOption> SettingOptions() noexcept;

// ConfigRow - the engine's row of an option (its default and type); never null for the rows
// of SettingOptions (a test holds the two tables together).
[[nodiscard]] const engine::config::ConfigValue* ConfigRow(std::u16string_view name) noexcept;
// DefaultNumber / DefaultText - the engine's default of a Settings value.
[[nodiscard]] uint32_t DefaultNumber(std::u16string_view name) noexcept;
[[nodiscard]] std::u16string DefaultText(std::u16string_view name);

// DeclaredChoiceSet - the set a choice option offers: its default tells it (0, 1 on/off; 6 to
// 11 the error procedure; otherwise yes/no).
[[nodiscard]] ChoiceSet DeclaredChoiceSet(const SettingOption& option) noexcept;

// The longest text an option or the reply separators take (characters).
inline constexpr size_t kOptionTextLimit = 255;
inline constexpr size_t kReplySeparatorsLimit = 2047;
// The separators the engine reads at most.
inline constexpr size_t kReplySeparatorsUsed = 50;

// NumberCheck - what a number option's field gives: the value, or the text refusing it; a
// value that is allowed but unusual carries a question to confirm it.
struct NumberCheck {
  std::optional<uint32_t> value;
  std::u16string refusal;
  std::u16string question;
};

// CheckNumberOption - the field's text as the option's number: digits only, no overflow, and
// within the option's range ("Disclaimer size" 2 to 65536, "Maximum message size" up to
// 4194303 KB, the maximums 1 to 1000 and not below the records already there, "AD update rate"
// asked about below 60 seconds). in_use is the number of records a maximum must allow.
[[nodiscard]] NumberCheck CheckNumberOption(std::u16string_view name, std::u16string_view text, uint32_t in_use);

// CheckTextOption - the refusal of a text that is longer than limit characters; empty when it
// fits.
[[nodiscard]] std::u16string CheckTextOption(std::u16string_view name, std::u16string_view text, size_t limit);

// NewUniqueTag - a new GUID in registry form without braces: 36 characters, upper case.
[[nodiscard]] std::u16string NewUniqueTag();

// CountReplySeparators - the separators a "Reply separators" text holds ("; " between them).
[[nodiscard]] size_t CountReplySeparators(std::u16string_view text) noexcept;

}  // namespace drelm::console
