// folder_listing.h - the folders a page's file dialog may show, and what it may choose there.
//
// The console and the editor draw their file dialogs in the page, over the files of the
// computer they run on. A page must never reach past the folders its program works with, so
// every folder listed and every path chosen is first resolved (symbolic links and ".."
// followed) and must then lie inside one of the listing's roots; anything else is refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/dialogs/file_dialog.h"

namespace drelm::common {

class FolderListing {
 public:
  struct Entry {
    std::string name;
    bool folder = false;
    uint64_t size = 0;
    uint64_t modified = 0;  // file time
  };

  // The roots that exist are kept (resolved); the others are dropped.
  explicit FolderListing(const std::vector<std::filesystem::path>& roots);

  [[nodiscard]] const std::vector<std::filesystem::path>& Roots() const noexcept { return roots_; }

  // Folder - the resolved existing folder when it lies within a root.
  [[nodiscard]] std::optional<std::filesystem::path> Folder(const std::filesystem::path& folder) const;

  // List - the folders and the files matching pattern ("*.bin", "*.htm;*.html"; empty or
  // "*.*": all) of folder, folders first, each group by name; nothing when folder is refused.
  // Symbolic links that lead out of the roots (or nowhere) are left out.
  [[nodiscard]] std::optional<std::vector<Entry>> List(const std::filesystem::path& folder,
                                                       std::u16string_view pattern) const;

  // OpenPaths - the full paths of names chosen in folder; nothing when the folder is refused or
  // a name is not an existing file directly in it, or is a link to a file outside the roots.
  [[nodiscard]] std::optional<std::vector<std::u16string>> OpenPaths(const std::filesystem::path& folder,
                                                                     const std::vector<std::u16string>& names) const;

  // SavePath - where a save dialog writes: the name typed in folder with the save extension
  // rule applied; nothing when the folder is refused or the name holds a separator, is "." or
  // "..", or names a folder.
  [[nodiscard]] std::optional<std::u16string> SavePath(const std::filesystem::path& folder, std::u16string_view name,
                                                       std::u16string_view extension) const;

 private:
  // InsideRoots - path, resolved, lies within a root (false when it cannot be resolved).
  [[nodiscard]] bool InsideRoots(const std::filesystem::path& path) const;

  std::vector<std::filesystem::path> roots_;
};

// ProductFileFolders - the folders a program's file dialogs show: the product's data folder
// $DRELM_ROOT/var/lib/drelm/NAME (made for the product's group when missing) and the user's
// home folder.
[[nodiscard]] std::vector<std::filesystem::path> ProductFileFolders(const std::string& name);

}  // namespace drelm::common
