// file_dialog.cpp - filters, the save extension rule, selections and chosen folders.
#include "common/dialogs/file_dialog.h"

namespace drelm::common {
namespace {

// Works out filters, extensions and paths from the texts of file dialogs, without touching the
// disk. For a save, ParseFileFilter supplies the pairs, SaveExtension picks an extension from them
// and AppendSaveExtension puts it on the name. For an open, the choice is held by a FileSelection
// whose first string is either a full path or the folder of the names beside it; whether names_ is
// empty tells which. Both slashes count as separators throughout.
bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// Only A to Z are folded, so other letters, accented ones included, must match exactly.
char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool EndsWithFolded(std::u16string_view text, std::u16string_view tail) {
  if (tail.size() > text.size()) return false;
  text.remove_prefix(text.size() - tail.size());
  for (size_t i = 0; i < tail.size(); ++i) {
    if (FoldAscii(text[i]) != FoldAscii(tail[i])) return false;
  }
  return true;
}

}  // namespace

std::vector<FileFilter> ParseFileFilter(std::u16string_view text) {
  std::vector<std::u16string> fields;
  size_t at = 0;
  while (at < text.size()) {
    // The length 2 is given because a plain literal would be measured up to its NUL, and then only
    // "|" would split the text.
    size_t end = text.find_first_of(std::u16string_view(u"|\0", 2), at);
    if (end == std::u16string_view::npos) end = text.size();
    // Empty fields are kept so that the pairs stay aligned: "A||B|*.b" gives A with an empty
    // pattern, which is skipped below, and then B with "*.b".
    fields.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::vector<FileFilter> filters;
  for (size_t i = 0; i + 1 < fields.size(); i += 2) {
    if (fields[i].empty() && fields[i + 1].empty()) break;  // the closing pair of NULs
    if (!fields[i + 1].empty()) filters.push_back({fields[i], fields[i + 1]});
  }
  return filters;
}

std::u16string FilterExtension(std::u16string_view pattern) {
  pattern = pattern.substr(0, pattern.find(u';'));
  const size_t star = pattern.find(u'*');
  // "*.*" gives ".*", which AppendSaveExtension then recognises as a wildcard and does not add.
  return std::u16string(star == std::u16string_view::npos ? pattern : pattern.substr(star + 1));
}

std::u16string SaveExtension(std::u16string_view default_extension, const std::vector<FileFilter>& filters,
                             size_t filter_index) {
  if (!default_extension.empty()) return std::u16string(default_extension);
  // Zero is refused before 1 is subtracted below, where it would wrap to a huge index.
  if (filter_index == 0 || filter_index > filters.size()) return {};
  return FilterExtension(filters[filter_index - 1].pattern);
}

std::u16string AppendSaveExtension(std::u16string_view name, std::u16string_view extension) {
  std::u16string result(name);
  if (extension.empty() || extension == u".*" || extension == u"*" || extension == u".") return result;
  // A default extension may come without its dot ("bin").
  std::u16string dotted = extension.front() == u'.' ? std::u16string(extension) : u"." + std::u16string(extension);
  const std::u16string_view file = name.substr(FindLastPathSeparator(name));
  // A name that ends in a separator, such as "logs/", has no file part and is returned unchanged
  // instead of becoming "logs/.bin".
  if (file.empty() || EndsWithFolded(file, dotted)) return result;
  return result + dotted;
}

size_t FindLastPathSeparator(std::u16string_view path) noexcept {
  // i is the position after the character tested, so the unsigned counter stops at 0 without
  // wrapping; "a/b" gives 2, and substr(2) is "b".
  for (size_t i = path.size(); i > 0; --i) {
    if (IsSeparator(path[i - 1])) return i;
  }
  return 0;
}

std::u16string JoinPath(std::u16string_view folder, std::u16string_view name) {
  while (!name.empty() && IsSeparator(name.front())) name.remove_prefix(1);
  if (folder.empty()) return std::u16string(name);
  if (IsSeparator(folder.back())) return std::u16string(folder) + std::u16string(name);
  return std::u16string(folder) + u"/" + std::u16string(name);
}

FileSelection FileSelection::Single(std::u16string path) {
  FileSelection s;
  s.first_ = std::move(path);
  return s;
}

FileSelection FileSelection::Multiple(std::u16string folder, std::vector<std::u16string> names) {
  // One name is folded into a full path, so that index 0 answers the file and not its folder: "/d"
  // and "x" become "/d/x".
  if (names.size() == 1) return Single(JoinPath(folder, names.front()));
  FileSelection s;
  s.first_ = std::move(folder);
  s.names_ = std::move(names);
  return s;
}

FileSelection FileSelection::FromBuffer(std::u16string_view buffer) {
  std::vector<std::u16string> strings;
  size_t at = 0;
  while (at < buffer.size()) {
    size_t end = buffer.find(u'\0', at);
    if (end == std::u16string_view::npos) end = buffer.size();
    // Whatever follows the empty string is ignored. A buffer that lacks the closing NULs is still
    // read to its end, through the npos case above.
    if (end == at) break;  // the empty string that ends the list
    strings.emplace_back(buffer.substr(at, end - at));
    at = end + 1;
  }
  if (strings.empty()) return {};
  if (strings.size() == 1) return Single(std::move(strings.front()));
  std::u16string folder = std::move(strings.front());
  strings.erase(strings.begin());
  return Multiple(std::move(folder), std::move(strings));
}

std::optional<std::u16string> FileSelection::GetSelectedFile(size_t index) const {
  if (index == 0) return first_.empty() ? std::nullopt : std::optional(first_);
  if (index > names_.size()) return std::nullopt;
  return JoinPath(first_, names_[index - 1]);
}

std::vector<std::u16string> FileSelection::Paths() const {
  if (names_.empty()) return first_.empty() ? std::vector<std::u16string>{} : std::vector{first_};
  std::vector<std::u16string> paths;
  // Counting starts at 1 because index 0 is the folder. The bound keeps each index within names_,
  // so the optional holds a value and may be dereferenced.
  for (size_t i = 1; i <= names_.size(); ++i) paths.push_back(*GetSelectedFile(i));
  return paths;
}

std::optional<std::u16string> ChosenFolder(FolderDialogMode mode, std::u16string_view shown_folder) {
  // Any mode but kFolderSelected counts as cancelled, even when a folder is shown.
  if (mode != FolderDialogMode::kFolderSelected || shown_folder.empty()) return std::nullopt;
  while (shown_folder.size() > 1 && IsSeparator(shown_folder.back())) shown_folder.remove_suffix(1);
  return std::u16string(shown_folder);
}

}  // namespace drelm::common
