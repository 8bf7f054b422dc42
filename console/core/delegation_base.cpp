// delegation_base.cpp - the shared node behaviour.
#include "console/core/delegation_base.h"

#include "common/registry/registry.h"
#include "console/core/component.h"
#include "console/core/component_data.h"
#include "console/core/console_keys.h"
#include "console/core/console_module.h"
#include "console/core/snapin_identity.h"
#include "console/core/transfer_client.h"
#include "console/core/transfer_commands.h"
#include "console/core/working_copy.h"
#include "platform/text/hresult.h"
#include "platform/text/utf.h"

namespace drelm::console {
using platform::registry::HKEY_LOCAL_MACHINE;

CNodesBase& RootOf(CNodesBase& node) {
  // Walks up until a node has no parent; a node without one is its own root.
  CNodesBase* at = &node;
  while (at->GetParent() != nullptr) at = at->GetParent();
  return *at;
}

int32_t CDelegationBase::UpdateToolbarButtons() {
  std::shared_ptr<ConsoleToolbar> toolbar = AttachedToolbar();
  if (!toolbar) return kSFalse;
  // A missing value reads as 0, which means nothing is pending.
  const bool pending = common::RegReadDword(HKEY_LOCAL_MACHINE, kWorkingKey, kUpdateSettingsValue, 0) != 0;
  for (int command : {kCommandRevert, kCommandUpdate}) {
    // Both states are written on every call, so the two buttons never keep a state from an earlier
    // call.
    toolbar->SetButtonState(command, ButtonState::kEnabled, pending);
    toolbar->SetButtonState(command, ButtonState::kIndeterminate, !pending);
  }
  return kSOk;
}

// The writer passed here writes nothing and reports success, so SaveChange stores the marks alone.
// The node's own values were written before this call and lie outside its transaction.
int32_t CDelegationBase::SaveToWorkingCopy(ConsoleHost& console) { return SaveChange(console, [] { return true; }); }

int32_t CDelegationBase::DeleteListEntry(ConsoleHost& console, std::u16string_view question,
                                         std::u16string_view list_key, std::u16string_view failed_text) {
  // Every answer but Yes counts as a completed command and changes nothing.
  if (ConsoleMessageBoxAndLog(console, question, kConsoleCaption, mb::kYesNo | mb::kIconQuestion) != mb::kIdYes) {
    return kSOk;
  }
  const int index = GetListIndex();
  // The entry is removed inside SaveChange's transaction, so the list cannot lose an entry without
  // the working copy being marked as changed. On failure the row stays in the view, matching the
  // stored list.
  if (SaveChange(console, [&] { return RemoveListEntry(list_key, index); }) != kSOk) {
    (void)ConsoleMessageBoxAndLog(console, failed_text, kConsoleCaption, mb::kOk | mb::kIconWarning);
    return kSFalse;
  }
  (void)console.DeleteResultItem(GetCookie());
  return kSOk;
}

int32_t CDelegationBase::SaveChange(ConsoleHost&, const std::function<bool()>& writes) {
  // Becomes true only when the writer, all three marks and the commit succeed; the && chain stops
  // at the first failure, and the commit is then not reached.
  bool written = false;
  {
    // The inner block ends the transaction before the buttons are updated, so they are set from
    // what is really stored, after a failure as well.
    platform::registry::RegTransaction transaction;
    if (transaction.Begin(HKEY_LOCAL_MACHINE) == 0 && writes()) {
      // Read after the writer has run and inside the same transaction. A missing version counts as
      // 0, so the first save stores 1, and a stored 7 becomes 8.
      const uint32_t version = common::RegReadDword(HKEY_LOCAL_MACHINE, kWorkingSettingsKey, kVersionValue, 0);
      written = common::RegWriteDword(HKEY_LOCAL_MACHINE, kWorkingSettingsKey, kUpdateValue, 2) == 1 &&
                common::RegWriteDword(HKEY_LOCAL_MACHINE, kWorkingKey, kUpdateSettingsValue, kChangesPending) == 1 &&
                common::RegWriteDword(HKEY_LOCAL_MACHINE, kWorkingSettingsKey, kVersionValue, version + 1) == 1 &&
                transaction.Commit() == 0;
    }
  }
  (void)UpdateToolbarButtons();
  return written ? kSOk : platform::text::kEFail;
}

int32_t CDelegationBase::OnAddImages(ConsoleImageList& images, ScopeItem) {
  for (int icon = kFirstIcon; icon <= kLastIcon; ++icon) images.SetIcon(icon, icon - kFirstIcon);
  return kSOk;
}

int32_t CDelegationBase::RefreshToolbar(ConsoleHost&) { return UpdateToolbarButtons(); }

int32_t CDelegationBase::OnSetToolbar(CComponent*, ConsoleControlbar* controlbar,
                                      const std::shared_ptr<ConsoleToolbar>& toolbar, bool, bool select) {
  if (!toolbar) return kSFalse;
  int32_t result = kSOk;
  // Without select the visibility and the attachment are left alone, but the toolbar is still
  // remembered and its buttons are set.
  if (select) {
    for (int command : {kCommandRevert, kCommandUpdate}) toolbar->SetButtonState(command, ButtonState::kHidden, false);
    for (int command : {kCommandStart, kCommandPause, kCommandStop, kCommandRestart}) {
      toolbar->SetButtonState(command, ButtonState::kHidden, true);
    }
    if (controlbar) {
      // Detached before it is attached again; the answer of Attach becomes the result of the whole
      // call.
      controlbar->Detach(*toolbar);
      result = controlbar->Attach(*toolbar);
    }
  }
  // Must come before the update, because UpdateToolbarButtons works on the attached toolbar and
  // not on a parameter.
  RememberToolbar(toolbar);
  (void)UpdateToolbarButtons();
  return result;
}

int32_t CDelegationBase::OnToolbarCommand(CComponent* component, ConsoleHost& console, int command) {
  if (component == nullptr) return kSFalse;
  CComponentData& data = component->Data();
  if (command == kCommandUpdate) {
    // The stored value is read again at the click, so a button whose state is out of date starts
    // no update. The command counts as handled either way.
    if (common::RegReadDword(HKEY_LOCAL_MACHINE, kWorkingKey, kUpdateSettingsValue, 0) == kChangesPending) {
      RunUpdateCommand(data, *this, console);
    }
    (void)UpdateToolbarButtons();
    return kSOk;
  }
  if (command == kCommandRevert) {
    // The tree is reloaded only after a revert that reports success, and from the root, because
    // the whole working copy may have changed and not just this node.
    if (RunRevertCommand(data.Module())) {
      (void)UpdateToolbarButtons();
      RootOf(*this).ReloadChildren(data, console);
    }
    return kSOk;
  }
  // Any other command, the service buttons included, is left unhandled here.
  return kSFalse;
}

void CDelegationBase::ReconnectAndRefresh(CComponentData& data, ConsoleHost& console, int child_index) {
  (void)common::RegDeleteKeyTree(HKEY_LOCAL_MACHINE, kWorkingKey);
  (void)RetrieveConfigurationData(data.Module(), false, true);
  (void)Synchronize(console);
  // By now the old working copy has been deleted and read anew, so nothing of the previous
  // computer is left in it. The child is looked up only after this reload, so child_index counts
  // in the reloaded list.
  ReloadChildren(data, console);
  if (child_index >= 0) {
    if (CNodesBase* child = GetChild(child_index)) (void)child->Synchronize(console);
  }
}

int32_t CDelegationBase::InsertScopeChildren(ConsoleHost& console, ScopeItem parent) {
  SetScopeItem(parent);
  for (int i = 0; i < GetChildCount(); ++i) {
    CNodesBase* child = GetChild(i);
    if (child->GetScopeItem() != 0) continue;  // in the tree already (expanded before)
    // The item stored here is what the check above tests, so expanding the node again inserts only
    // children added since.
    child->SetScopeItem(console.InsertScopeItem(*child, parent, child->HoldsScopeChildren()));
  }
  return kSOk;
}

int32_t CDelegationBase::SynchronizeList(const std::u16string& list_key, const ListEntryWriter& write) {
  // Children marked deleted must go first, or they would take numbers. The old key is then deleted
  // whole: after a list shrinks from 5 entries to 3, the keys 3 and 4 would otherwise remain.
  CompactChildren();
  (void)common::RegDeleteKeyTree(HKEY_LOCAL_MACHINE, list_key.c_str());
  bool written = true;
  for (int n = 0; n < GetChildCount(); ++n) {
    std::u16string entry = list_key + u"\\" + platform::text::Utf8ToUtf16(std::to_string(n));
    // The call stands left of &&, so the remaining children are still written after one has
    // failed, while the failure is kept for the result.
    written = write(*GetChild(n), entry) && written;
  }
  // Count is written even after a failed entry, and it is the number of children, not of
  // successful writes.
  written = common::RegWriteDword(HKEY_LOCAL_MACHINE, list_key.c_str(), kCountValue,
                                  static_cast<uint32_t>(GetChildCount())) == 1 && written;
  return written ? kSOk : platform::text::kEFail;
}

}  // namespace drelm::console
