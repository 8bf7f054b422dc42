// file_dialog.h - the rules of the open, save and choose-folder dialogs, without the dialogs.
//
// The dialogs themselves are drawn by the console's and the editor's pages; what they choose is
// turned into paths here, so every dialog behaves alike:
//   - a filter is a list of (description, pattern) pairs, written as the Windows filter text
//     "Kest Settings (*.bin)|*.bin|All files (*.*)|*.*" (NUL may stand for "|");
//   - a save dialog appends the extension of the chosen filter (or the default extension) to a
//     name that lacks it, never a wildcard extension and never a second time;
//   - a multiple selection is the folder followed by the chosen names, and its n-th path is
//     the folder and that name joined with exactly one separator;
//   - the choose-folder mode answers the folder shown when Select was pressed.
// Each dialog owns its selection: there is no process-wide buffer to share between threads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drelm::common {

struct FileFilter {
  std::u16string description;  // "Kest Settings (*.bin)"
  std::u16string pattern;      // "*.bin", or several patterns: "*.htm;*.html"
  friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

// ParseFileFilter - the pairs of a filter text; a description without a pattern is dropped.
[[nodiscard]] std::vector<FileFilter> ParseFileFilter(std::u16string_view text);

// FilterExtension - the extension a save dialog adds for a filter's pattern: the first
// pattern's text after its "*" (".bin" for "*.bin;*.dat"), or the pattern itself when it has no
// "*".
[[nodiscard]] std::u16string FilterExtension(std::u16string_view pattern);

// SaveExtension - the extension to add: the default extension when given, otherwise that of
// the chosen filter (1-based index, as the dialogs count them; 0 or out of range: none).
[[nodiscard]] std::u16string SaveExtension(std::u16string_view default_extension,
                                           const std::vector<FileFilter>& filters, size_t filter_index);

// AppendSaveExtension - name with extension appended unless the extension is a wildcard or
// empty (".*", "*", "."), or the name's last component already ends in it (letter case
// ignored). A dot in a folder name does not count as the file's extension.
[[nodiscard]] std::u16string AppendSaveExtension(std::u16string_view name, std::u16string_view extension);

// FindLastPathSeparator - the position after the last "\" or "/" of path (0 when none).
[[nodiscard]] size_t FindLastPathSeparator(std::u16string_view path) noexcept;

// JoinPath - folder and name with exactly one separator between them (the folder's own
// separator when it ends in one, else "/"); name alone when the folder is empty.
[[nodiscard]] std::u16string JoinPath(std::u16string_view folder, std::u16string_view name);

// FileSelection - what an open dialog chose: one full path, or a folder and several names.
class FileSelection {
 public:
  FileSelection() = default;
  // Single - one file chosen by its full path.
  static FileSelection Single(std::u16string path);
  // Multiple - names chosen in folder (one name is a single choice of that file).
  static FileSelection Multiple(std::u16string folder, std::vector<std::u16string> names);
  // FromBuffer - the dialog's result buffer: strings separated by NULs, ended by two.
  static FileSelection FromBuffer(std::u16string_view buffer);

  // GetSelectedFile - index 0: the first string (the full path of a single choice, else the
  // folder); index n: the n-th name's full path; nothing when there is no such name.
  [[nodiscard]] std::optional<std::u16string> GetSelectedFile(size_t index) const;
  // Count - the number of files chosen.
  [[nodiscard]] size_t Count() const noexcept { return names_.empty() ? (first_.empty() ? 0 : 1) : names_.size(); }
  // Paths - the full paths of all files chosen.
  [[nodiscard]] std::vector<std::u16string> Paths() const;

 private:
  std::u16string first_;
  std::vector<std::u16string> names_;
};

// The choose-folder dialog's modes: browsing, and Select pressed.
enum class FolderDialogMode { kNormal = 0, kChooseFolder = 1, kFolderSelected = 2 };

// ChosenFolder - the result of a choose-folder dialog: the folder shown when Select was
// pressed, without a trailing separator (but "/" stays "/"); nothing when cancelled.
[[nodiscard]] std::optional<std::u16string> ChosenFolder(FolderDialogMode mode, std::u16string_view shown_folder);

}  // namespace drelm::common
