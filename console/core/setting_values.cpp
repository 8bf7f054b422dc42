// setting_values.cpp - the SettingValue words, the choice sets, the option rows and the checks
// of what an option page takes.
#include "console/core/setting_values.h"

#include <uuid/uuid.h>

#include <array>
#include <vector>

#include "common/strings/message_format.h"
#include "console/core/working_copy.h"
#include "platform/text/utf.h"

namespace drelm::console {
namespace config = engine::config;

namespace {

// Fixed tables link the number stored for an option, the word shown for it and its position in a
// list, and typed text is checked against limits before it becomes a value. ChoiceEntries is the
// way from a ChoiceSet to its table; ChoiceWords, ChoicePosition and ChoiceValue go through it, so
// a position means the same to all three. An option's name is the key both to the engine's row,
// which supplies the default, and to kRanges, which supplies the limits. No state is kept between
// calls, and the checks return their refusals as text.
constexpr std::array<std::pair<uint32_t, const char16_t*>, 15> kWords = {{
    {0, u"Enabled"},
    {1, u"Disabled"},
    {2, u"Not defined"},
    {3, u"Yes"},
    {4, u"No"},
    {6, u"Ignore"},
    {7, u"Return to sender"},
    {8, u"Redirect"},
    {9, u"Return and copy to Admin"},
    {10, u"Create mini dump only"},
    {11, u"Send to Admin"},
    {12, u"With disclaimer"},
    {13, u"Enabled (Unicode)"},
    {14, u"Without disclaimer"},
    {15, u"Once"},
}};

// In these sets the array index is the list position and the second member is the number stored.
// Reordering a set therefore moves its words in the list without changing what a stored number
// means.
constexpr ChoiceEntry kOnOff[] = {{u"Enabled", 0}, {u"Disabled", 1}};
constexpr ChoiceEntry kYesNo[] = {{u"Yes", 3}, {u"No", 4}};
constexpr ChoiceEntry kErrorProcedure[] = {{u"Ignore", 6},
                                           {u"Return to sender", 7},
                                           {u"Redirect", 8},
                                           {u"Return and copy to Admin", 9},
                                           {u"Create mini dump only", 10},
                                           {u"Send to Admin", 11}};
// ChoicePosition returns the literal 3 for foreign values in this set, so "No" has to stay at
// index 3 or that literal must change with it.
constexpr ChoiceEntry kArchive[] = {{u"Yes", 3}, {u"With disclaimer", 12}, {u"Without disclaimer", 14}, {u"No", 4}};
constexpr ChoiceEntry kDetailSaving[] = {{u"Enabled", 0}, {u"Enabled (Unicode)", 13}, {u"Disabled", 1}};
// Here each value must equal its index, because DuplicateTagText uses the stored number directly
// as a subscript.
constexpr ChoiceEntry kDuplicateTag[] = {{u"Simple", 0}, {u"Disabled", 1}, {u"Complex", 2}};
constexpr ChoiceEntry kExceptionReport[] = {{u"Yes", 3}, {u"No", 4}, {u"Once", 15}};

using K = SettingKind;
// A name must match the engine's spelling exactly. With no engine row DefaultNumber gives 0, and
// DeclaredChoiceSet would then offer Enabled/Disabled even for a yes/no option; a number option
// misspelt against kRanges would lose its limits.
constexpr SettingOption kOptions[] = {
    {u"Add to external mail", K::kChoice, u"Add disclaimers to all outbound mail."},
    {u"Add to internal mail", K::kChoice, u"Add disclaimers to all internal mail."},
    {u"Disclaimer size", K::kNumber,
     u"Maximum size of disclaimer allowed (in characters). Please note: Very large disclaimers will impact system "
     u"performance."},
    {u"Use plain text for HTML", K::kChoice, u"Use the plain text disclaimer for HTML mail."},
    {u"Use plain text for enriched", K::kChoice, u"Use the plain text disclaimer for enriched mail."},
    {u"Use plain text for rich text", K::kChoice, u"Use the plain text disclaimer for rich text mail (Outlook / MAPI)."},
    {u"Convert plain text to HTML", K::kChoice, u"Convert plain text only messages to HTML."},
    {u"Add to status", K::kChoice, u"Add a disclaimer to the automatically generated status messages."},
    {u"Fix HTML code", K::kChoice, u"Fix HTML errors and inconsistencies."},
    {u"Remove duplicate disclaimers", K::kChoice, u"Remove duplicate disclaimers from mail."},
    {u"Use tagged disclaimers", K::kDuplicateTag,
     u"Use HTML tags to allow easy removal of duplicate HTML disclaimers (this stops HTML client code rewrite "
     u"problems)."},
    {u"Use a unique tag", K::kUniqueTag, u"Use a unique HTML tag for the tagged disclaimer."},
    {u"Remove old images", K::kChoice, u"Remove old embedded images when removing duplicate disclaimers."},
    {u"Ignore TNEF mail", K::kChoice, u"Do not change root TNEF mail by adding a disclaimer."},
    {u"Ignore HTTP-DAV mail", K::kChoice, u"Do not change HTTP-DAV mail by adding a disclaimer."},
    {u"Add to calendar messages", K::kChoice,
     u"Add an internal disclaimer to calendar messages such as task and meeting requests."},
    {u"Add to contact messages", K::kChoice, u"Add a disclaimer to TNEF messages containing an embedded contact."},
    {u"Track IM recipients", K::kChoice,
     u"Track recipients rather than embedding as headers. Embedding the recipients has performance advantages but "
     u"is incompatible with anti-virus/spam mail scanners that alter mail headers."},
    {u"Exempt mailer", K::kText,
     u"Exempt 'X-Mailer' header to check for when appending a disclaimer (not case sensitive)."},
    {u"Use header recipients for local", K::kChoice,
     u"Use the 'To', 'Cc' and 'Bcc' headers from the message rather than the Exchange recipients."},
    {u"Exempt recipient domain", K::kText,
     u"Exempt recipient domains (separated by a comma). Note: Do not including the @ in the domain names."},
    {u"Ignore TNEF HTML element", K::kText, u"Ignore TNEF messages that contain HTML with this element."},
    {u"Exempt TNEF attachment", K::kText, u"Exempt TNEF messages containing a file attachment with this name."},
    {u"Ignore Outlook voting", K::kChoice, u"Ignore TNEF messages from Outlook when they contain voting buttons."},
    {u"Exempt text", K::kText, u"Do not add a disclaimer if the text exists in the e-mail body."},
    {u"AD update rate", K::kNumber, u"Rate (in seconds) to update the Active Directory groups."},
    {u"Maximum message size", K::kNumber,
     u"Maximum e-mail message size in kilobytes (KB) that a disclaimer will be added to. Note: For unlimited size "
     u"set to zero."},
    {u"Maximum disclaimers", K::kNumber, u"Maximum number of disclaimers that can be added."},
    {u"Maximum user groups", K::kNumber, u"Maximum number of user groups that can be added."},
    {u"Process TNEF and MAPI", K::kChoice, u"Process TNEF and MAPI natively rather than translated."},
    {u"Process AD/user fields", K::kChoice, u"Convert Active Directory and user fields when adding a disclaimer."},
};

// NumberRange - the values a number option takes; below warn_below the administrator is asked.
struct NumberRange {
  const char16_t* name;
  uint32_t min;
  uint32_t max;
  // 0 turns the question off, since no unsigned number is below 0.
  uint32_t warn_below;
  // When true, the caller's in_use count acts as a second lower bound on top of min.
  bool at_least_in_use;
};
// A number option without a row here accepts the full range from 0 to 4294967295. The message size
// limit is the last one that fits 32 bits: 4194303 * 1024 is 4294966272, while 4194304 * 1024 is
// exactly 2^32.
constexpr NumberRange kRanges[] = {
    // The engine keeps one character for the terminator, so a size below 2 holds no text.
    {u"Disclaimer size", 2, 65536, 0, false},
    // Every message would reload the directory groups at 0; long waits are allowed.
    {u"AD update rate", 1, 0x7FFFFFFFu, 60, false},
    // Stored in KB and multiplied by 1024 by the engine: larger values would overflow.
    {u"Maximum message size", 0, 4194303, 0, false},
    // The engine loads no record past these: lower than what is there would drop records.
    {u"Maximum disclaimers", 1, 1000, 0, true},
    {u"Maximum user groups", 1, 1000, 0, true},
};

// Arguments a template does not use stay empty, and the result is an empty string when the
// formatting yields nothing.
std::u16string Format(std::u16string_view templ, std::u16string a, std::u16string b = u"", std::u16string c = u"") {
  return common::FormatMessageText<char16_t>(templ, std::move(a), std::move(b), std::move(c)).value_or(u"");
}

}  // namespace

// The table is searched rather than indexed because its numbers have a gap at 5. The returned view
// refers to a string literal, so it stays valid after the call.
std::optional<std::u16string_view> SettingValueWord(uint32_t value) noexcept {
  for (const auto& [number, word] : kWords) {
    if (number == value) return word;
  }
  return std::nullopt;
}

std::u16string SettingValueText(uint32_t value) {
  if (auto word = SettingValueWord(value)) return std::u16string(*word);
  return u"(value " + IndexText(value) + u")";
}

std::span<const ChoiceEntry> ChoiceEntries(ChoiceSet set) noexcept {
  switch (set) {
    case ChoiceSet::kOnOff: return kOnOff;
    case ChoiceSet::kYesNo: return kYesNo;
    case ChoiceSet::kErrorProcedure: return kErrorProcedure;
    case ChoiceSet::kArchive: return kArchive;
    case ChoiceSet::kDetailSaving: return kDetailSaving;
    case ChoiceSet::kDuplicateTag: return kDuplicateTag;
    case ChoiceSet::kExceptionReport: return kExceptionReport;
  }
  // Reached only by a number cast to ChoiceSet that matches no enumerator. The empty span then
  // gives no words, position -1 and no value.
  return {};
}

std::vector<std::u16string> ChoiceWords(ChoiceSet set) {
  std::vector<std::u16string> words;
  for (const ChoiceEntry& entry : ChoiceEntries(set)) words.emplace_back(entry.word);
  return words;
}

int ChoicePosition(ChoiceSet set, uint32_t value) noexcept {
  const std::span<const ChoiceEntry> entries = ChoiceEntries(set);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].value == value) return static_cast<int>(i);
  }
  // Showing a fallback loses the stored number: an archive value of 0 gives position 3, and
  // ChoiceValue turns position 3 into 4. Writing the shown position back without a real pick would
  // change the setting.
  if (set == ChoiceSet::kArchive) return 3;
  if (set == ChoiceSet::kDetailSaving) return 0;
  return -1;
}

