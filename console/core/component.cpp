// component.cpp - a view's notifications, its toolbar and its close.
#include "console/core/component.h"

#include "common/log/daily_log.h"
#include "console/core/snapin_identity.h"

namespace drelm::console {

CComponent::CComponent(CComponentData& data) : data_(data) {}

// Resolves the node once, then hands the event to that node's handler and returns its result
// unchanged. NodeOf gives null for an unknown cookie, so the cases below can use node without a
// check of their own.
int32_t CComponent::Notify(const Notification& note) {
  // A property change names its node in the parameter; every other event in the cookie.
  CNodesBase* node = data_.NodeOf(note.event == ConsoleEvent::kPropertyChange ? static_cast<Cookie>(note.parameter)
                                                                               : note.cookie);
  // Handled before the null check because the target is the scope item in the argument; the cookie
  // need not name a node.
  if (note.event == ConsoleEvent::kViewChange && note.parameter == kHintSelectScopeItem) {
    Host().SelectScopeItem(note.argument);
    return kSOk;
  }
  if (node == nullptr) return kSFalse;
  switch (note.event) {
    case ConsoleEvent::kAddImages:
      return note.images ? node->OnAddImages(*note.images, note.parameter) : kSFalse;
    case ConsoleEvent::kDblClick:
      return node->OnDblClick(Host());
    case ConsoleEvent::kDelete:
      // The node may be gone after this call.
      return node->OnDelete(Host());
    case ConsoleEvent::kPropertyChange:
      return node->OnResultPropertyChange(this, Host());
    case ConsoleEvent::kRefresh:
      return node->OnRefresh(Host());
    case ConsoleEvent::kRename:
      return node->OnRename(Host(), note.text);
    case ConsoleEvent::kSelect:
      // The argument carries two 16-bit values: 0x00010002 passes 2 first, then 1.
      return node->OnSelect(Host(), LowWord(note.argument), HighWord(note.argument));
    case ConsoleEvent::kShow:
      return node->OnShow(Host(), note.argument != 0, note.parameter);
    case ConsoleEvent::kViewChange:
      // Other hints count as handled and never reach the node.
      if (note.parameter == kHintRedrawResultItem) return node->OnViewChange(this, Host(), note.argument, kViewChangeMode);
      return kSOk;
    case ConsoleEvent::kContextHelp:
      return node->OnContextHelp(Host(), data_.Module().HelpFile());
    default:
      return kSFalse;
  }
}

// The control bar is a borrowed pointer, so it is only forgotten; the toolbar is shared and lives
// on while another holder keeps it.
int32_t CComponent::Destroy() {
  toolbar_.reset();
  controlbar_ = nullptr;
  return kSOk;
}

int32_t CComponent::GetResultViewType(Cookie cookie, std::u16string* view_type, long* options) {
  CNodesBase* node = data_.NodeOf(cookie);
  // Both outputs are set even without a node, so the caller never reads stale values.
  if (node == nullptr) {
    view_type->clear();
    *options = 0;
    return kSFalse;
  }
  return node->GetResultViewType(view_type, options);
}

// Without a node, text and image keep what the caller put there, so they must be initialised
// before the call.
int32_t CComponent::GetDisplayInfo(Cookie cookie, int column, std::u16string* text, int* image) {
  CNodesBase* node = data_.NodeOf(cookie);
  if (node == nullptr) return kSOk;  // a failure here is swallowed: the row shows nothing
  *text = node->GetDisplayName(column);
  *image = node->GetBitmapIndex();
  return kSOk;
}

int32_t CComponent::SetControlbar(ConsoleControlbar* controlbar) {
  // The old toolbar goes first, so a null bar or a failed creation leaves toolbar_ null.
  toolbar_.reset();
  controlbar_ = controlbar;
  if (controlbar == nullptr) return kSOk;
  toolbar_ = controlbar->CreateToolbar(kToolbarBitmap, kToolbarImageCount, kMaskColour, ToolbarButtons());
  return toolbar_ ? kSOk : kSFalse;
}

int32_t CComponent::ControlbarNotify(const Notification& note) {
  if (note.event == ConsoleEvent::kSelect) {
    CNodesBase* node = data_.NodeOf(note.cookie);
    if (node == nullptr) return kSFalse;
    // Both pointers may be null here, when no control bar was set or no toolbar could be made.
    return node->OnSetToolbar(this, controlbar_, toolbar_, LowWord(note.argument), HighWord(note.argument));
  }
  if (note.event == ConsoleEvent::kButtonClick) {
    CNodesBase* node = data_.NodeOf(note.cookie);
    // A click whose cookie names no node goes to the root, whereas a selection without a node is
    // declined.
    if (node == nullptr) node = data_.Root();
    if (node == nullptr) return kSFalse;
    return node->OnToolbarCommand(this, Host(), static_cast<int>(note.parameter));
  }
  return kSFalse;
}

}  // namespace drelm::console
