// group_tables.h - the loaded groups as a whole: the three built-in groups and the user-defined
// group table, the refresh of their member lists and the membership test.
//
// Contract: the tables are built once per configuration load and shared read-only; only the
// slots change afterwards. `LoadGroups` may run on any thread while messages test membership:
// it reads every list without holding a lock and swaps each new list in atomically, so a test
// sees either the old list or the new one, never a wait on the directory. Two refreshes may
// overlap (each swap is whole); callers serialise them to avoid the double directory work.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <string_view>
#include <vector>

#include "engine/domains/domain_entry.h"
#include "engine/domains/group_loader.h"

namespace drelm::engine::domains {

// GroupTables - every group of one loaded configuration.
struct GroupTables {
  GroupTables() = default;
  GroupTables(GroupTables&& other) noexcept;
  GroupTables& operator=(GroupTables&& other) noexcept;

  // builtIn - groups -1, -2, -3 in that order ("Exempt users", "Disclaimer users",
  // "Exempt recipients"); switched off until loaded.
  std::array<GroupSlot, 3> builtIn;
  std::vector<GroupEntry> userDefined;
  // loadTime - when the member lists were last loaded (seconds since 1970).
  mutable std::atomic<int64_t> loadTime{0};

  // Slot - the slot of group number, null for a number that names no group.
  [[nodiscard]] const GroupSlot* Slot(int32_t number) const noexcept;
};

// BuiltInSlotIndex - 0, 1, 2 for groups -1, -2, -3.
[[nodiscard]] constexpr size_t BuiltInSlotIndex(int32_t number) noexcept {
  return static_cast<size_t>(-number - 1);
}

// LoadBuiltInGroups - read the three switches from `Groups` and load each group that is on.
void LoadBuiltInGroups(GroupTables& tables, const GroupLoadContext& context);

// LoadGroups - refresh the member list of every group that is on (built-in first, then the
// user-defined ones in order) and stamp the load time. A group that fails to load is switched
// off; the others keep going. Returns true.
bool LoadGroups(const GroupTables& tables, const GroupLoadContext& context);

// IsUserInGroup - whether the name or mail address (empty: not given) is a member of group
// number under the matching rule of group_members.h; false for a group that is switched off
// or has no list.
[[nodiscard]] bool IsUserInGroup(const GroupTables& tables, int32_t number,
                                 std::u16string_view name, std::u16string_view mail,
                                 insert::InsertSink& sink);

}  // namespace drelm::engine::domains