std::optional<uint32_t> ChoiceValue(ChoiceSet set, int position) noexcept {
  const std::span<const ChoiceEntry> entries = ChoiceEntries(set);
  // The -1 that ChoicePosition returns for no selection ends here as well, so an untouched list
  // yields no value to store.
  if (position < 0 || static_cast<size_t>(position) >= entries.size()) return std::nullopt;
  return entries[static_cast<size_t>(position)].value;
}

std::u16string DuplicateTagText(uint32_t value) {
  const std::span<const ChoiceEntry> entries = ChoiceEntries(ChoiceSet::kDuplicateTag);
  // These words differ from the general ones: 2 is "Complex" here but "Not defined" in
  // SettingValueText. A number past the table, such as 3, becomes "(value 3)".
  if (value < entries.size()) return entries[value].word;
  return u"(value " + IndexText(value) + u")";
}

std::span<const SettingOption> SettingOptions() noexcept { return kOptions; }

const config::ConfigValue* ConfigRow(std::u16string_view name) noexcept {
  return config::FindConfigValue(config::ConfigKey::kSettings, name);
}

uint32_t DefaultNumber(std::u16string_view name) noexcept {
  const config::ConfigValue* row = ConfigRow(name);
  // A missing row and a default of 0 look the same to the caller; use ConfigRow where the
  // difference matters.
  return row != nullptr ? row->defaultNumber : 0;
}

