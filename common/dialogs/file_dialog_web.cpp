// file_dialog_web.cpp - the listing route and the answers of the page's file dialogs.
#include "common/dialogs/file_dialog_web.h"

#include "common/dialogs/file_info.h"
#include "common/dialogs/number_text.h"
#include "platform/text/utf.h"

namespace drelm::common {
namespace pt = platform::text;
using nlohmann::json;

namespace {

// Connects file dialogs drawn in a page to a FolderListing, with JSON going both ways.
// FileDialogJson describes the request to the page, the route answers its browsing with
// ListingJson, and ResolveFileDialogAnswer turns the final answer into paths. That last step needs
// the same request again, since the mode, the filters and the limit on the number of names are
// taken from it and not from the answer. Folders and names sent by the page go through the
// listing's Folder, OpenPaths or SavePath before a path is returned, and a refusal becomes an
// error object or a 404.
std::string Text(const json& answer, const char* key) {
  const auto at = answer.find(key);
  return at != answer.end() && at->is_string() ? at->get<std::string>() : std::string();
}

const char* ModeName(FileDialogRequest::Mode mode) {
  switch (mode) {
    case FileDialogRequest::Mode::kSave: return "save";
    case FileDialogRequest::Mode::kFolder: return "folder";
    default: return "open";
  }
}

}  // namespace

std::optional<json> ListingJson(const FolderListing& listing, const std::string& folder, std::u16string_view pattern) {
  // Must come before front() below, which is undefined on an empty vector.
  if (listing.Roots().empty()) return std::nullopt;
  const std::optional<std::filesystem::path> shown =
      listing.Folder(folder.empty() ? listing.Roots().front() : std::filesystem::path(folder));
  if (!shown) return std::nullopt;
  const std::optional<std::vector<FolderListing::Entry>> entries = listing.List(*shown, pattern);
  if (!entries) return std::nullopt;
  const std::u16string separator = UserThousandsSeparator();
  // parent starts as null and is replaced only when there is a folder to go up to; json::array()
  // makes an empty list reach the page as [].
  json out = {{"folder", shown->string()}, {"parent", nullptr}, {"roots", json::array()}, {"entries", json::array()}};
  for (const std::filesystem::path& root : listing.Roots()) out["roots"].push_back(root.string());
  // With roots /a and /a/b, the folder /a/b still gets the parent /a, because the listing accepts
  // it. The second test matters when "/" is a root: its parent_path is "/" again, and it would be
  // offered as its own parent.
  if (listing.Folder(shown->parent_path()) && shown->parent_path() != *shown) out["parent"] = shown->parent_path().string();
  // The array keeps the order made by List, folders first.
  for (const FolderListing::Entry& e : *entries) {
    out["entries"].push_back({{"name", e.name},
                              {"folder", e.folder},
                              {"size", e.size},
                              {"sizeText", pt::Utf16ToUtf8(ByteSizeText(e.size, ByteSizeMode::kUnits, separator))},
                              {"modified", e.modified},
                              {"modifiedText", pt::Utf16ToUtf8(FileTimeText(e.modified, u"yyyy-MM-dd", u"HH:mm"))},
                              {"type", pt::Utf16ToUtf8(FileTypeText(pt::Utf8ToUtf16(e.name), e.folder))}});
  }
  return out;
}

void AddFileDialogRoute(platform::web::WebServer& server, const std::string& route,
                        std::function<std::shared_ptr<const FolderListing>()> listing) {
  // The handler outlives this call, so it takes the function over by move and does not refer to
  // the parameter.
  server.Get(route, [listing = std::move(listing)](const platform::web::WebRequest& request) {
    // Holding the shared_ptr keeps this listing alive until the reply is built, even if the
    // program replaces it meanwhile.
    const std::shared_ptr<const FolderListing> folders = listing();
    std::optional<json> reply;
    if (folders) reply = ListingJson(*folders, request.Param("folder"), pt::Utf8ToUtf16(request.Param("pattern")));
    // A null listing, a listing without roots and a refused folder all end in this one reply.
    if (!reply) return platform::web::WebResponse::Error(404, "That folder cannot be shown here.");
    return platform::web::WebResponse::Json(reply->dump());
  });
}

json ResolveFileDialogAnswer(const FolderListing& listing, const FileDialogRequest& request, const json& answer) {
  if (!answer.is_object()) return {{"error", "No answer."}};
  const std::string folder = Text(answer, "folder");
  switch (request.mode) {
    case FileDialogRequest::Mode::kFolder: {
      const std::optional<std::filesystem::path> chosen = listing.Folder(folder);
      if (!chosen) return {{"error", "That folder cannot be chosen here."}};
      // The dereference relies on the mode being fixed to kFolderSelected and on a resolved path
      // not being empty, so ChosenFolder has an answer.
      return {{"paths", {pt::Utf16ToUtf8(*ChosenFolder(FolderDialogMode::kFolderSelected, pt::Utf8ToUtf16(chosen->string())))}}};
    }
    case FileDialogRequest::Mode::kSave: {
      // On a const json, operator[] needs an existing key, hence contains first. A missing,
      // negative or non-numeric filter becomes 0, which leaves only the default extension. With no
      // default, the patterns "*.bin" and "*.dat" and filter 2, the name "log" is saved as
      // "log.dat".
      const size_t index = answer.contains("filter") && answer["filter"].is_number_unsigned()
                               ? answer["filter"].get<size_t>()
                               : 0;
      const std::u16string extension = SaveExtension(request.default_extension, request.filters, index);
      const std::optional<std::u16string> path = listing.SavePath(folder, pt::Utf8ToUtf16(Text(answer, "name")), extension);
      if (!path) return {{"error", "A file of that name cannot be saved here."}};
      return {{"paths", {pt::Utf16ToUtf8(*path)}}};
    }
    case FileDialogRequest::Mode::kOpen: {
      std::vector<std::u16string> names;
      if (answer.contains("names") && answer["names"].is_array()) {
        for (const json& name : answer["names"]) {
          // Items that are not strings are skipped, so the count tested below is that of the
          // usable names.
          if (name.is_string()) names.push_back(pt::Utf8ToUtf16(name.get<std::string>()));
        }
      }
      // Two names with multiple false are refused here, whatever the page allowed.
      if (names.empty() || (names.size() > 1 && !request.multiple)) return {{"error", "Choose one file."}};
      // One refused name refuses the whole choice; no partial list is returned.
      const std::optional<std::vector<std::u16string>> paths = listing.OpenPaths(folder, names);
      if (!paths) return {{"error", "That file cannot be opened here."}};
      json out = {{"paths", json::array()}};
      for (const std::u16string& path : *paths) out["paths"].push_back(pt::Utf16ToUtf8(path));
      return out;
    }
  }
  // Each case above returns, so this is reached only by a mode value outside the enumerators.
  return {{"error", "No answer."}};
}

json FileDialogJson(const FileDialogRequest& request) {
  json out = {{"mode", ModeName(request.mode)}, {"multiple", request.multiple}, {"filters", json::array()}};
  // The order must be kept: the filter number in the answer is the 1-based position in this array.
  // The default extension is not sent, as it is applied when the answer is resolved.
  for (const FileFilter& filter : request.filters) {
    out["filters"].push_back({{"description", pt::Utf16ToUtf8(filter.description)}, {"pattern", pt::Utf16ToUtf8(filter.pattern)}});
  }
  return out;
}

}  // namespace drelm::common
