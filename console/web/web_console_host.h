// web_console_host.h - the console shown as a page: ConsoleHost over the web layer.
//
// Every ConsoleHost call comes on the console's one thread (the UiDispatcher's). The host keeps
// a mirror of what a window would show (the tree, the result pane, the toolbar, the verbs, the
// open boxes, dialogs, sheets and progress windows) and, after each task of the console's
// thread, tells the page that the view changed; the page reads the mirror (View) without
// waiting for the console's thread.
//
// What the administrator does comes back as tasks: a click on the tree or the list, a menu
// command, a verb, a toolbar button, a control of a dialog. A box, dialog, sheet, picker or file
// upload is modal: its call blocks the console's thread in a modal loop until the page answers
// (ModalAction); tasks meant for the rest of the console wait, and requests for them are
// refused as busy. A modal whose page has gone, or that no page ever saw, gets the negative
// answer (No, Cancel) after answer_wait.
//
// Texts reach the page as JSON strings and are only ever shown as text there, never as markup.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "console/core/component.h"
#include "console/core/component_data.h"
#include "common/dialogs/folder_listing.h"
#include "console/core/console_host.h"
#include "platform/web/event_stream.h"
#include "platform/web/ui_dispatcher.h"

namespace drelm::console::web {

// DirectorySearchFn - the picker's search (kinds, text) into objects; an HRESULT.
using DirectorySearchFn =
    std::function<int32_t(uint32_t kinds, std::u16string_view text, std::vector<common::DirectoryObjectInfo>* out)>;

struct WebConsoleHostOptions {
  std::chrono::milliseconds answer_wait{60000};  // a modal's wait for a page that is not there
  std::filesystem::path file_folder;             // private folder of uploads and downloads
  DirectorySearchFn directory_search;            // the picker's search; empty: no directory
  std::string directory_note;                    // why there is no directory, when there is none
  std::vector<std::filesystem::path> file_roots;  // folders the file dialogs may show
};

class WebConsoleHost : public ConsoleHost, public ConsoleControlbar {
 public:
  WebConsoleHost(platform::web::UiDispatcher& ui, platform::web::EventStream& events, WebConsoleHostOptions options);
  ~WebConsoleHost() override;

  // Attach - the controller this host shows (on the console's thread, before any other call).
  void Attach(CComponentData* data, CComponent* view);
  // StartTree - the root inserted and expanded, then selected (console's thread).
  void StartTree();

  // ---- for the routes (any thread) ----
  // View - the mirror as JSON.
  [[nodiscard]] nlohmann::json View() const;
  // Act - one action of the page (console's thread, top level): "select", "expand", "menu",
  // "command", "verb", "toolbar", "dblclick", "rename"; *reply gets what it answers.
  nlohmann::json Act(const nlohmann::json& action);
  // ModalAction - the page's answer or event for modal id (console's thread, in its loop).
  nlohmann::json ModalAction(uint64_t modal, const nlohmann::json& action);
  // PickerSearch - the picker of modal id searches the directory (this thread).
  nlohmann::json PickerSearch(uint64_t modal, std::u16string_view text);
  // FileListing - the folders the page's file dialogs may list and choose from.
  [[nodiscard]] std::shared_ptr<const common::FolderListing> FileListing() const { return file_listing_; }
  // Upload - the file the page gives an open dialog (modal id); false when none waits.
  bool Upload(uint64_t modal, const std::string& name, const std::string& bytes);
  // Download / ViewerFile - the file of a download or of the text viewer; false when unknown.
  bool Download(const std::string& id, std::filesystem::path* path, std::string* name) const;
  bool ViewerFile(const std::string& id, std::filesystem::path* path) const;
  // StreamSource - the source of a streamed text; Figure - the SVG of the result pane's
  // picture; false or nothing when unknown.
  bool StreamSource(const std::string& id, TextSource* source) const;
  [[nodiscard]] std::optional<std::string> Figure(const std::string& id) const;
  // PreviewHtml - the HTML of preview control in modal; nothing when there is none.
  [[nodiscard]] std::optional<std::string> PreviewHtml(uint64_t modal, int page, int control) const;
  // CancelProgress - the Cancel of a progress window.
  void CancelProgress(uint64_t id);
  // SetForeground - the page says whether the administrator looks at it.
  void SetForeground(bool foreground) { foreground_ = foreground; }
  // AfterTask - the view changed: tell the pages (console's thread).
  void AfterTask();

