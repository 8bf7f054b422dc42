// domain_table.h - reading the domain and user-defined group tables from the store.
//
// Both tables are numbered lists below the product key (`Domains`, `Groups\User-defined`): a
// "Count" and one subkey per entry, read up to the clamp of "Maximum domains" or "Maximum user
// groups". Every stored choice is range-checked against the number of disclaimer records loaded
// for its kind and becomes -1 ("none") when it is not smaller, so later code can index the
// tables without checking. Enriched and rich-text choices are never stored: they are the
// plain-text choices when the settings make those forms from the plain-text records, else -1.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/domains/domain_entry.h"
#include "engine/domains/group_tables.h"
#include "engine/insert/insert_types.h"
#include "platform/registry/registry.h"

namespace drelm::engine::domains {

inline constexpr std::u16string_view kDomainsKey = u"Domains";

// ChoiceLoadOptions - the settings and record counts the choices are read against.
struct ChoiceLoadOptions {
  uint32_t usePlainTextForHtml = insert::kNo;
  uint32_t usePlainTextForEnriched = insert::kNo;
  uint32_t usePlainTextForRichText = insert::kYes;
  uint32_t plainTextCount = 0;  // plain-text records loaded
  uint32_t htmlCount = 0;       // HTML records loaded
};

// CheckDisclaimerRange - value name of the key at keyPath (below productKey) as a choice: the
// stored number (default 0) when it is below count, else -1 with the level-3 line
// "<name> disclaimer <n+1> (max <count>) is out of range and will be set to 'None'  <path>".
// A stored -1 stays -1 without a line.
[[nodiscard]] int32_t CheckDisclaimerRange(platform::registry::HKEY productKey,
                                           std::u16string_view keyPath, const char16_t* name,
                                           uint32_t count, insert::InsertSink& sink);

// LoadDomains - the domain table: min("Count", maximumDomains) entries of `Domains`.
[[nodiscard]] std::vector<DomainEntry> LoadDomains(platform::registry::HKEY productKey,
                                                   const ChoiceLoadOptions& options,
                                                   uint32_t maximumDomains,
                                                   insert::InsertSink& sink);

// LoadUserGroups - the user-defined group table into tables.userDefined:
// min("Count", maximumGroups) entries; each group that is on is loaded (LoadGroup) at once.
void LoadUserGroups(GroupTables& tables, const GroupLoadContext& context,
                    const ChoiceLoadOptions& options, uint32_t maximumGroups);

}  // namespace drelm::engine::domains