std::u16string DefaultText(std::u16string_view name) {
  const config::ConfigValue* row = ConfigRow(name);
  return row != nullptr && row->defaultText != nullptr ? std::u16string(row->defaultText) : std::u16string();
}

ChoiceSet DeclaredChoiceSet(const SettingOption& option) noexcept {
  const uint32_t def = DefaultNumber(option.name);
  // The comparison is unsigned, so this covers exactly 0 and 1. Defaults of 2, 5 or anything above
  // 11 fall through to yes/no, and the four specialised sets are never returned from here.
  if (def <= setting::kDisabled) return ChoiceSet::kOnOff;
  if (def >= setting::kIgnore && def <= setting::kSendToAdmin) return ChoiceSet::kErrorProcedure;
  return ChoiceSet::kYesNo;
}

// The text is parsed first, then held against the range, the records in use and the warning
// threshold. A refusal leaves value unset; a question comes together with a value, so the caller
// must look at question before storing it.
NumberCheck CheckNumberOption(std::u16string_view name, std::u16string_view text, uint32_t in_use) {
  NumberCheck check;
  uint64_t number = 0;
  bool digits = !text.empty();
  for (char16_t c : text) {
    // Testing the size before the next digit is added keeps number at or below 42949672959, so the
    // 64-bit arithmetic cannot wrap however long the text is. Signs and spaces are refused, while
    // leading zeros pass: "007" gives 7.
    if (c < u'0' || c > u'9' || number > 0xFFFFFFFFull) {
      digits = false;
      break;
    }
    number = number * 10 + static_cast<uint64_t>(c - u'0');
  }
  const NumberRange* range = nullptr;
  for (const NumberRange& r : kRanges) {
    if (std::u16string_view(r.name) == name) range = &r;
  }
  const uint32_t min = range ? range->min : 0;
  const uint32_t max = range ? range->max : 0xFFFFFFFFu;
  // The loop tests only the number built before each digit, so the last digit needs this second
  // test: "4294967296" leaves the loop with digits still true and is one too large.
  if (!digits || number > 0xFFFFFFFFull) {
    check.refusal = Format(u"Enter a whole number for '%1' (digits only, from %2 to %3).", std::u16string(name),
                           IndexText(min), IndexText(max));
    return check;
  }
  if (number < min || number > max) {
    check.refusal = Format(u"'%1' must be a number from %2 to %3.", std::u16string(name), IndexText(min),
                           IndexText(max));
    return check;
  }
  // With 12 records in use, "10" is refused and "12" is accepted. For options without the flag
  // in_use has no effect.
  if (range && range->at_least_in_use && number < in_use) {
    check.refusal = Format(u"'%1' cannot be lower than the %2 records already set up: the engine would leave the "
                           u"others out. Delete records first, or choose %2 or more.",
                           std::u16string(name), IndexText(in_use));
    return check;
  }
  // For "AD update rate", "30" gives the value 30 and a question, "60" gives the value alone, and
  // "0" was already refused by the minimum.
  if (range && number < range->warn_below) {
    check.question = Format(u"An '%1' of %2 seconds reloads the directory groups very often and slows the mail "
                            u"server down. Would you like to use it anyway?",
                            std::u16string(name), IndexText(static_cast<uint32_t>(number)));
  }
  check.value = static_cast<uint32_t>(number);
  return check;
}