  // ---- ConsoleHost ----
  int MessageBox(std::u16string_view text, std::u16string_view caption, unsigned style) override;
  ScopeItem InsertScopeItem(CNodesBase& node, ScopeItem parent, int children_hint) override;
  void DeleteScopeItem(ScopeItem item) override;
  void SelectScopeItem(ScopeItem item) override;
  bool UpdateResultItem(Cookie cookie) override;
  bool DeleteResultItem(Cookie cookie) override;
  void UpdateAllViews(CNodesBase* node, intptr_t argument, intptr_t hint) override;
  int32_t ShowTopic(std::u16string_view path) override;
  std::unique_ptr<ProgressWindow> OpenProgress(int type, int delay_ms) override;
  bool ChooseFile(const FileDialog& dialog, std::u16string* path) override;
  void RunTimedDialog(int dialog, int interval_ms, const std::function<bool(TimedDialogView&)>& tick) override;
  void SetResultColumns(const std::vector<ResultColumn>& columns) override;
  bool InsertResultItem(CNodesBase& node, int image) override;
  void DeleteAllResultItems() override;
  void ShowMessageView(std::u16string_view title, std::u16string_view text, MessageViewIcon icon) override;
  void SetScopeItemImage(ScopeItem item, int image, int open_image) override;
  void RefreshScopeItemName(ScopeItem item) override;
  void SetVerbState(ConsoleVerb verb, ButtonState state, bool on) override;
  void SetDefaultVerb(ConsoleVerb verb) override;
  int RunDialog(DialogPage& dialog) override;
  int ShowPropertySheet(CNodesBase& node, std::u16string_view title, bool wizard) override;
  int32_t PickDirectoryObject(uint32_t kinds, common::DirectoryObjectInfo* chosen) override;
  void Post(std::function<void()> fn) override;
  void StartTimer(int id, int interval_ms, std::function<void()> tick) override;
  void StopTimer(int id) override;
  bool IsForeground() override { return foreground_; }
  void RunInBackground(std::function<std::function<void()>()> work) override;
  void OpenUrl(std::u16string_view url) override;
  void WithdrawUrl(std::u16string_view url) override;
  void ViewText(std::u16string_view title, std::string_view path) override;
  void ViewStream(std::u16string_view title, TextSource source) override;
  void ShowResultNote(std::u16string_view text) override;
  void ShowDone(std::u16string_view text) override;
  void ShowResultFigure(std::string_view svg, std::u16string_view title) override;

  // ---- ConsoleControlbar ----
  std::shared_ptr<ConsoleToolbar> CreateToolbar(int bitmap, int image_count, uint32_t mask_colour,
                                                const std::vector<ToolbarButton>& buttons) override;
  int32_t Attach(ConsoleToolbar& toolbar) override;
  void Detach(ConsoleToolbar& toolbar) override;

  struct Modal;
  class Sheet;

 private:
  struct ScopeEntry {
    ScopeItem parent = 0;
    Cookie cookie = 0;
    std::string name;
    int image = 0;
    int open_image = 0;
    int children_hint = 0;
    bool expanded = false;
    std::vector<ScopeItem> children;
  };
  struct Row {
    Cookie cookie = 0;
    int image = 0;
    bool scope = false;  // a scope item's own row
    ScopeItem item = 0;
    std::vector<std::string> cells;
  };

