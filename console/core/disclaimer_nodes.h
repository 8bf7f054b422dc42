// disclaimer_nodes.h - CDisclaimers, its two folders (plain text, HTML) and their rows.
//
// A folder lists every record of its type in the working copy: "Maximum disclaimers" only
// stops adding, so records past it (imported, or kept after the maximum was lowered) are
// shown and never lost. Changes are made in the store itself (an appended record, a record
// removed with the later ones moved down and the domains' and groups' choices kept in step,
// see disclaimer_store.h), never by rewriting the list from what the folder loaded.
//
// The editor. A row's "Edit disclaimer..." starts the editor program for that record and
// the folder watches the process (one per record, checked every 500 ms). While an editor has
// a record of the folder open, the folder refuses to delete a disclaimer (which would move the
// record the editor writes to) and refuses a second editor for the same record. When the
// editor ends after saving, the folder shows the working copy anew and the change is marked.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>

#include "console/core/console_module.h"
#include "console/core/delegation_base.h"

namespace drelm::console {

// Menu commands.
inline constexpr int kCommandNewPlainDisclaimer = 14;
inline constexpr int kCommandNewHtmlDisclaimer = 15;
inline constexpr int kCommandEditDisclaimer = 17;
// Dialogs and controls.
inline constexpr int kNewDisclaimerDialog = 311;
inline constexpr int kNewNameEdit = 1101;
inline constexpr int kNewTextEdit = 1102;
inline constexpr int kDisclaimerPage = 312;
inline constexpr int kDisclaimerKindLabel = 1110;
inline constexpr int kDisclaimerNameEdit = 1111;
inline constexpr int kDisclaimerTopEdit = 1112;
inline constexpr int kDisclaimerSignatureEdit = 1113;
inline constexpr int kDisclaimerBottomEdit = 1114;
inline constexpr int kDisclaimerCharsetChoice = 1115;
inline constexpr int kDisclaimerPositionChoice = 1116;
inline constexpr int kDisclaimerPreviewButton = 1117;
inline constexpr int kDisclaimerPreview = 1118;

// The editor program beside the console, and what it is started with.
inline constexpr char kEditorProgram[] = "scrivane";

// PositionShowsPart - whether positioning (0 to 6) uses the part (0 top, 1 signature, 2
// bottom).
[[nodiscard]] bool PositionShowsPart(uint32_t positioning, int part) noexcept;

class CDisclaimerFolder;

// CDisclaimer - one row: a record of the folder's type.
class CDisclaimer : public CDelegationBase {
 public:
  CDisclaimer(CDisclaimerFolder& folder, int index);

  std::u16string GetDisplayName(int column) override;
  std::string_view GetNodeType() override;
  int GetBitmapIndex() override;
  std::u16string GetHelpTopic() override { return u"disclaimers.htm"; }
  int32_t OnRename(ConsoleHost& console, std::u16string_view name) override;
  int32_t OnSelect(ConsoleHost& console, bool scope, bool select) override;
  int32_t OnRefresh(ConsoleHost& console) override;
  int32_t OnDelete(ConsoleHost& console) override;
  int32_t OnDblClick(ConsoleHost& console) override;
  int32_t OnViewChange(CComponent* component, ConsoleHost& console, intptr_t argument, int mode) override;
  int32_t CreatePropertyPages(PropertyPages* pages, intptr_t handle) override;
  int32_t HasPropertySheets() override;
  int32_t OnAddMenuItems(std::vector<MenuItem>* items, long allowed) override;
  int32_t OnMenuCommand(CComponentData& data, ConsoleHost& console, int command) override;

  [[nodiscard]] CDisclaimerFolder& Folder() noexcept { return folder_; }
  [[nodiscard]] int Index() const noexcept { return GetListIndex(); }

 private:
  CDisclaimerFolder& folder_;
  std::u16string name_;
  std::u16string top_;
  std::u16string signature_;
  std::u16string bottom_;
  uint32_t force_charset_ = 0;
  uint32_t positioning_ = 0;
};

// CDisclaimerFolder - "Plain text" (type 0) or "HTML" (type 1).
class CDisclaimerFolder : public CDelegationBase {
 public:
  CDisclaimerFolder(ConsoleModule& module, int type);
  ~CDisclaimerFolder() override;

  std::u16string GetDisplayName(int column) override;
  bool IsEmptyNode() override;
  std::string_view GetNodeType() override;
  int GetBitmapIndex() override { return 15; }
  int GetOpenBitmapIndex() override { return 16; }
  std::u16string GetHelpTopic() override { return u"disclaimers.htm"; }
  int32_t OnShow(ConsoleHost& console, bool select, ScopeItem item) override;
  int32_t OnSelect(ConsoleHost& console, bool scope, bool select) override;
  int32_t OnAddMenuItems(std::vector<MenuItem>* items, long allowed) override;
  int32_t OnMenuCommand(CComponentData& data, ConsoleHost& console, int command) override;

  // LoadDisclaimers - the rows made anew from the working copy: every record up to "Count"
  // that has a name, ending at the first missing record.
  void LoadDisclaimers();
  // AddDisclaimer - a new record (name, text as its bottom part) after the checks of the add
  // dialog; the refusal or failure text, empty when it was added.
  std::u16string AddDisclaimer(ConsoleHost& console, std::u16string_view name, std::u16string_view text);

  [[nodiscard]] int Type() const noexcept { return type_; }
  [[nodiscard]] ConsoleModule& Module() noexcept { return module_; }

  // The editors of the folder's records.
  [[nodiscard]] bool EditorOpen(int index) const { return editors_.count(index) != 0; }
  [[nodiscard]] bool AnyEditorOpen() const { return !editors_.empty(); }
  // StartEditor - the editor started for record index and watched; false (with the box shown)
  // when it could not start or one is already open for the record.
  bool StartEditor(ConsoleHost& console, int index);
  // WatchEditors - one check of the running editors (the timer's tick).
  void WatchEditors(ConsoleHost& console);
  // ReselectFolder - every view shows the folder again (read anew).
  void ReselectFolder(ConsoleHost& console);

 private:
  struct Editor {
    pid_t pid;
    int output;  // the read end of its standard output, -1 when closed
    std::string line;  // its output: the page's address, or why it could not start
    std::u16string url;  // the page it named, offered to the administrator
  };
  // Watch - the watch's timer at the pace the editors need (none without editors).
  void Watch(ConsoleHost& console);
  ConsoleModule& module_;
  int type_;
  std::map<int, Editor> editors_;
  int watch_interval_ms_ = 0;
};

// CDisclaimers - the scope node with its two folders.
class CDisclaimers : public CDelegationBase {
 public:
  explicit CDisclaimers(ConsoleModule& module);

  std::u16string GetDisplayName(int column) override;
  std::string_view GetNodeType() override;
  int GetBitmapIndex() override { return 12; }
  std::u16string GetHelpTopic() override { return u"disclaimers.htm"; }
  int HoldsScopeChildren() override { return 1; }
  bool IsEmptyNode() override { return false; }
  int32_t OnExpand(CComponentData& data, ConsoleHost& console, ScopeItem parent) override;
  int32_t OnSelect(ConsoleHost& console, bool scope, bool select) override;

 private:
};

}  // namespace drelm::console
