// recording_console_host.cpp - the recording host of the console tests.
#include "recording_console_host.h"

#include "platform/text/utf.h"

namespace drelm::console::testing {

// Stands in for the console window: calls are noted in public lists that a test reads afterwards,
// and questions are answered from fields it fills in beforehand. Message boxes take queued
// answers, while dialogs and property sheets run a script if one is set. Nothing waits for a real
// clock or thread. Timers are only stored, background work runs at once unless held, and posted
// functions wait until the test calls RunPosted. Button states form a set for each command, so one
// button can be enabled and pressed together.
void RecordingToolbar::SetButtonState(int command, ButtonState state, bool on) {
  if (on) states[command].insert(state);
  else states[command].erase(state);
}

bool RecordingToolbar::Has(int command, ButtonState state) const {
  // Uses find because operator[] would add an entry, which a const method can't do. A command that
  // was never set has no states.
  auto found = states.find(command);
  return found != states.end() && found->second.count(state) != 0;
}

std::shared_ptr<ConsoleToolbar> RecordingControlbar::CreateToolbar(int bitmap_id, int images, uint32_t,
                                                                   const std::vector<ToolbarButton>& list) {
  bitmap = bitmap_id;
  image_count = images;
  buttons = list;
  // The caller and this bar share the toolbar, so a test can read the states the console sets on
  // it later. A second call replaces the one remembered here.
  made = std::make_shared<RecordingToolbar>();
  return made;
}

int32_t RecordingControlbar::Attach(ConsoleToolbar&) {
  calls.push_back("attach");
  return 0;
}

void RecordingControlbar::Detach(ConsoleToolbar&) { calls.push_back("detach"); }

std::vector<std::string> RecordingConsoleHost::BoxTexts() const {
  std::vector<std::string> texts;
  for (const RecordedBox& box : boxes) texts.push_back(platform::text::Utf16ToUtf8(box.text));
  return texts;
}

int RecordingConsoleHost::MessageBox(std::u16string_view text, std::u16string_view caption, unsigned style) {
  boxes.push_back({std::u16string(text), std::u16string(caption), style});
  // Runs after the box is recorded and before the answers are looked at, so the callback can
  // inspect this box and even queue the answer to it.
  if (on_box) on_box();
  if (answers.empty()) return mb::kIdNo;
  int answer = answers.front();
  answers.pop_front();
  return answer;
}

ScopeItem RecordingConsoleHost::InsertScopeItem(CNodesBase& node, ScopeItem, int) {
  // Handles count up from 100 and aren't reused after a deletion: the first item gets 100, the
  // next 101. The parent isn't recorded.
  inserted_items.emplace_back(&node, next_item_);
  return next_item_++;
}

bool RecordingConsoleHost::UpdateResultItem(Cookie cookie) {
  updated_rows.push_back(cookie);
  return true;
}

bool RecordingConsoleHost::DeleteResultItem(Cookie cookie) {
  // Only the request is noted; the entry in rows stays.
  deleted_rows.push_back(cookie);
  return true;
}

void RecordingConsoleHost::UpdateAllViews(CNodesBase* node, intptr_t argument, intptr_t hint) {
  view_updates.push_back({node, argument, hint});
}

int32_t RecordingConsoleHost::ShowTopic(std::u16string_view path) {
  topics.emplace_back(path);
  return 0;
}

namespace {
// Counts the windows still open through the host's counter: up when made, down when destroyed. It
// holds a plain pointer, so a window must not outlive the host.
class CountedProgress : public ProgressWindow {
 public:
  explicit CountedProgress(int* open) : open_(open) { ++*open_; }
  ~CountedProgress() override { --*open_; }

 private:
  int* open_;
};

class RecordingDialogView : public TimedDialogView {
 public:
  explicit RecordingDialogView(RecordingConsoleHost& host) : host_(host) {}
  // Written to the host, because this view is gone once the timed dialog returns.
  void SetProgress(int control, int position) override { host_.dialog_progress.emplace_back(control, position); }
  void SetText(int control, std::u16string_view text) override { host_.dialog_texts.emplace_back(control, text); }