  // Lock-held helpers.
  void Changed() { dirty_ = true; }
  void PublishNow();
  std::vector<std::string> Cells(Cookie cookie) const;
  void ResetResultPane();
  void ResetVerbs();
  void ClearResultExtras();
  void RemoveScopeItem(ScopeItem item);

  // ItemOf - the tree item an action of the page names (its "item", else the item now at its
  // "path" of names from the root when the tree was built again since the page drew it); 0
  // when there is none.
  ScopeItem ItemOf(const nlohmann::json& action) const;

  // Console's thread.
  void Select(ScopeItem item);
  void SelectResult(Cookie cookie);
  void Expand(ScopeItem item);
  CNodesBase* NodeOf(Cookie cookie) const;
  Cookie SelectedCookie() const;
  int RunModalLoop(uint64_t id, int negative, const std::function<bool()>& poll = {});
  void PushModal(std::shared_ptr<Modal> modal);
  void PopModal(uint64_t id);
  std::shared_ptr<Modal> FindModal(uint64_t id) const;
  nlohmann::json MenuFor(Cookie cookie, bool scope);
  void RunVerb(const std::string& verb, Cookie cookie, bool scope, const std::u16string& text);
  void BackgroundLoop();

  platform::web::UiDispatcher& ui_;
  platform::web::EventStream& events_;
  WebConsoleHostOptions options_;
  std::shared_ptr<const common::FolderListing> file_listing_;
  // FileAction - the page's answer to a file dialog (console_files.cpp).
  nlohmann::json FileAction(Modal& modal, const nlohmann::json& action);
  CComponentData* data_ = nullptr;
  CComponent* view_ = nullptr;
  std::atomic<bool> foreground_{false};

  mutable std::mutex mutex_;
  bool dirty_ = false;
  uint64_t version_ = 0;
  ScopeItem next_item_ = 1;
  ScopeItem root_item_ = 0;
  std::map<ScopeItem, ScopeEntry> tree_;
  ScopeItem selected_item_ = 0;
  Cookie selected_result_ = 0;
  bool result_is_scope_ = true;
  // The result pane.
  std::vector<std::pair<std::string, int>> columns_;
  std::vector<Row> rows_;
  std::optional<nlohmann::json> message_view_;
  std::string result_note_;
  std::string figure_title_, figure_id_;
  // The pictures drawn last, newest at the back: a page that read the view just before a redraw
  // still gets its picture at the address it was given, and a redraw of the same picture keeps
  // its address (the page keeps the picture it has).
  struct DrawnFigure {
    std::string id, svg;
  };
  std::deque<DrawnFigure> figures_;
  // Verbs of the selection, the toolbar.
  std::map<ConsoleVerb, std::set<ButtonState>> verbs_;
  std::optional<ConsoleVerb> default_verb_;
  std::vector<ToolbarButton> buttons_;
  std::map<int, std::set<ButtonState>> button_states_;
  bool toolbar_attached_ = false;
  // Modals (innermost last), progress windows, notices, files.
  std::vector<std::shared_ptr<Modal>> modals_;
  struct Progress {
    uint64_t id;
    int type;
    std::chrono::steady_clock::time_point show_at;
    int position = -1, range = 0;
    std::string text;
    std::atomic<bool>* cancelled;
  };
  std::vector<Progress> progress_;
  uint64_t next_progress_ = 1;
  std::vector<nlohmann::json> notices_;  // help, links, viewers: shown until the page closes them
  uint64_t next_notice_ = 1;
  struct File {
    std::filesystem::path path;
    std::string name;
  };
  std::map<std::string, File> downloads_;
  std::vector<std::string> pending_downloads_;
  std::map<std::string, std::filesystem::path> viewers_;
  std::map<std::string, TextSource> streams_;
  uint64_t next_file_ = 1;

  // Background work.
  std::mutex background_mutex_;
  std::condition_variable background_changed_;
  std::deque<std::function<std::function<void()>()>> background_;
  bool background_stop_ = false;
  std::thread background_thread_;
};

}  // namespace drelm::console::web
