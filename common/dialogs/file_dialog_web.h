// file_dialog_web.h - the program's side of the page's file dialogs (web/file-dialog.js).
//
// A program that shows a file dialog in its page serves web/file-dialog.js and .css beside its
// own files, adds the listing route, and turns the dialog's answer into paths with
// ResolveFileDialogAnswer. Both go through a FolderListing, so nothing outside the program's
// folders can be listed or chosen.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/dialogs/file_dialog.h"
#include "common/dialogs/folder_listing.h"
#include "platform/web/web_server.h"

namespace drelm::common {

// What a dialog asks for.
struct FileDialogRequest {
  enum class Mode { kOpen, kSave, kFolder };
  Mode mode = Mode::kOpen;
  bool multiple = false;
  std::vector<FileFilter> filters;
  std::u16string default_extension;
};

// ListingJson - { folder, parent (null at a root), roots, entries: [{ name, folder, size,
// sizeText, modified, modifiedText, type }] } of folder (empty: the first root); nothing when
// the folder is refused.
[[nodiscard]] std::optional<nlohmann::json> ListingJson(const FolderListing& listing, const std::string& folder,
                                                        std::u16string_view pattern);

// AddFileDialogRoute - GET route?folder=F&pattern=P answering ListingJson (404 when refused).
// listing is asked on each request, so a program may change its folders.
void AddFileDialogRoute(platform::web::WebServer& server, const std::string& route,
                        std::function<std::shared_ptr<const FolderListing>()> listing);

// ResolveFileDialogAnswer - the chosen paths of an answer ({ folder, names } / { folder, name,
// filter } / { folder }): { "paths": [...] } (one for save and folder, one or more for open),
// or { "error": reason }.
[[nodiscard]] nlohmann::json ResolveFileDialogAnswer(const FolderListing& listing, const FileDialogRequest& request,
                                                     const nlohmann::json& answer);

// FileDialogJson - the request as the page's FileDialog.show options (mode, multiple,
// filters).
[[nodiscard]] nlohmann::json FileDialogJson(const FileDialogRequest& request);

}  // namespace drelm::common
