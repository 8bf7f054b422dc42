// web_editor_host.h - the editor's message boxes, questions and file dialogs, shown in its page.
//
// The editor's core asks and waits, as it would with a window: a message box returns when it
// is answered. Here each call opens a modal of the editor's one UI thread (ui_dispatcher.h),
// publishes a "state" event so the page draws the box, and returns once the page answers
// (POST /api/modal/ID) or, when no page has been listening for the presence limit, with the
// box's negative answer (OK, No, Cancel, no file). Only the page's answer to the box that is
// open is taken.
//
// Before the page exists (the start: a missing working copy or record) messages go to
// standard error; informational ones are also kept and shown in the page once it opens.
//
// Contract: the EditorHost calls, Answer's task and OpenModal's readers run on the UI thread;
// ModalJson and TakeNotices may be called from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/dialogs/folder_listing.h"
#include "editor/core/editor_host.h"
#include "platform/web/event_stream.h"
#include "platform/web/ui_dispatcher.h"

namespace drelm::editor::web {

class WebEditorHost : public EditorHost {
 public:
  WebEditorHost(platform::web::UiDispatcher& ui, platform::web::EventStream& events,
                std::chrono::milliseconds presence_limit);

  // Attach - from now on boxes are shown in the page (before: standard error).
  void Attach() noexcept { attached_ = true; }
  // SetFileFolders - the folders the file dialogs may show: a chosen file outside them is
  // refused (without: any path the page gives is taken).
  void SetFileFolders(std::shared_ptr<const common::FolderListing> listing) { file_listing_ = std::move(listing); }
  [[nodiscard]] std::shared_ptr<const common::FolderListing> FileListing() const { return file_listing_; }

  void ShowMessage(std::u16string_view text, MessageIcon icon) override;
  bool AskYesNo(std::u16string_view caption, std::u16string_view question) override;
  PromptAnswer AskYesNoCancel(std::u16string_view question) override;
  std::optional<std::string> AskSaveFileName(const FileFilter& filter, std::u16string_view suggested) override;
  std::optional<std::string> AskOpenFileName(const FileFilter& filter) override;
  void RequestClose() override;

  // ModalJson - the box that is open ({id, kind, icon, caption, text, buttons, ...}), or null.
  [[nodiscard]] nlohmann::json ModalJson() const;
  // Answer - the page's answer to box id (on the UI thread, inside that modal); false when that
  // box is not the one open.
  bool Answer(uint64_t id, const nlohmann::json& answer);
  // TakeNotices - the informational messages shown before the page existed, once.
  [[nodiscard]] std::vector<std::string> TakeNotices();
  // StartMessage - the last warning or error shown before the page existed (why the start
  // failed), or empty.
  [[nodiscard]] std::string StartMessage() const;
  // CloseRequested - the core asked for the window to close.
  [[nodiscard]] bool CloseRequested() const noexcept { return close_requested_; }

  // Changed - tell the page that the state changed (after every task).
  void Changed();

 private:
  struct Modal {
    uint64_t id = 0;
    nlohmann::json description;
    std::optional<nlohmann::json> answer;
  };

  // RunBox - shows the box and waits for the page's answer; nothing when none came.
  std::optional<nlohmann::json> RunBox(nlohmann::json description);

  platform::web::UiDispatcher& ui_;
  platform::web::EventStream& events_;
  const std::chrono::milliseconds presence_limit_;
  // ChosenFile - the page's path made a file of the folders (save: the filter's extension
  // added); nothing, after a message, when it lies outside them.
  std::optional<std::string> ChosenFile(const std::string& path, const FileFilter& filter, bool save);
  std::shared_ptr<const common::FolderListing> file_listing_;
  bool attached_ = false;
  bool close_requested_ = false;
  mutable std::mutex mutex_;
  std::vector<Modal> modals_;  // innermost last
  std::vector<std::string> notices_;
  std::string start_message_;
  uint64_t version_ = 0;
};

}  // namespace drelm::editor::web
