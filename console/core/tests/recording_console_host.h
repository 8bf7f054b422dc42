// recording_console_host.h - a ConsoleHost that records what the console asks of it.
//
// Message boxes are answered from a script (Answer): each queued answer is used once, then
// the default answer (No) for every further box. The timed dialog runs its tick until it
// answers false, or is cancelled after cancel_after_ticks.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "console/core/console_host.h"
#include "console/core/dialog_page.h"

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

// RecordingPageSite - the site of a page driven by a test: the wizard buttons it set and the
// nodes it notified.
class RecordingPageSite : public PageSite {
 public:
  explicit RecordingPageSite(ConsoleHost& host) : host_(host) {}
  ConsoleHost& Host() override { return host_; }
  void SetChanged(bool) override {}
  void SetWizardButtons(unsigned set) override { buttons = set; }
  void EndDialog(int) override {}
  void PropertyChangeNotify(CNodesBase& node) override { notified.push_back(&node); }
  unsigned buttons = 0;
  std::vector<CNodesBase*> notified;

 private:
  ConsoleHost& host_;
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
  void SetResultColumns(const std::vector<ResultColumn>& list) override {
    columns = list;
    note.clear();
    figure.clear();
  }
  void ShowResultNote(std::u16string_view text) override { note = text; }
  void ShowDone(std::u16string_view text) override { done.emplace_back(text); }
  void ShowResultFigure(std::string_view svg, std::u16string_view) override { figure = svg; }
  bool InsertResultItem(CNodesBase& node, int image) override;
  void DeleteAllResultItems() override { rows.clear(); }
  void ShowMessageView(std::u16string_view title, std::u16string_view text, MessageViewIcon icon) override;
  void SetScopeItemImage(ScopeItem item, int image, int open_image) override;
  void RefreshScopeItemName(ScopeItem item) override { renamed_items.push_back(item); }
  void SetVerbState(ConsoleVerb verb, ButtonState state, bool on) override;
  void SetDefaultVerb(ConsoleVerb verb) override { default_verb = verb; }
  int RunDialog(DialogPage& dialog) override;
  int ShowPropertySheet(CNodesBase& node, std::u16string_view title, bool wizard) override;
  int32_t PickDirectoryObject(uint32_t kinds, common::DirectoryObjectInfo* chosen) override;
  void Post(std::function<void()> fn) override { posted.push_back(std::move(fn)); }
  void StartTimer(int id, int interval_ms, std::function<void()> tick) override;
  void StopTimer(int id) override { timers.erase(id); }
  bool IsForeground() override { return foreground; }
  void RunInBackground(std::function<std::function<void()>()> work) override;
  void OpenUrl(std::u16string_view url) override { urls.emplace_back(url); }
  void WithdrawUrl(std::u16string_view url) override { withdrawn_urls.emplace_back(url); }
  void ViewText(std::u16string_view title, std::string_view path) override;
  void ViewStream(std::u16string_view title, TextSource source) override {
    streams.emplace_back(title, std::move(source));
  }

  // RunPosted - the posted functions, in order, until none is left; how many ran.
  int RunPosted();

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
  // Called as each box is shown, before it is answered.
  std::function<void()> on_box;
  // The result pane and the verbs.
  std::vector<ResultColumn> columns;
  std::vector<std::pair<CNodesBase*, int>> rows;
  std::vector<std::u16string> message_views;  // "title|text"
  std::vector<std::pair<ScopeItem, int>> scope_images;
  std::vector<ScopeItem> renamed_items;
  std::map<ConsoleVerb, std::set<ButtonState>> verbs;
  std::optional<ConsoleVerb> default_verb;
  // Dialogs and sheets: each is handed to its script (when set), which may press buttons; the
  // answer is what the script returns (IDCANCEL without one).
  std::function<int(DialogPage&, PageSite&)> dialog_script;
  std::vector<int> dialogs;  // the dialog numbers run
  std::function<int(CNodesBase&, bool wizard)> sheet_script;
  std::vector<std::pair<std::u16string, bool>> sheets;  // title, wizard
  // The picker's answer.
  int32_t pick_result = 1;
  common::DirectoryObjectInfo picked;
  std::vector<uint32_t> pick_kinds;
  // Posted functions, timers, background work (run at once unless held), the shell.
  std::vector<std::function<void()>> posted;
  std::map<int, std::pair<int, std::function<void()>>> timers;
  bool foreground = true;
  bool hold_background = false;
  std::vector<std::function<std::function<void()>()>> held_background;
  std::vector<std::u16string> urls;
  std::vector<std::u16string> withdrawn_urls;
  std::vector<std::string> viewed_texts;
  std::vector<std::pair<std::u16string, TextSource>> streams;  // ViewStream: title, source
  std::u16string note;  // the line above the list
  std::vector<std::u16string> done;  // what the commands said they did
  std::string figure;   // the picture below it

 private:
  ScopeItem next_item_ = 100;
};

}  // namespace drelm::console::testing