std::u16string CheckTextOption(std::u16string_view name, std::u16string_view text, size_t limit) {
  // The limit is inclusive and counts UTF-16 units, so a character outside the basic plane uses
  // two of them.
  if (text.size() <= limit) return {};
  return Format(u"The text for '%1' is %2 characters long, but at most %3 characters can be stored. Please "
                u"shorten it.",
                std::u16string(name), IndexText(static_cast<uint32_t>(text.size())),
                IndexText(static_cast<uint32_t>(limit)));
}

std::u16string NewUniqueTag() {
  uuid_t id;
  uuid_generate_random(id);
  // The textual form takes 36 characters and a terminating zero.
  char text[37];
  uuid_unparse_upper(id, text);
  return platform::text::Utf8ToUtf16(text);
}

// Pieces are counted, not delimiters, and blank ones are skipped: "A; ; B" gives 2 and an empty
// text gives 0. A semicolon without a following space does not split, so "A;B" counts as 1.
size_t CountReplySeparators(std::u16string_view text) noexcept {
  size_t count = 0;
  size_t at = 0;
  for (;;) {
    const size_t end = text.find(u"; ", at);
    // After a trailing "; " the start equals the text's length, which substr accepts, and the
    // final piece is simply empty.
    std::u16string_view piece = text.substr(at, end == std::u16string_view::npos ? std::u16string_view::npos : end - at);
    // Stripping the front is enough to tell a blank piece, since one made only of these characters
    // ends up empty.
    while (!piece.empty() && (piece.front() == u' ' || piece.front() == u'\t' || piece.front() == u'\r' ||
                              piece.front() == u'\n')) {
      piece.remove_prefix(1);
    }
    if (!piece.empty()) ++count;
    if (end == std::u16string_view::npos) return count;
    at = end + 2;
  }
}

}  // namespace drelm::console
