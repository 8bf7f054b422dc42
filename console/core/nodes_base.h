// nodes_base.h - CNodesBase, the interface of every item of the console tree and its lists.
//
// The controller (CComponentData, CComponent) holds no item logic: it finds the node a
// notification is about and calls one of the operations below. CNodesBase gives the defaults
// ("not handled", S_FALSE, for nearly all); CDelegationBase adds what every concrete node
// shares, and the concrete nodes override what they need.
//
// A node owns its children. A child's list index is its position in its parent's numbered
// list in the working copy ("%s\%d"); the deleted flag marks a child for the parent's next
// Synchronize, which drops it and renumbers the rest. All operations run on the console's
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/core/console_host.h"

namespace drelm::console {

class CComponentData;
class CComponent;

inline constexpr int32_t kSOk = 0;
inline constexpr int32_t kSFalse = 1;

// The view type of the console's message view, shown by a node without children.
inline constexpr char16_t kMessageViewType[] = u"{80F94176-FCCC-11D2-B991-00C04F8ECD78}";
// The node type of a node that names none.
inline constexpr char kNullNodeType[] = "{00000000-0000-0000-0000-000000000000}";
// View-change hints: re-select the scope item in the argument; redraw a result row.
inline constexpr intptr_t kHintSelectScopeItem = 1000;
inline constexpr intptr_t kHintRedrawResultItem = 1002;
// The mode OnViewChange gets from a result-row redraw.
inline constexpr int kViewChangeMode = 11;

// Watermarks - the bitmaps of a wizard sheet.
struct Watermarks {
  int watermark = 0;
  int header = 0;
  int palette = 0;
  bool stretch = false;
};

class CNodesBase {
 public:
  CNodesBase() = default;
  virtual ~CNodesBase();
  CNodesBase(const CNodesBase&) = delete;
  CNodesBase& operator=(const CNodesBase&) = delete;

  // Display and identity.
  virtual std::u16string GetDisplayName(int column) = 0;
  virtual bool IsEmptyNode();
  virtual std::string_view GetNodeType();
  virtual Cookie GetCookie();
  virtual int GetBitmapIndex() = 0;
  virtual int GetOpenBitmapIndex();
  // GetResultViewType - the message view for an empty node (S_OK), else S_FALSE (the list).
  virtual int32_t GetResultViewType(std::u16string* view_type, long* options);
  virtual std::u16string GetHelpTopic() = 0;

  // Working copy and toolbar.
  virtual int32_t UpdateToolbarButtons();
  virtual int32_t SaveToWorkingCopy(ConsoleHost& console);

  // Tree.
  virtual bool HasChildren();
  virtual int HoldsScopeChildren();
  virtual CNodesBase* GetParent();
  virtual int GetChildCount();
  virtual CNodesBase* GetChild(int index);
  virtual void SetScopeItem(ScopeItem item);
  virtual ScopeItem GetScopeItem();

  // Notifications.
  virtual int32_t OnExpand(CComponentData& data, ConsoleHost& console, ScopeItem parent);
  virtual int32_t OnShow(ConsoleHost& console, bool select, ScopeItem item);
  virtual int32_t OnAddImages(ConsoleImageList& images, ScopeItem item);
  virtual int32_t OnRename(ConsoleHost& console, std::u16string_view name);
  virtual int32_t OnSelect(ConsoleHost& console, bool scope, bool select);
  virtual int32_t OnRefresh(ConsoleHost& console);
  virtual int32_t OnDelete(ConsoleHost& console);
  virtual int32_t OnDblClick(ConsoleHost& console);
  virtual int32_t OnViewChange(CComponent* component, ConsoleHost& console, intptr_t argument, int mode);
  virtual int32_t Synchronize(ConsoleHost& console);
  virtual int32_t RefreshToolbar(ConsoleHost& console);
  virtual int32_t OnSetToolbar(CComponent* component, ConsoleControlbar* controlbar,
                               const std::shared_ptr<ConsoleToolbar>& toolbar, bool scope, bool select);
  virtual int32_t OnToolbarCommand(CComponent* component, ConsoleHost& console, int command);
  virtual int32_t CreatePropertyPages(PropertyPages* pages, intptr_t handle);
  virtual int32_t HasPropertySheets();
  virtual int32_t GetWatermarks(Watermarks* marks);
  virtual int32_t OnResultPropertyChange(CComponent* component, ConsoleHost& console);
  virtual int32_t OnScopePropertyChange(CComponentData* data, ConsoleHost& console);
  virtual int32_t OnAddMenuItems(std::vector<MenuItem>* items, long allowed);
  virtual int32_t OnMenuCommand(CComponentData& data, ConsoleHost& console, int command);
  virtual int32_t OnContextHelp(ConsoleHost& console, std::u16string_view help_file);
  virtual int32_t ShowHelpTopic(ConsoleHost& console, std::u16string_view help_file, std::u16string_view topic);

  // ForEachChild - Synchronize on every child in order.
  void ForEachChild(ConsoleHost& console);
  // DeleteChildren - every child deleted; the count is 0.
  void DeleteChildren();
  // ForgetScopeItems - this node and its descendants hold no scope item any more.
  void ForgetScopeItems();
  // ReloadChildren - after the working copy was replaced: the children's items removed, the
  // node expanded again (it reads the working copy anew) and selected.
  void ReloadChildren(CComponentData& data, ConsoleHost& console);
  // UpdateResultItems - this node's row redrawn.
  void UpdateResultItems(ConsoleHost& console);
  void SetListIndex(int index) noexcept { list_index_ = index; }
  [[nodiscard]] int GetListIndex() const noexcept { return list_index_; }
  [[nodiscard]] bool IsDeleted() const noexcept { return deleted_; }

  // AddChild - a new last child, owned by this node; the child.
  CNodesBase* AddChild(std::unique_ptr<CNodesBase> child);
  // FindByCookie - this node or a node below it with the cookie; null when none.
  CNodesBase* FindByCookie(Cookie cookie);

 protected:
  void SetDeleted() noexcept { deleted_ = true; }
  // CompactChildren - the children marked deleted dropped, the rest renumbered from 0.
  void CompactChildren();
  // ToolbarOf - the toolbar last attached to this node, while it lives.
  std::shared_ptr<ConsoleToolbar> AttachedToolbar() const { return toolbar_.lock(); }
  void RememberToolbar(const std::shared_ptr<ConsoleToolbar>& toolbar) { toolbar_ = toolbar; }

 private:
  ScopeItem scope_item_ = 0;
  std::weak_ptr<ConsoleToolbar> toolbar_;
  std::vector<std::unique_ptr<CNodesBase>> children_;
  CNodesBase* parent_ = nullptr;
  int list_index_ = 0;
  bool deleted_ = false;
};

}  // namespace drelm::console
