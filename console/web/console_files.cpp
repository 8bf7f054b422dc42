// console_files.cpp - the console's file dialogs: drawn in the page over the console's folders
// (export writes and import reads a file on this computer), or a download or upload when the
// file lives on the administrator's own computer.
#include <sys/stat.h>

#include <fstream>

#include "common/dialogs/file_dialog.h"
#include "console/web/console_modals.h"
#include "console/web/web_console_host.h"
#include "platform/text/utf.h"

namespace drelm::console::web {
namespace pt = platform::text;
using nlohmann::json;

namespace {

// SafeFileName - a file name the page may suggest: no folders, no control characters.
std::string SafeFileName(std::string name) {
  // Separators are replaced first and leading dots removed afterwards, so "../a.txt" becomes
  // ".._a.txt" and then "_a.txt". The unsigned cast keeps the bytes of non-ASCII UTF-8 letters,
  // which can be negative as char, from counting as control characters.
  for (char& c : name) {
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 32 || c == '"') c = '_';
  }
  while (!name.empty() && name.front() == '.') name.erase(0, 1);
  // A name made only of dots, such as "..", is empty by now and would otherwise name the folder
  // itself.
  if (name.empty()) name = "file";
  return name.substr(0, 200);
}

}  // namespace

// Shows the dialog and blocks in the modal loop until FileAction or Upload ends it. Those two
// leave their result in the shared modal: download set, uploaded filled, or neither for a cancel,
// which returns false.
bool WebConsoleHost::ChooseFile(const FileDialog& dialog, std::u16string* path) {
  auto modal = std::make_shared<Modal>();
  modal->id = ui_.BeginModal();
  modal->kind = "file";
  modal->file_request = {dialog.save ? common::FileDialogRequest::Mode::kSave : common::FileDialogRequest::Mode::kOpen,
                         false,
                         {{std::u16string(dialog.file_type), std::u16string(dialog.pattern)}},
                         std::u16string(dialog.default_extension)};
  modal->info = common::FileDialogJson(modal->file_request);
  modal->info["name"] = pt::Utf16ToUtf8(dialog.default_name);
  {
    std::lock_guard lock(mutex_);
    // The number names this dialog's own subfolder, so two transfers with the same file name do
    // not overwrite each other. The counter is shared, so it is taken under the mutex.
    modal->info["transfer"] = std::to_string(next_file_++);
  }
  PushModal(modal);
  (void)RunModalLoop(modal->id, 0);
  if (modal->download) {
    // Written into the private folder, then offered to the page once the command has ended.
    const std::string id = modal->info["transfer"];
    std::error_code ignored;
    const std::filesystem::path folder = options_.file_folder / id;
    std::filesystem::create_directories(folder, ignored);
    // Sets the mode explicitly, since create_directories leaves it to the umask.
    chmod(folder.c_str(), 0700);
    const std::string name = SafeFileName(
        pt::Utf16ToUtf8(common::AppendSaveExtension(dialog.default_name, dialog.default_extension)));
    const std::filesystem::path file = folder / name;
    // The file does not exist yet: the caller writes it to the returned path after this function
    // ends. The entry therefore waits in pending_downloads_ instead of being offered right away.
    std::lock_guard lock(mutex_);
    downloads_[id] = File{file, name};
    pending_downloads_.push_back(id);
    *path = pt::Utf8ToUtf16(file.string());
    return true;
  }
  // Despite its name, uploaded also holds a path picked with "choose", for saving as well as for
  // opening.
  if (!modal->uploaded) return false;
  *path = *modal->uploaded;
  return true;
}

// An action that matches no branch, such as a download in an open dialog, changes nothing: the
// dialog stays open and the reply is still ok.
json WebConsoleHost::FileAction(Modal& modal, const json& action) {
  const std::string what = action.value("action", "");
  if (what == "cancel") {
    ui_.EndModal(modal.id);
  } else if (what == "download" && modal.file_request.mode == common::FileDialogRequest::Mode::kSave) {
    modal.download = true;
    ui_.EndModal(modal.id);
  } else if (what == "choose") {
    json chosen = common::ResolveFileDialogAnswer(*file_listing_, modal.file_request,
                                                  action.contains("answer") ? action["answer"] : json());
    // Without "paths" the answer is not final. It goes back to the page as the reply and the
    // dialog stays open for another try.
    if (!chosen.contains("paths")) return chosen;
    modal.uploaded = pt::Utf8ToUtf16(chosen["paths"][0].get<std::string>());
    ui_.EndModal(modal.id);
  }
  return {{"ok", true}};
}

bool WebConsoleHost::Upload(uint64_t id, const std::string& name, const std::string& bytes) {
  std::shared_ptr<Modal> modal = FindModal(id);
  // Bytes are accepted only while a file dialog for opening with this id exists; anything else is
  // refused before the disk is touched.
  if (!modal || modal->kind != "file" || modal->file_request.mode != common::FileDialogRequest::Mode::kOpen) {
    return false;
  }
  std::error_code ignored;
  const std::filesystem::path folder = options_.file_folder / modal->info["transfer"].get<std::string>();
  std::filesystem::create_directories(folder, ignored);
  chmod(folder.c_str(), 0700);
  const std::filesystem::path file = folder / SafeFileName(name);
  {
    // The inner block closes the stream before the path is handed over, so the import reads a
    // complete file.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  chmod(file.c_str(), 0600);
  // The result is set and the modal ended through the console's dispatcher, not directly here. The
  // lambda holds the modal and the path by value, so both stay valid for as long as the callback
  // exists. The upload counts as successful only if the call is done within 30 seconds.
  return ui_.CallAt(id,
                    [this, modal, file] {
                      modal->uploaded = pt::Utf8ToUtf16(file.string());
                      ui_.EndModal(modal->id);
                    },
                    std::chrono::seconds(30)) == platform::web::CallResult::kDone;
}

}  // namespace drelm::console::web
