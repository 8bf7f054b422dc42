// nodes_base.cpp - the defaults of the node interface and the tree operations.
#include "console/core/nodes_base.h"

#include "platform/text/hresult.h"

namespace drelm::console {

// Destroying a node destroys its whole subtree, because children_ owns by unique_ptr. parent_ is a
// plain back pointer, set in AddChild, and keeps nothing alive.
CNodesBase::~CNodesBase() = default;

bool CNodesBase::IsEmptyNode() { return !HasChildren(); }

std::string_view CNodesBase::GetNodeType() { return kNullNodeType; }

// The cookie is the node's own address, so it is unique only while the node lives and must not be
// used once the node is destroyed.
Cookie CNodesBase::GetCookie() { return reinterpret_cast<Cookie>(this); }

int CNodesBase::GetOpenBitmapIndex() { return GetBitmapIndex(); }

int32_t CNodesBase::GetResultViewType(std::u16string* view_type, long* options) {
  // On S_FALSE neither output is written; the caller may read them only after S_OK.
  if (!IsEmptyNode()) return kSFalse;
  *view_type = kMessageViewType;
  *options = 0;
  return kSOk;
}

int32_t CNodesBase::UpdateToolbarButtons() { return kSFalse; }
int32_t CNodesBase::SaveToWorkingCopy(ConsoleHost&) { return kSFalse; }

bool CNodesBase::HasChildren() { return GetChildCount() > 0; }
int CNodesBase::HoldsScopeChildren() { return 0; }
CNodesBase* CNodesBase::GetParent() { return parent_; }
int CNodesBase::GetChildCount() { return static_cast<int>(children_.size()); }

// The pointer is borrowed: this node still owns the child, and a later CompactChildren or
// DeleteChildren can destroy it.
CNodesBase* CNodesBase::GetChild(int index) {
  if (index < 0 || index >= static_cast<int>(children_.size())) return nullptr;
  return children_[static_cast<size_t>(index)].get();
}

void CNodesBase::SetScopeItem(ScopeItem item) { scope_item_ = item; }
ScopeItem CNodesBase::GetScopeItem() { return scope_item_; }

int32_t CNodesBase::OnExpand(CComponentData&, ConsoleHost&, ScopeItem) { return kSFalse; }
int32_t CNodesBase::OnShow(ConsoleHost&, bool, ScopeItem) { return kSFalse; }
int32_t CNodesBase::OnAddImages(ConsoleImageList&, ScopeItem) { return kSFalse; }
int32_t CNodesBase::OnRename(ConsoleHost&, std::u16string_view) { return kSFalse; }
int32_t CNodesBase::OnSelect(ConsoleHost&, bool, bool) { return kSFalse; }

// OnRefresh - every view re-selects the parent, which redraws this node's list.
int32_t CNodesBase::OnRefresh(ConsoleHost& console) {
  if (parent_ == nullptr) return kSFalse;
  console.UpdateAllViews(this, parent_->GetScopeItem(), kHintSelectScopeItem);
  return kSOk;
}

// OnDelete - after the administrator's yes, the row goes and the parent rewrites its list.
int32_t CNodesBase::OnDelete(ConsoleHost& console) {
  std::u16string name = GetDisplayName(0).substr(0, 128);
  std::u16string text = u"Are you sure you want to delete '" + name + u"'?";
  // Declining also returns S_OK: the notification was handled, though nothing changed.
  if (console.MessageBox(text, kConsoleCaption, mb::kYesNo | mb::kIconQuestion) == mb::kIdNo) return kSOk;
  if (parent_ == nullptr) return kSOk;
  (void)console.DeleteResultItem(GetCookie());
  // The flag must be set before the parent synchronises, since CompactChildren drops only flagged
  // children. That call may destroy this very object, so nothing after it may touch a member.
  SetDeleted();
  (void)parent_->Synchronize(console);
  return kSOk;
}

int32_t CNodesBase::OnDblClick(ConsoleHost&) { return kSFalse; }

// The row is redrawn first, then saved. The save's result is dropped, so a node that does not
// override SaveToWorkingCopy still reports S_OK.
int32_t CNodesBase::OnViewChange(CComponent*, ConsoleHost& console, intptr_t, int) {
  UpdateResultItems(console);
  (void)SaveToWorkingCopy(console);
  return kSOk;
}

int32_t CNodesBase::Synchronize(ConsoleHost&) { return kSFalse; }
int32_t CNodesBase::RefreshToolbar(ConsoleHost&) { return kSFalse; }

int32_t CNodesBase::OnSetToolbar(CComponent*, ConsoleControlbar*, const std::shared_ptr<ConsoleToolbar>&, bool,
                                 bool) {
  return kSFalse;
}

int32_t CNodesBase::OnToolbarCommand(CComponent*, ConsoleHost&, int) { return kSFalse; }
int32_t CNodesBase::CreatePropertyPages(PropertyPages*, intptr_t) { return kSFalse; }
int32_t CNodesBase::HasPropertySheets() { return kSFalse; }
int32_t CNodesBase::GetWatermarks(Watermarks*) { return kSFalse; }

// OnResultPropertyChange - a page changed this row: every view redraws it (and saves it).
int32_t CNodesBase::OnResultPropertyChange(CComponent*, ConsoleHost& console) {
  console.UpdateAllViews(this, list_index_, kHintRedrawResultItem);
  return kSOk;
}

int32_t CNodesBase::OnScopePropertyChange(CComponentData*, ConsoleHost&) { return kSFalse; }
int32_t CNodesBase::OnAddMenuItems(std::vector<MenuItem>*, long) { return kSFalse; }
int32_t CNodesBase::OnMenuCommand(CComponentData&, ConsoleHost&, int) { return kSFalse; }

int32_t CNodesBase::OnContextHelp(ConsoleHost& console, std::u16string_view help_file) {
  return ShowHelpTopic(console, help_file, GetHelpTopic());
}

// ShowHelpTopic - the topic inside the help file, or the default page when none is named.
int32_t CNodesBase::ShowHelpTopic(ConsoleHost& console, std::u16string_view help_file, std::u16string_view topic) {
  // Help file "x.chm" with topic "cluster.htm" gives "x.chm::/HTML/cluster.htm".
  std::u16string path(help_file);
  path += u"::/HTML/";
  path += topic.empty() ? std::u16string_view(u"dis_default.htm") : topic;
  return console.ShowTopic(path);
}

// One child's result does not stop the others. A child's Synchronize must not add or remove
// children of this node, as that would invalidate the running loop.
void CNodesBase::ForEachChild(ConsoleHost& console) {
  for (auto& child : children_) (void)child->Synchronize(console);
}

void CNodesBase::DeleteChildren() { children_.clear(); }

// ForgetScopeItems - the tree dropped this node's item and every item below it: a later expand
// inserts them again.
void CNodesBase::ForgetScopeItems() {
  SetScopeItem(0);
  for (auto& child : children_) child->ForgetScopeItems();
}

void CNodesBase::ReloadChildren(CComponentData& data, ConsoleHost& console) {
  auto remove_items = [&] {
    for (auto& child : children_) {
      // Item 0 means the child was never inserted in the tree or has already been forgotten.
      if (child->GetScopeItem() == 0) continue;
      // The item is deleted before it is forgotten, because forgetting zeroes the handle this call
      // needs.
      console.DeleteScopeItem(child->GetScopeItem());
      child->ForgetScopeItems();
    }
  };
  remove_items();
  // OnExpand may insert items and still return S_FALSE, so the removal runs again over the
  // children as they now stand. The base OnExpand returns S_FALSE, which leaves such a node with
  // no child items.
  if (OnExpand(data, console, GetScopeItem()) == kSFalse) remove_items();
  console.SelectScopeItem(GetScopeItem());
}

void CNodesBase::UpdateResultItems(ConsoleHost& console) { (void)console.UpdateResultItem(GetCookie()); }

// The child must not be null. The returned pointer stays valid as the vector grows, since only the
// owning pointers move. The list index is not set here: it keeps its value until SetListIndex or
// CompactChildren.
CNodesBase* CNodesBase::AddChild(std::unique_ptr<CNodesBase> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return children_.back().get();
}

// Searches depth first, this node before its children. Cookies are only compared, never
// dereferenced, so an unknown one yields null.
CNodesBase* CNodesBase::FindByCookie(Cookie cookie) {
  if (GetCookie() == cookie) return this;
  for (auto& child : children_) {
    if (CNodesBase* found = child->FindByCookie(cookie)) return found;
  }
  return nullptr;
}

// Compacts in place and keeps the order. With A, B (deleted), C, D: A stays at 0, C moves to 1,
// which destroys B, D moves to 2, and write ends at 3.
void CNodesBase::CompactChildren() {
  size_t write = 0;
  for (size_t i = 0; i < children_.size(); ++i) {
    if (children_[i]->deleted_) continue;
    if (write != i) children_[write] = std::move(children_[i]);
    children_[write]->list_index_ = static_cast<int>(write);
    ++write;
  }
  // Cuts the tail, which holds emptied pointers and any deleted children that no later sibling
  // overwrote, such as a deleted last child.
  children_.resize(write);
}

}  // namespace drelm::console
