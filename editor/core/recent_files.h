// recent_files.h - the editor's list of recently saved files in the per-user settings.
//
// The editor keeps its application settings under HKCU "Software\Hollinar\Disclaimer Editor"
// (the settings key "Hollinar" and the application's title); the list lives in its subkey
// "Recent File List" as "File1" (newest) to "File4". A failure to store the list is logged
// and never stops a save.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace drelm::editor {

inline constexpr size_t kRecentFileCount = 4;
inline constexpr char16_t kRecentFileKey[] =
    u"Software\\Hollinar\\Disclaimer Editor\\Recent File List";

class RecentFileList {
 public:
  // Load - the stored list (missing entries are skipped).
  void Load();
  // Add - path becomes the newest entry (an earlier entry of the same path moves up) and the
  // list is stored; false when it could not be stored.
  bool Add(std::string_view path);
  [[nodiscard]] const std::vector<std::string>& Files() const noexcept { return files_; }

 private:
  std::vector<std::string> files_;
};

}  // namespace drelm::editor
