// console_host.h - what the console core asks of the program that shows it.
//
// The console's logic (nodes, the controller, the modes, the transfer client) never draws
// anything. Whatever the administrator sees or answers goes through ConsoleHost: message boxes,
// the tree of scope items, the result pane, the toolbar, help, progress windows and the timed
// update dialog. A web host serves them to a browser; the tests record them.
//
// Contract: every call comes from the console's one thread. Scope items and cookies are
// opaque numbers the host hands out or receives; the host never turns one into an address,
// and neither does the core (the controller finds a node by searching its tree).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/directory/directory_search.h"
#include "console/core/dialog_page.h"

namespace drelm::console {

class CNodesBase;

// ScopeItem - the host's handle of an item in the tree (0: none).
using ScopeItem = intptr_t;
// Cookie - the number a node is known by in the result pane and in notifications.
using Cookie = uintptr_t;

// Message box styles and answers (the Win32 numbers, so texts keep their meaning).
namespace mb {
inline constexpr unsigned kOk = 0x0;
inline constexpr unsigned kYesNo = 0x4;
inline constexpr unsigned kIconError = 0x10;
inline constexpr unsigned kIconQuestion = 0x20;
inline constexpr unsigned kIconWarning = 0x30;
inline constexpr unsigned kIconInformation = 0x40;
inline constexpr unsigned kTopMost = 0x40000;
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;
}  // namespace mb

// The caption of every box the console shows.
inline constexpr char16_t kConsoleCaption[] = u"Drelm Disclaimer";

// ButtonState - the states of a toolbar button (pressed: shown held down, as the state the
// button would bring about is the current one).
enum class ButtonState : uint8_t { kEnabled, kHidden, kIndeterminate, kPressed };

// ToolbarButton - one button of the console's toolbar (command 0: a separator).
struct ToolbarButton {
  int image;  // -1 for a separator
  int command;
  std::u16string_view text;
  std::u16string_view tooltip;
};

// ConsoleToolbar - a toolbar the host made; nodes set its buttons.
class ConsoleToolbar {
 public:
  virtual ~ConsoleToolbar() = default;
  virtual void SetButtonState(int command, ButtonState state, bool on) = 0;
};

// ConsoleControlbar - the place toolbars are attached to in one view.
class ConsoleControlbar {
 public:
  virtual ~ConsoleControlbar() = default;
  // CreateToolbar - a toolbar with the bitmap's images (count, 16x16, mask colour) and buttons.
  virtual std::shared_ptr<ConsoleToolbar> CreateToolbar(int bitmap, int image_count, uint32_t mask_colour,
                                                        const std::vector<ToolbarButton>& buttons) = 0;
  virtual int32_t Attach(ConsoleToolbar& toolbar) = 0;
  virtual void Detach(ConsoleToolbar& toolbar) = 0;
};

// ConsoleImageList - the images of the tree or of the result pane.
class ConsoleImageList {
 public:
  virtual ~ConsoleImageList() = default;
  // SetIcon - the icon resource at position index.
  virtual void SetIcon(int icon, int index) = 0;
};

// MenuItem - a context menu entry a node offers.
struct MenuItem {
  std::u16string text;
  std::u16string status;
  int command;
  long insertion_point;  // menu::kInsertion...
  long flags;            // menu::kGrayed, menu::kSeparator
  long special = 0;      // menu::kSpecialDefault
};

// Context menus: where an item goes, which places a node may use, and its flags.
namespace menu {
inline constexpr long kInsertionTop = static_cast<long>(0xA0000000u);
inline constexpr long kInsertionNew = static_cast<long>(0xA0000001u);
inline constexpr long kInsertionTask = static_cast<long>(0xA0000002u);
inline constexpr long kInsertionView = static_cast<long>(0xA0000003u);
inline constexpr long kAllowedTop = 0x1;
inline constexpr long kAllowedNew = 0x2;
inline constexpr long kAllowedTask = 0x4;
inline constexpr long kAllowedView = 0x8;
inline constexpr long kAllowedAll = 0xF;
inline constexpr long kGrayed = 0x1;
inline constexpr long kSeparator = 0x800;
inline constexpr long kSpecialDefault = 0x4;
}  // namespace menu

// ConsoleVerb - the standard commands of a selected item.
enum class ConsoleVerb : uint8_t { kOpen, kDelete, kProperties, kRename, kRefresh };

// ResultColumn - a column of the result list (width -1: as wide as its texts).
struct ResultColumn {
  std::u16string title;
  int width;
};

// MessageViewIcon - the icon of the message view.
enum class MessageViewIcon : uint8_t { kNone, kError, kWarning, kInformation };

// TimedDialogView - the controls of a timed dialog that its tick may change.
class TimedDialogView {
 public:
  virtual ~TimedDialogView() = default;
  virtual void SetProgress(int control, int position) = 0;
  virtual void SetText(int control, std::u16string_view text) = 0;
};

// FileDialog - what a file dialog asks for.
struct FileDialog {
  bool save;                            // a save dialog, else an open dialog
  std::u16string_view file_type;        // "Kest Settings (*.bin)"
  std::u16string_view pattern;          // "*.bin"
  std::u16string_view default_extension;
  std::u16string_view default_name;
};

// ProgressWindow - a progress window the host shows until the handle goes.
class ProgressWindow {
 public:
  virtual ~ProgressWindow() = default;
  // SetPosition - the bar at position of range, with a line of text.
  virtual void SetPosition(int /*position*/, int /*range*/, std::u16string_view /*text*/) {}
  // Cancelled - the administrator pressed Cancel.
  [[nodiscard]] virtual bool Cancelled() const { return false; }
};

class ConsoleHost {
 public:
  virtual ~ConsoleHost() = default;

