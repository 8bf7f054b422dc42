// disclaimer_store.cpp - who uses a disclaimer, index remapping, names and the size check.
#include "console/core/disclaimer_store.h"

#include "common/disclaimer/disclaimer_record.h"
#include "common/disclaimer/disclaimer_text.h"
#include "common/strings/message_format.h"
#include "console/core/console_keys.h"
#include "console/core/working_copy.h"
#include "engine/domains/domain_entry.h"
#include "platform/registry/registry.h"

namespace drelm::console {

namespace {

// Keeps the disclaimer choices stored in domains and groups consistent with the positions of the
// records they point at. DeleteDisclaimer ties the steps together: inside one registry transaction
// it removes the record, renumbers the choices and writes the change marks. Finding the users of a
// disclaimer and renumbering them share the same generated value names and the same walk over the
// list keys, so both cover the same set of values. The name check and the size check stand apart
// from this and write nothing.
constexpr size_t kNameLimit = 255;

// Crosses every side with every variant suffix, so the result holds sides times kVariantCount
// names. The order of the parts is type, side, suffix; DomainValueName in the domain pages builds
// its names in the same order, and a name that differed between the two would be missed when
// choices are renumbered.
std::vector<std::u16string> ChoiceNames(int type, std::initializer_list<std::u16string_view> sides) {
  std::vector<std::u16string> names;
  for (std::u16string_view side : sides) {
    for (size_t v = 0; v < engine::domains::kVariantCount; ++v) {
      std::u16string name(DisclaimerTypeName(type));
      name += side;
      name += engine::domains::VariantSuffix(static_cast<engine::domains::Variant>(v));
      names.push_back(std::move(name));
    }
  }
  return names;
}

// EachEntry - fn(entry key) for every entry key present below list's "Count".
template <class Fn>
bool EachEntry(std::u16string_view list, Fn&& fn) {
  // The count is read once, so fn may change values but must not add or remove entries. A false
  // from fn ends the walk at once, while a missing key is just passed over.
  const int count = static_cast<int>(ListCount(list));
  for (int i = 0; i < count; ++i) {
    const std::u16string key = EntryKey(list, i);
    if (KeyExists(key) && !fn(key)) return false;
  }
  return true;
}

// UsesIndex - one of the names holds index (only values that are there count).
bool UsesIndex(const std::u16string& key, const std::vector<std::u16string>& names, int index) {
  for (const std::u16string& name : names) {
    // A missing value reads as kNoChoice. Index must therefore be 0 or more: -1 would equal
    // kNoChoice and match values that are not there.
    if (ReadNumber(key, name, kNoChoice) == static_cast<uint32_t>(index)) return true;
  }
  return false;
}

bool Remap(const std::u16string& key, const std::vector<std::u16string>& names, int index) {
  for (const std::u16string& name : names) {
    const uint32_t stored = ReadNumber(key, name, kNoChoice);
    // kNoChoice is the largest unsigned number, so without its own test it would count as a later
    // disclaimer and be lowered by one. With index 2, a stored 1 stays, 2 becomes kNoChoice and 5
    // becomes 4.
    if (stored == kNoChoice || stored < static_cast<uint32_t>(index)) continue;
    const uint32_t now = stored == static_cast<uint32_t>(index) ? kNoChoice : stored - 1;
    if (!WriteNumber(key, name, now)) return false;
  }
  return true;
}

}  // namespace

std::u16string_view DisclaimerTypeName(int type) noexcept { return type == 0 ? u"PlainText" : u"HTML"; }

std::u16string DisclaimerListKey(int type) { return type == 0 ? kWorkingPlainTextKey : kWorkingHtmlKey; }

std::vector<std::u16string> DomainChoiceNames(int type) { return ChoiceNames(type, {u"", u"_IN"}); }
std::vector<std::u16string> GroupChoiceNames(int type) { return ChoiceNames(type, {u""}); }

std::vector<std::u16string> FindDisclaimerUsers(int type, int index) {
  std::vector<std::u16string> users;
  const std::vector<std::u16string> domain_names = DomainChoiceNames(type);
  (void)EachEntry(kWorkingDomainsKey, [&](const std::u16string& key) {
    if (UsesIndex(key, domain_names, index)) users.push_back(u"the domain '" + ReadTextOr(key, u"DomainName", u"") + u"'");
    return true;
  });
  const std::vector<std::u16string> group_names = GroupChoiceNames(type);
  (void)EachEntry(kWorkingUserGroupsKey, [&](const std::u16string& key) {
    if (UsesIndex(key, group_names, index)) users.push_back(u"the group '" + ReadTextOr(key, u"Name", u"") + u"'");
    return true;
  });
  return users;
}

bool RemapDisclaimerChoices(int type, int index) {
  const std::vector<std::u16string> domain_names = DomainChoiceNames(type);
  const std::vector<std::u16string> group_names = GroupChoiceNames(type);
  return EachEntry(kWorkingDomainsKey, [&](const std::u16string& key) { return Remap(key, domain_names, index); }) &&
         EachEntry(kWorkingUserGroupsKey, [&](const std::u16string& key) { return Remap(key, group_names, index); });
}

bool DeleteDisclaimer(int type, int index) {
  platform::registry::RegTransaction transaction;
  if (transaction.Begin(platform::registry::HKEY_LOCAL_MACHINE) != 0) return false;
  // A missing version counts as 0, so the first change stores 1.
  const uint32_t version = ReadNumber(kWorkingSettingsKey, kVersionValue, 0);
  // The chain stops at the first step that fails, so Commit is reached only when all the writes
  // before it succeeded.
  return RemoveListEntry(DisclaimerListKey(type), index) && RemapDisclaimerChoices(type, index) &&
         WriteNumber(kWorkingSettingsKey, kUpdateValue, 2) &&
         WriteNumber(kWorkingKey, kUpdateSettingsValue, kChangesPending) &&
         WriteNumber(kWorkingSettingsKey, kVersionValue, version + 1) && transaction.Commit() == 0;
}

int FindDisclaimerByName(int type, std::u16string_view name, int except) {
  const std::u16string list = DisclaimerListKey(type);
  const int count = static_cast<int>(ListCount(list));
  for (int i = 0; i < count; ++i) {
    // When a record is being renamed, its own index is passed here so that it doesn't clash with
    // itself. The default -1 equals no index and leaves every record in the search.
    if (i == except) continue;
    const std::optional<std::u16string> other = ReadText(EntryKey(list, i), u"Name");
    if (other && common::SameNameIgnoringCase(*other, name)) return i;
  }
  return -1;
}

std::u16string CheckDisclaimerName(int type, std::u16string_view name, int except) {
  if (name.empty()) return u"Enter a name for the disclaimer.";
  if (name.size() > kNameLimit) {
    return common::FormatMessageText<char16_t>(
               u"The name is %1 characters long, but a disclaimer name can have at most 255 characters. Please "
               u"shorten it.",
               IndexText(static_cast<int64_t>(name.size())))
        .value_or(u"");
  }
  if (FindDisclaimerByName(type, name, except) >= 0) {
    return common::FormatMessageText<char16_t>(
               u"A disclaimer named '%1' already exists. Please choose another name.", std::u16string(name))
        .value_or(u"");
  }
  return {};
}

SizedText CheckDisclaimerSize(std::u16string_view text, size_t limit, bool html) {
  SizedText sized;
  sized.text = html ? common::StripHtmlDocumentTags(text) : std::u16string(text);
  // One character is held back from the limit, and a limit of 0 stays 0 instead of wrapping round
  // to a huge size.
  const size_t allowed = limit > 0 ? limit - 1 : 0;
  if (sized.text.size() <= allowed) return sized;
  // Measured against the limit before the cut is moved back further: with limit 100 and 120
  // characters, allowed is 99 and excess is 21, even if fewer than 99 characters are kept in the
  // end.
  sized.excess = sized.text.size() - allowed;
  size_t cut = allowed;
  // Never half a surrogate pair.
  if (cut > 0 && sized.text[cut - 1] >= 0xD800 && sized.text[cut - 1] <= 0xDBFF) --cut;
  if (html) {
    // Never inside a tag or a character reference: cut before one that is still open.
    const std::u16string_view kept(sized.text.data(), cut);
    // Only the last '<' matters: if a '>' follows it, the text kept so far doesn't end inside a
    // tag.
    const size_t open_tag = kept.rfind(u'<');
    if (open_tag != std::u16string_view::npos && kept.find(u'>', open_tag) == std::u16string_view::npos) {
      cut = open_tag;
    }
    const std::u16string_view rest(sized.text.data(), cut);
    // Looks at the text as already shortened by the tag step. "x &am" is cut before the '&', but
    // "R & D" is kept whole, because a blank after the '&' shows that it doesn't start a
    // reference.
    const size_t amp = rest.rfind(u'&');
    if (amp != std::u16string_view::npos && rest.find(u';', amp) == std::u16string_view::npos &&
        rest.find_first_of(u" <\t\r\n", amp) == std::u16string_view::npos) {
      cut = amp;
    }
  }
  sized.text.resize(cut);
  return sized;
}

std::u16string DisclaimerSizeWarning(std::u16string_view part, size_t excess) {
  return common::FormatMessageText<char16_t>(
             u"The size of the %1 disclaimer is greater than the allowed disclaimer size (by %2 characters) and will "
             u"be truncated.\nPlease reduce the disclaimer size or change the maximum disclaimer size.",
             std::u16string(part), IndexText(static_cast<int64_t>(excess)))
      .value_or(u"");
}

}  // namespace drelm::console
