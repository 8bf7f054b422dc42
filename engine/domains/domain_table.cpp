// domain_table.cpp - the domain and user-defined group tables and their choice sets.
#include "engine/domains/domain_table.h"

#include <algorithm>
#include <array>
#include <string>

#include "engine/domains/store_reads.h"
#include "platform/text/format.h"

namespace drelm::engine::domains {

using platform::registry::HKEY;
using platform::text::FormatString;

std::u16string_view VariantSuffix(Variant variant) noexcept {
  static constexpr std::array<std::u16string_view, kVariantCount> kSuffixes = {
      u"", u"_HP", u"_LP", u"_PRI", u"_PER", u"_CON"};
  return kSuffixes[static_cast<size_t>(variant)];
}

namespace {

// CheckRange - CheckDisclaimerRange on the entry's own open key; keyPath is for the log line.
int32_t CheckRange(HKEY entry, std::u16string_view keyPath, const char16_t* name, uint32_t count,
                   insert::InsertSink& sink) {
  const uint32_t stored = detail::ReadDword(entry, u"", name, 0);
  if (stored == 0xFFFFFFFFu) return kNoDisclaimer;
  if (stored < count) return static_cast<int32_t>(stored);
  sink.LogMsg(3, FormatString(u"%ls disclaimer %d (max %d) is out of range and will be set to "
                              u"'None'  %ls",
                              name, static_cast<int32_t>(stored + 1), static_cast<int32_t>(count),
                              std::u16string(keyPath)));
  return kNoDisclaimer;
}

// OpenEntry - the entry's key, read once per entry rather than by path per value; a missing
// key stays closed and every value reads as its default.
platform::registry::UniqueHKey OpenEntry(HKEY productKey, std::u16string_view path) {
  platform::registry::UniqueHKey key;
  const std::u16string text(path);
  if (platform::registry::RegOpenKeyEx(productKey, text.c_str(), 0, platform::registry::KEY_READ,
                                       key.put()) != 0)
    key.reset();
  return key;
}

}  // namespace

int32_t CheckDisclaimerRange(HKEY productKey, std::u16string_view keyPath, const char16_t* name,
                             uint32_t count, insert::InsertSink& sink) {
  const platform::registry::UniqueHKey entry = OpenEntry(productKey, keyPath);
  return CheckRange(entry.get(), keyPath, name, count, sink);
}

namespace {

constexpr std::array<Variant, 5> kOtherVariants = {Variant::kHighPriority, Variant::kLowPriority,
                                                   Variant::kPersonal, Variant::kPrivate,
                                                   Variant::kConfidential};

// ValueName - base, side infix ("" or "_IN") and the variant's suffix: "HTML_IN_HP".
std::u16string ValueName(std::u16string_view base, std::u16string_view side, Variant variant) {
  std::u16string name(base);
  name += side;
  name += VariantSuffix(variant);
  return name;
}

// ReadChoiceSets - the six sets of one side of the entry at path. Variant switches and
// plain-text choices are read first; a variant that is off takes the normal plain-text choice.
// HTML choices are read for every variant whatever its switch says (or copied from plain text);
// enriched and rich-text choices are derived.
ChoiceSets ReadChoiceSets(HKEY entry, std::u16string_view path, std::u16string_view side,
                          const ChoiceLoadOptions& options, insert::InsertSink& sink) {
  ChoiceSets sets;
  constexpr size_t kPlain = static_cast<size_t>(DisclaimerBodyType::kPlainText);
  constexpr size_t kHtml = static_cast<size_t>(DisclaimerBodyType::kHtml);
  constexpr size_t kEnriched = static_cast<size_t>(DisclaimerBodyType::kEnriched);
  constexpr size_t kRich = static_cast<size_t>(DisclaimerBodyType::kRichText);

  ChoiceSet& normal = sets[static_cast<size_t>(Variant::kNormal)];
  normal.choice[kPlain] = CheckRange(
      entry, path, ValueName(u"PlainText", side, Variant::kNormal).c_str(),
      options.plainTextCount, sink);
  for (Variant variant : kOtherVariants) {
    ChoiceSet& set = sets[static_cast<size_t>(variant)];
    set.enabled = detail::ReadDword(entry, u"", ValueName(u"Enabled", side, variant).c_str(), 0);
    set.choice[kPlain] =
        set.enabled != 0
            ? CheckRange(entry, path, ValueName(u"PlainText", side, variant).c_str(),
                                   options.plainTextCount, sink)
            : normal.choice[kPlain];
  }
  for (size_t v = 0; v < kVariantCount; ++v) {
    ChoiceSet& set = sets[v];
    set.choice[kHtml] =
        options.usePlainTextForHtml == insert::kYes
            ? set.choice[kPlain]
            : CheckRange(entry, path,
                                   ValueName(u"HTML", side, static_cast<Variant>(v)).c_str(),
                                   options.htmlCount, sink);
    set.choice[kEnriched] =
        options.usePlainTextForEnriched == insert::kYes ? set.choice[kPlain] : kNoDisclaimer;
    set.choice[kRich] =
        options.usePlainTextForRichText == insert::kYes ? set.choice[kPlain] : kNoDisclaimer;
  }
  return sets;
}

// EntryPath - "<list key>\<number>".
std::u16string EntryPath(std::u16string_view listKey, uint32_t number) {
  return FormatString(u"%ls\\%u", std::u16string(listKey), number);
}

// ClampedCount - the list's "Count", never more than maximum.
uint32_t ClampedCount(HKEY productKey, std::u16string_view listKey, uint32_t maximum) {
  return std::min(detail::ReadDword(productKey, listKey, u"Count", 0), maximum);
}

}  // namespace

std::vector<DomainEntry> LoadDomains(HKEY productKey, const ChoiceLoadOptions& options,
                                     uint32_t maximumDomains, insert::InsertSink& sink) {
  const uint32_t count = ClampedCount(productKey, kDomainsKey, maximumDomains);
  std::vector<DomainEntry> domains;
  domains.reserve(count);
  for (uint32_t n = 0; n < count; ++n) {
    const std::u16string path = EntryPath(kDomainsKey, n);
    const platform::registry::UniqueHKey key = OpenEntry(productKey, path);
    DomainEntry& entry = domains.emplace_back();
    entry.enabled = detail::ReadDword(key.get(), u"", u"Enabled", 0);
    entry.enabledInternal = detail::ReadDword(key.get(), u"", u"Enabled_IN", 0);
    entry.SetName(detail::ReadText(key.get(), u"", u"DomainName").value_or(std::u16string()));
    entry.external = ReadChoiceSets(key.get(), path, u"", options, sink);
    entry.internal = ReadChoiceSets(key.get(), path, u"_IN", options, sink);
  }
  return domains;
}

void LoadUserGroups(GroupTables& tables, const GroupLoadContext& context,
                    const ChoiceLoadOptions& options, uint32_t maximumGroups) {
  const uint32_t count = ClampedCount(context.productKey, kUserGroupsKey, maximumGroups);
  tables.userDefined.clear();
  tables.userDefined.reserve(count);
  for (uint32_t n = 0; n < count; ++n) {
    const std::u16string path = EntryPath(kUserGroupsKey, n);
    const platform::registry::UniqueHKey key = OpenEntry(context.productKey, path);
    GroupEntry& entry = tables.userDefined.emplace_back();
    entry.slot = GroupSlot(detail::ReadDword(key.get(), u"", u"Enabled", 1));
    if (!entry.slot.IsOn()) continue;
    entry.applyTo = detail::ReadDword(key.get(), u"", u"Apply group to", kApplyExternalOnly);
    entry.name = detail::ReadText(key.get(), u"", u"Name").value_or(std::u16string());
    entry.sets = ReadChoiceSets(key.get(), path, u"", options, context.sink);
    entry.dn = detail::ReadText(key.get(), u"", u"DN");
    if (auto list = LoadGroup(context, static_cast<int32_t>(n), entry.slot)) {
      entry.slot.Publish(std::move(list));
    }
  }
}

}  // namespace drelm::engine::domains
