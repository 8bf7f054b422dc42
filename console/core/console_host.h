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

// ButtonState - the states of a toolbar button.
enum class ButtonState : uint8_t { kEnabled, kHidden, kIndeterminate };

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

// PropertyPage - a page a node offers: its dialog, the title, and the node it edits.
struct PropertyPage {
  int dialog;
  std::u16string title;
  CNodesBase* node;
};

// MenuItem - a context menu entry a node offers.
struct MenuItem {
  std::u16string text;
  std::u16string status;
  int command;
  long insertion_point;
  long flags;
};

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
};

class ConsoleHost {
 public:
  virtual ~ConsoleHost() = default;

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
};

}  // namespace drelm::console
