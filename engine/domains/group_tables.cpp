// group_tables.cpp - refreshing member lists and testing membership.
#include "engine/domains/group_tables.h"

#include <exception>

#include "engine/domains/store_reads.h"
#include "platform/text/format.h"

namespace drelm::engine::domains {

using platform::text::FormatString;

GroupTables::GroupTables(GroupTables&& other) noexcept
    : builtIn(std::move(other.builtIn)),
      userDefined(std::move(other.userDefined)),
      loadTime(other.loadTime.load()) {}

GroupTables& GroupTables::operator=(GroupTables&& other) noexcept {
  builtIn = std::move(other.builtIn);
  userDefined = std::move(other.userDefined);
  loadTime.store(other.loadTime.load());
  return *this;
}

const GroupSlot* GroupTables::Slot(int32_t number) const noexcept {
  if (number >= 0) {
    return static_cast<size_t>(number) < userDefined.size() ? &userDefined[number].slot : nullptr;
  }
  return FindBuiltInGroup(number) != nullptr ? &builtIn[BuiltInSlotIndex(number)] : nullptr;
}

namespace {

// Refresh - load one group that is on and publish its new list.
void Refresh(const GroupLoadContext& context, int32_t number, const GroupSlot& slot) {
  if (!slot.IsOn()) return;
  if (auto list = LoadGroup(context, number, slot)) slot.Publish(std::move(list));
}

}  // namespace

void LoadBuiltInGroups(GroupTables& tables, const GroupLoadContext& context) {
  for (const auto& group : kBuiltInGroups) {
    GroupSlot& slot = tables.builtIn[BuiltInSlotIndex(group.number)];
    slot = GroupSlot(detail::ReadDword(context.productKey, kGroupsKey, group.valuePrefix, 1));
    Refresh(context, group.number, slot);
  }
}

bool LoadGroups(const GroupTables& tables, const GroupLoadContext& context) {
  context.sink.LogMsg(3, u"Loading the groups for Drelm Disclaimer");
  try {
    for (const auto& group : kBuiltInGroups) {
      Refresh(context, group.number, tables.builtIn[BuiltInSlotIndex(group.number)]);
    }
    for (size_t n = 0; n < tables.userDefined.size(); ++n) {
      Refresh(context, static_cast<int32_t>(n), tables.userDefined[n].slot);
    }
    tables.loadTime.store(static_cast<int64_t>(std::time(nullptr)));
    context.sink.LogMsg(3, u"Finished loading the groups for Drelm Disclaimer");
  } catch (const std::exception&) {
    context.sink.LogMsg(1, u"Failed to load the group settings");
  }
  return true;
}

bool IsUserInGroup(const GroupTables& tables, int32_t number, std::u16string_view name,
                   std::u16string_view mail, insert::InsertSink& sink) {
  try {
    const GroupSlot* slot = tables.Slot(number);
    if (slot == nullptr || !slot->IsOn()) return false;
    const std::shared_ptr<const GroupMemberList> list = slot->Members();
    return FindGroupMember(list.get(), name, mail);
  } catch (const std::exception&) {
    sink.LogMsg(1, FormatString(u"Failed to find the member %ls in the list", std::u16string(mail)));
    return false;
  }
}

}  // namespace drelm::engine::domains