  // The calls with a body below are what a host without that part of a window does; a host
  // that shows it overrides them.

  // MessageBox - a box with text, caption and style (mb::); the answer (mb::kId...).
  virtual int MessageBox(std::u16string_view text, std::u16string_view caption, unsigned style) = 0;

  // Tree: insert a node's item below parent (the new handle), delete an item, select one.
  virtual ScopeItem InsertScopeItem(CNodesBase& node, ScopeItem parent, int children_hint) = 0;
  virtual void DeleteScopeItem(ScopeItem item) = 0;
  virtual void SelectScopeItem(ScopeItem item) = 0;

  // Result pane: the row of a cookie redrawn, or deleted; false when there is no such row.
  virtual bool UpdateResultItem(Cookie cookie) = 0;
  virtual bool DeleteResultItem(Cookie cookie) = 0;

  // UpdateAllViews - every view gets a view change for the node with the argument and hint.
  virtual void UpdateAllViews(CNodesBase* node, intptr_t argument, intptr_t hint) = 0;

  // ShowTopic - the help viewer on the topic path.
  virtual int32_t ShowTopic(std::u16string_view path) = 0;

  // OpenProgress - a progress window of the type (tessel's progress types), shown at once or
  // after delay_ms; null when none could be shown.
  virtual std::unique_ptr<ProgressWindow> OpenProgress(int type, int delay_ms) = 0;

  // ChooseFile - a file dialog; false when it was cancelled.
  virtual bool ChooseFile(const FileDialog& dialog, std::u16string* path) = 0;

  // RunTimedDialog - a modal dialog whose tick runs every interval_ms until it answers false or
  // the administrator cancels.
  virtual void RunTimedDialog(int dialog, int interval_ms, const std::function<bool(TimedDialogView&)>& tick) = 0;

  // ---- Result pane ----
  // SetResultColumns - the list's columns (the list is emptied).
  virtual void SetResultColumns(const std::vector<ResultColumn>& /*columns*/) {}
  // InsertResultItem - a row for the node; its texts come from the node's GetDisplayName.
  virtual bool InsertResultItem(CNodesBase& /*node*/, int /*image*/) { return false; }
  virtual void DeleteAllResultItems() {}
  // ShowMessageView - the result pane shows a message instead of a list.
  virtual void ShowMessageView(std::u16string_view /*title*/, std::u16string_view /*text*/, MessageViewIcon /*icon*/) {}

