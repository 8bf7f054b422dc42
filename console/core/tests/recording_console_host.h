// recording_console_host.h - a ConsoleHost that records what the console asks of it.
//
// Message boxes are answered from a script (Answer): each queued answer is used once, then
// the default answer (No) for every further box. The timed dialog runs its tick until it
// answers false, or is cancelled after cancel_after_ticks.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "console/core/console_host.h"

namespace drelm::console::testing {

struct RecordedBox {
  std::u16string text;
  std::u16string caption;
  unsigned style;
};

struct RecordedViewUpdate {
  CNodesBase* node;
  intptr_t argument;
  intptr_t hint;
};

class RecordingToolbar : public ConsoleToolbar {
 public:
  void SetButtonState(int command, ButtonState state, bool on) override;
  [[nodiscard]] bool Has(int command, ButtonState state) const;
  std::map<int, std::set<ButtonState>> states;
};

class RecordingControlbar : public ConsoleControlbar {
 public:
  std::shared_ptr<ConsoleToolbar> CreateToolbar(int bitmap, int image_count, uint32_t mask_colour,
                                                const std::vector<ToolbarButton>& buttons) override;
  int32_t Attach(ConsoleToolbar& toolbar) override;
  void Detach(ConsoleToolbar& toolbar) override;
  std::shared_ptr<RecordingToolbar> made;
  std::vector<ToolbarButton> buttons;
  int bitmap = 0, image_count = 0;
  std::vector<std::string> calls;  // "attach", "detach"
};

class RecordingImageList : public ConsoleImageList {
 public:
  void SetIcon(int icon, int index) override { icons.emplace_back(icon, index); }
  std::vector<std::pair<int, int>> icons;
};

class RecordingConsoleHost : public ConsoleHost {
 public:
  // Answer - the answer to the next box not yet answered.
  void Answer(int id) { answers.push_back(id); }
  // BoxTexts - the texts of the boxes shown, as UTF-8.
  [[nodiscard]] std::vector<std::string> BoxTexts() const;

  int MessageBox(std::u16string_view text, std::u16string_view caption, unsigned style) override;
  ScopeItem InsertScopeItem(CNodesBase& node, ScopeItem parent, int children_hint) override;
  void DeleteScopeItem(ScopeItem item) override { deleted_items.push_back(item); }
  void SelectScopeItem(ScopeItem item) override { selected_items.push_back(item); }
  bool UpdateResultItem(Cookie cookie) override;
  bool DeleteResultItem(Cookie cookie) override;
  void UpdateAllViews(CNodesBase* node, intptr_t argument, intptr_t hint) override;
  int32_t ShowTopic(std::u16string_view path) override;
  std::unique_ptr<ProgressWindow> OpenProgress(int type, int delay_ms) override;
  void RunTimedDialog(int dialog, int interval_ms, const std::function<bool(TimedDialogView&)>& tick) override;
  bool ChooseFile(const FileDialog& dialog, std::u16string* path) override;

  std::deque<int> answers;
  std::vector<RecordedBox> boxes;
  std::vector<std::pair<CNodesBase*, ScopeItem>> inserted_items;
  std::vector<ScopeItem> deleted_items;
  std::vector<ScopeItem> selected_items;
  std::vector<Cookie> updated_rows;
  std::vector<Cookie> deleted_rows;
  std::vector<RecordedViewUpdate> view_updates;
  std::vector<std::u16string> topics;
  std::vector<int> progress_types;  // type of each window opened
  int open_progress = 0;            // windows still open
  // The timed dialog: its id, the positions and texts its ticks set, and when to cancel it.
  int timed_dialog = 0;
  int cancel_after_ticks = -1;
  std::vector<std::pair<int, int>> dialog_progress;
  std::vector<std::pair<int, std::u16string>> dialog_texts;
  // File dialogs: the file chosen (empty: cancelled) and the dialogs shown.
  std::u16string chosen_file;
  std::vector<FileDialog> file_dialogs;

 private:
  ScopeItem next_item_ = 100;
};

}  // namespace drelm::console::testing