 private:
  RecordingConsoleHost& host_;
};
}  // namespace

std::unique_ptr<ProgressWindow> RecordingConsoleHost::OpenProgress(int type, int) {
  progress_types.push_back(type);
  return std::make_unique<CountedProgress>(&open_progress);
}

void RecordingConsoleHost::RunTimedDialog(int dialog, int, const std::function<bool(TimedDialogView&)>& tick) {
  timed_dialog = dialog;
  RecordingDialogView view(*this);
  // Ticks follow one another without a pause. A negative limit means no cancelling, so the tick
  // itself must answer false at some point or the loop doesn't end. With a limit of 0 the dialog
  // is cancelled before its first tick.
  for (int ticks = 0; cancel_after_ticks < 0 || ticks < cancel_after_ticks; ++ticks) {
    if (!tick(view)) break;
  }
}

bool RecordingConsoleHost::ChooseFile(const FileDialog& dialog, std::u16string* path) {
  file_dialogs.push_back(dialog);
  *path = chosen_file;
  // An empty name means the user cancelled; the caller's path has then been overwritten with an
  // empty text.
  return !chosen_file.empty();
}

bool RecordingConsoleHost::InsertResultItem(CNodesBase& node, int image) {
  // Keeps a plain pointer, so the node must still exist when a test reads the row.
  rows.emplace_back(&node, image);
  return true;
}

void RecordingConsoleHost::ShowMessageView(std::u16string_view title, std::u16string_view text, MessageViewIcon) {
  message_views.push_back(std::u16string(title) + u"|" + std::u16string(text));
}

void RecordingConsoleHost::SetScopeItemImage(ScopeItem item, int image, int) { scope_images.emplace_back(item, image); }

void RecordingConsoleHost::SetVerbState(ConsoleVerb verb, ButtonState state, bool on) {
  // Works like the toolbar's states. Switching off the last state leaves an empty set behind, so a
  // verb can be listed without having any state.
  if (on) verbs[verb].insert(state);
  else verbs[verb].erase(state);
}

namespace {
// ScriptSite - a dialog's site for the tests' scripts.
class ScriptSite : public PageSite {
 public:
  explicit ScriptSite(ConsoleHost& host) : host_(host) {}
  ConsoleHost& Host() override { return host_; }
  void SetChanged(bool) override {}
  void SetWizardButtons(unsigned) override {}
  void EndDialog(int result) override { ended = result; }
  void PropertyChangeNotify(CNodesBase&) override {}
  int ended = 0;

 private:
  ConsoleHost& host_;
};
}  // namespace

int RecordingConsoleHost::RunDialog(DialogPage& dialog) {
  dialogs.push_back(dialog.Dialog());
  // Without a script the page isn't even initialised. With one, OnInit comes first so that the
  // script finds the controls filled.
  if (!dialog_script) return mb::kIdCancel;
  ScriptSite site(*this);
  dialog.OnInit(site);
  return dialog_script(dialog, site);
}

int RecordingConsoleHost::ShowPropertySheet(CNodesBase& node, std::u16string_view title, bool wizard) {
  sheets.emplace_back(std::u16string(title), wizard);
  // No pages are created here; a script that needs them has to ask the node for them.
  return sheet_script ? sheet_script(node, wizard) : mb::kIdCancel;
}

int32_t RecordingConsoleHost::PickDirectoryObject(uint32_t kinds, common::DirectoryObjectInfo* chosen) {
  pick_kinds.push_back(kinds);
  // Copied only on success. Any other result leaves the caller's object as it was, and the default
  // result is 1.
  if (pick_result == 0) *chosen = picked;
  return pick_result;
}

void RecordingConsoleHost::StartTimer(int id, int interval_ms, std::function<void()> tick) {
  // Starting a timer again under the same id replaces both its interval and its function.
  timers[id] = {interval_ms, std::move(tick)};
}

void RecordingConsoleHost::RunInBackground(std::function<std::function<void()>()> work) {
  if (hold_background) {
    held_background.push_back(std::move(work));
    return;
  }
  // The work runs right here and may return a follow-up, which is posted and not called, so it
  // runs only with RunPosted. Held work is just kept, and the test has to run it itself.
  if (auto then = work()) posted.push_back(std::move(then));
}

void RecordingConsoleHost::ViewText(std::u16string_view title, std::string_view path) {
  viewed_texts.push_back(platform::text::Utf16ToUtf8(title) + "|" + std::string(path));
}

int RecordingConsoleHost::RunPosted() {
  int ran = 0;
  while (!posted.empty()) {
    // Moved out and removed before the call, since the function may post others and so shift or
    // reallocate the list. Those run in this same loop and are counted too; a function that keeps
    // posting itself would never let it end.
    auto fn = std::move(posted.front());
    posted.erase(posted.begin());
    fn();
    ++ran;
  }
  return ran;
}

}  // namespace drelm::console::testing
