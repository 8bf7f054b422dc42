// web_editor_host.cpp - boxes as modals of the UI thread, answered by the page.
#include "editor/web/web_editor_host.h"

#include <cstdio>

#include "common/log/daily_log.h"
#include "platform/text/utf.h"

namespace drelm::editor::web {
namespace pw = platform::web;
using nlohmann::json;

namespace {

std::string U8(std::u16string_view text) { return platform::text::Utf16ToUtf8(text); }

const char* IconName(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::kError: return "error";
    case MessageIcon::kExclamation: return "warning";
    case MessageIcon::kInformation: return "information";
    case MessageIcon::kQuestion: return "question";
  }
  return "none";
}

json FilterJson(const FileFilter& filter) {
  return json{{"description", U8(filter.description)}, {"patterns", U8(filter.patterns)}};
}

}  // namespace

WebEditorHost::WebEditorHost(pw::UiDispatcher& ui, pw::EventStream& events, std::chrono::milliseconds presence_limit)
    : ui_(ui), events_(events), presence_limit_(presence_limit) {}

std::optional<json> WebEditorHost::RunBox(json description) {
  const uint64_t id = ui_.BeginModal();
  description["id"] = id;
  {
    std::lock_guard lock(mutex_);
    modals_.push_back(Modal{id, std::move(description), std::nullopt});
  }
  Changed();
  // A box nobody can see any more gets its negative answer, so the editor can end.
  ui_.RunModal(id, [this] { return events_.AbsentFor() > presence_limit_; });
  std::optional<json> answer;
  {
    std::lock_guard lock(mutex_);
    for (auto it = modals_.begin(); it != modals_.end(); ++it) {
      if (it->id != id) continue;
      answer = std::move(it->answer);
      modals_.erase(it);
      break;
    }
  }
  Changed();
  return answer;
}

void WebEditorHost::ShowMessage(std::u16string_view text, MessageIcon icon) {
  if (!attached_) {
    std::fprintf(stderr, "scrivane: %s\n", U8(text).c_str());
    std::lock_guard lock(mutex_);
    if (icon == MessageIcon::kInformation) notices_.push_back(U8(text));
    else start_message_ = U8(text);
    return;
  }
  (void)RunBox(json{{"kind", "message"}, {"icon", IconName(icon)}, {"text", U8(text)}, {"buttons", {"ok"}}});
}

bool WebEditorHost::AskYesNo(std::u16string_view caption, std::u16string_view question) {
  if (!attached_) return false;
  const auto answer = RunBox(json{{"kind", "message"},
                                  {"icon", "question"},
                                  {"caption", U8(caption)},
                                  {"text", U8(question)},
                                  {"buttons", {"yes", "no"}}});
  return answer && answer->value("button", "") == "yes";
}

PromptAnswer WebEditorHost::AskYesNoCancel(std::u16string_view question) {
  if (!attached_) return PromptAnswer::kCancel;
  const auto answer = RunBox(
      json{{"kind", "message"}, {"icon", "warning"}, {"text", U8(question)}, {"buttons", {"yes", "no", "cancel"}}});
  const std::string button = answer ? answer->value("button", "") : "";
  if (button == "yes") return PromptAnswer::kYes;
  if (button == "no") return PromptAnswer::kNo;
  return PromptAnswer::kCancel;
}

std::optional<std::string> WebEditorHost::AskSaveFileName(const FileFilter& filter, std::u16string_view suggested) {
  if (!attached_) return std::nullopt;
  const auto answer =
      RunBox(json{{"kind", "save-file"}, {"filter", FilterJson(filter)}, {"suggested", U8(suggested)}});
  if (!answer || answer->value("button", "") != "ok") return std::nullopt;
  const std::string path = answer->value("path", "");
  if (path.empty()) return std::nullopt;
  return ChosenFile(path, filter, true);
}

std::optional<std::string> WebEditorHost::AskOpenFileName(const FileFilter& filter) {
  if (!attached_) return std::nullopt;
  const auto answer = RunBox(json{{"kind", "open-file"}, {"filter", FilterJson(filter)}});
  if (!answer || answer->value("button", "") != "ok") return std::nullopt;
  const std::string path = answer->value("path", "");
  if (path.empty()) return std::nullopt;
  return ChosenFile(path, filter, false);
}

std::optional<std::string> WebEditorHost::ChosenFile(const std::string& path, const FileFilter& filter, bool save) {
  if (!file_listing_) return path;
  const std::filesystem::path chosen(path);
  const std::u16string name = platform::text::Utf8ToUtf16(chosen.filename().string());
  std::optional<std::u16string> file;
  if (save) {
    file = file_listing_->SavePath(chosen.parent_path(), name, common::FilterExtension(filter.patterns));
  } else if (auto paths = file_listing_->OpenPaths(chosen.parent_path(), {name})) {
    file = paths->front();
  }
  if (!file) {
    ShowMessage(u"The editor cannot use that file: choose one in the folders the dialog shows.", MessageIcon::kExclamation);
    return std::nullopt;
  }
  return platform::text::Utf16ToUtf8(*file);
}

void WebEditorHost::RequestClose() {
  common::LogPrintf(3, "the editor's window is asked to close");
  close_requested_ = true;
}

json WebEditorHost::ModalJson() const {
  std::lock_guard lock(mutex_);
  if (modals_.empty()) return nullptr;
  return modals_.back().description;
}

bool WebEditorHost::Answer(uint64_t id, const json& answer) {
  {
    std::lock_guard lock(mutex_);
    if (modals_.empty() || modals_.back().id != id || modals_.back().answer) return false;
    // Only the two fields a box reads, each a text, so no answer can trip the code that asked.
    json taken = json::object();
    for (const char* field : {"button", "path"}) {
      if (answer.is_object() && answer.contains(field) && answer[field].is_string()) taken[field] = answer[field];
    }
    modals_.back().answer = std::move(taken);
  }
  ui_.EndModal(id);
  return true;
}

std::vector<std::string> WebEditorHost::TakeNotices() {
  std::lock_guard lock(mutex_);
  return std::exchange(notices_, {});
}

std::string WebEditorHost::StartMessage() const {
  std::lock_guard lock(mutex_);
  return start_message_;
}

void WebEditorHost::Changed() {
  uint64_t version = 0;
  {
    std::lock_guard lock(mutex_);
    version = ++version_;
  }
  events_.Publish("state", json{{"version", version}}.dump());
}

}  // namespace drelm::editor::web
