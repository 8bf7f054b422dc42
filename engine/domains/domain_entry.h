// domain_entry.h - the in-memory domain and group records that the disclaimer choice reads.
//
// A choice is a 0-based index into the loaded disclaimer table of one body type, -1 for none.
// A choice set holds a variant switch and one choice per body type; a domain has six sets for
// external mail and six for internal mail, a group six sets that serve both directions. The
// variants are the normal set and its high-priority, low-priority, private, personal and
// confidential forms; a variant whose switch is 0 is not used (the normal set serves instead).
// The records are filled by domain_table.h and read-only afterwards, but for a group's slot,
// which a member-list refresh changes in place (group_members.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/domains/domain_match.h"
#include "engine/domains/group_members.h"
#include "engine/insert/insert_types.h"

namespace drelm::engine::domains {

using insert::DisclaimerBodyType;

// Variant - the six choice sets of a side, in their stored order.
enum class Variant : uint8_t {
  kNormal = 0,
  kHighPriority,
  kLowPriority,
  kPrivate,
  kPersonal,
  kConfidential,
};
inline constexpr size_t kVariantCount = 6;

// VariantSuffix - the value-name suffix of a variant: "" for the normal set, then "_HP", "_LP",
// "_PRI", "_PER", "_CON".
[[nodiscard]] std::u16string_view VariantSuffix(Variant variant) noexcept;

// kNoDisclaimer - the choice that means "none".
inline constexpr int32_t kNoDisclaimer = -1;
inline constexpr size_t kBodyTypeCount = 4;

// ChoiceSet - one variant's switch and its choice per body type (plain text, HTML, enriched,
// rich text).
struct ChoiceSet {
  uint32_t enabled = 0;  // not 0: the variant has choices of its own
  std::array<int32_t, kBodyTypeCount> choice = {kNoDisclaimer, kNoDisclaimer, kNoDisclaimer,
                                                kNoDisclaimer};

  // For - the choice for a body type; -1 outside the four types.
  [[nodiscard]] int32_t For(DisclaimerBodyType type) const noexcept {
    const auto i = static_cast<size_t>(type);
    return i < kBodyTypeCount ? choice[i] : kNoDisclaimer;
  }
};

using ChoiceSets = std::array<ChoiceSet, kVariantCount>;

// DomainEntry - one configured mail domain.
struct DomainEntry {
  std::u16string name;        // "DomainName" as configured, for display and log lines
  std::u16string matchName;   // name as the matcher compares it (FoldDomainName)
  ChoiceSets external;        // "PlainText", "HTML", ... and their variants
  ChoiceSets internal;        // the "_IN" forms
  uint32_t enabled = 0;       // "Enabled": 1 switches the domain off for external mail
  uint32_t enabledInternal = 0;  // "Enabled_IN": 1 switches it off for internal mail

  // SetName - name and its folded form together; entries that are matched get their name here.
  void SetName(std::u16string configured) {
    matchName = FoldDomainName(configured);
    name = std::move(configured);
  }

  [[nodiscard]] const ChoiceSets& Side(bool internalMail) const noexcept {
    return internalMail ? internal : external;
  }
};

// GroupApplyTo - "Apply group to": 0 internal mail only, 1 external only, other values both.
inline constexpr uint32_t kApplyInternalOnly = 0;
inline constexpr uint32_t kApplyExternalOnly = 1;

// GroupEntry - one user-defined group. A group whose "Enabled" is not 0 keeps its place in the
// numbering but holds nothing else.
struct GroupEntry {
  std::u16string name;             // "Name"
  ChoiceSets sets;                 // external columns only
  std::optional<std::u16string> dn;  // "DN", may be absent
  uint32_t applyTo = kApplyExternalOnly;
  GroupSlot slot;                  // "Enabled" (default 1) and the member list

  // LogName - the group as log lines name it: its "DN", or its "Name" when "DN" is absent.
  [[nodiscard]] const std::u16string& LogName() const noexcept { return dn && !dn->empty() ? *dn : name; }
};

}  // namespace drelm::engine::domains
