// delegation_base.h - CDelegationBase, what every concrete console node shares.
//
// The images of the tree, the Update and Revert buttons and their state, marking the working
// copy as changed after a saved change, the Update and Revert commands, the rewrite of a
// numbered list, and the reconnect after another computer was chosen. Concrete nodes derive
// from it and first write their own values, then call SaveToWorkingCopy of this class.
#pragma once

#include <functional>
#include <string>

#include "console/core/nodes_base.h"

namespace drelm::console {

class CDelegationBase : public CNodesBase {
 public:
  // UpdateToolbarButtons - Update and Revert enabled while the working copy holds changes,
  // indeterminate otherwise.
  int32_t UpdateToolbarButtons() override;
  // SaveToWorkingCopy - the working copy marked as changed: Settings "Update" = 2, "Update
  // settings" = 3, Settings "Version" + 1, in one store transaction; then the buttons.
  int32_t SaveToWorkingCopy(ConsoleHost& console) override;
  // SaveChange - writes and the marks of SaveToWorkingCopy above committed together: S_OK, or
  // E_FAIL with nothing of either written (a partial change is never kept).
  int32_t SaveChange(ConsoleHost& console, const std::function<bool()>& writes);
  // DeleteListEntry - the question asked; on Yes this node's entry of list_key removed with the
  // marks in one transaction and its row taken out of the view: S_OK (also for No), or S_FALSE
  // after failed_text when nothing could be written.
  int32_t DeleteListEntry(ConsoleHost& console, std::u16string_view question, std::u16string_view list_key,
                          std::u16string_view failed_text);
  // OnAddImages - icons 102 to 144 at positions 0 to 42.
  int32_t OnAddImages(ConsoleImageList& images, ScopeItem item) override;
  int32_t RefreshToolbar(ConsoleHost& console) override;
  // OnSetToolbar - on select Update and Revert shown, the service buttons hidden, the toolbar
  // attached again; then remembered and its buttons set.
  int32_t OnSetToolbar(CComponent* component, ConsoleControlbar* controlbar,
                       const std::shared_ptr<ConsoleToolbar>& toolbar, bool scope, bool select) override;
  // OnToolbarCommand - Update (40025) and Revert (40026).
  int32_t OnToolbarCommand(CComponent* component, ConsoleHost& console, int command) override;

  // ReconnectAndRefresh - after another computer was chosen: the working copy read anew from it,
  // this node and (when child_index >= 0) that child synchronised, the children reloaded.
  void ReconnectAndRefresh(CComponentData& data, ConsoleHost& console, int child_index = -1);

 protected:
  // InsertScopeChildren - this node's item is parent; every child not in the tree yet is
  // inserted below it as a scope item and told its item.
  int32_t InsertScopeChildren(ConsoleHost& console, ScopeItem parent);
  // ListEntryWriter - writes one child's values under its numbered key; false on failure.
  using ListEntryWriter = std::function<bool(CNodesBase& child, const std::u16string& entry_key)>;
  // SynchronizeList - Synchronize of a list parent: the children marked deleted dropped, the
  // list key of the working copy rewritten whole, entries numbered from 0, "Count" last.
  int32_t SynchronizeList(const std::u16string& list_key, const ListEntryWriter& write);
};

// RootOf - the top of the node's tree.
[[nodiscard]] CNodesBase& RootOf(CNodesBase& node);

}  // namespace drelm::console