  // ---- Tree ----
  // SetScopeItemImage - the item's images again; RefreshScopeItemName - its name asked again.
  virtual void SetScopeItemImage(ScopeItem /*item*/, int /*image*/, int /*open_image*/) {}
  virtual void RefreshScopeItemName(ScopeItem /*item*/) {}

  // ---- Verbs of the selected item ----
  virtual void SetVerbState(ConsoleVerb /*verb*/, ButtonState /*state*/, bool /*on*/) {}
  virtual void SetDefaultVerb(ConsoleVerb /*verb*/) {}

  // ---- Dialogs ----
  // RunDialog - a modal dialog: the result given to EndDialog (mb::kIdCancel when none could
  // be shown).
  virtual int RunDialog(DialogPage& /*dialog*/) { return mb::kIdCancel; }
  // ShowPropertySheet - the node's pages (CreatePropertyPages) as a modal sheet, or as a wizard;
  // mb::kIdOk when it ended with OK or Finish, mb::kIdCancel otherwise.
  virtual int ShowPropertySheet(CNodesBase& /*node*/, std::u16string_view /*title*/, bool /*wizard*/) {
    return mb::kIdCancel;
  }
  // PickDirectoryObject - the directory picker for the kinds (common::DirectoryObjectKind):
  // S_OK with the object chosen, S_FALSE when cancelled, or the failure.
  virtual int32_t PickDirectoryObject(uint32_t /*kinds*/, common::DirectoryObjectInfo* /*chosen*/) { return 1; }

  // ---- The console's thread ----
  // Post - fn runs on the console's thread after the current notification.
  virtual void Post(std::function<void()> fn) { fn(); }
  // StartTimer / StopTimer - tick every interval_ms on the console's thread.
  virtual void StartTimer(int /*id*/, int /*interval_ms*/, std::function<void()> /*tick*/) {}
  virtual void StopTimer(int /*id*/) {}
  // IsForeground - the administrator is looking at the console.
  [[nodiscard]] virtual bool IsForeground() { return false; }
  // RunInBackground - work runs off the console's thread; what it returns runs on it after.
  virtual void RunInBackground(std::function<std::function<void()>()> work) {
    if (auto then = work()) then();
  }

  // ---- The shell ----
  // OpenUrl - a web page for the administrator; WithdrawUrl - that page is gone (its program
  // ended), so it is no longer offered; ViewText - a text file shown to read.
  virtual void OpenUrl(std::u16string_view /*url*/) {}
  virtual void WithdrawUrl(std::u16string_view /*url*/) {}
  virtual void ViewText(std::u16string_view /*title*/, std::string_view /*path*/) {}
  // ViewStream - a text shown to read as it arrives: source runs off the console's thread,
  // once for every reading, and writes the text piece by piece into the sink (which answers
  // false when the reader went away); it answers false when the text could not be had, after
  // writing why.
  using TextSink = std::function<bool(std::string_view piece)>;
  using TextSource = std::function<bool(const TextSink& sink)>;
  virtual void ViewStream(std::u16string_view /*title*/, TextSource /*source*/) {}

  // ---- Beside the result list ----
  // ShowResultNote - a line above the list (empty: none); ShowResultFigure - an SVG picture
  // below it, with its title (empty svg: none). Both go when the list's columns are set anew.
  virtual void ShowResultNote(std::u16string_view /*text*/) {}
  virtual void ShowResultFigure(std::string_view /*svg*/, std::u16string_view /*title*/) {}

  // ShowDone - one line saying what a command did (sent, exported), shown until the next one.
  virtual void ShowDone(std::u16string_view /*text*/) {}
};

}  // namespace drelm::console
