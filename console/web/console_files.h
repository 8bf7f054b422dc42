// console_files.h - the folders the console's file dialogs show.
#pragma once

#include <filesystem>
#include <vector>

namespace drelm::console::web {

// ConsoleFileFolders - $DRELM_ROOT/var/lib/drelm/settings (made for the product's group when
// missing: exported settings files are kept there) and the user's home folder.
[[nodiscard]] std::vector<std::filesystem::path> ConsoleFileFolders();

}  // namespace drelm::console::web
