// folder_listing.cpp - folders listed and paths chosen inside the roots only.
#include "common/dialogs/folder_listing.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "common/dialogs/file_info.h"
#include "common/security/secured_folders.h"
#include "platform/text/utf.h"

namespace drelm::common {
namespace fs = std::filesystem;
namespace {

// Within - inside is root itself or below it (whole components compared).
bool Within(const fs::path& inside, const fs::path& root) {
  // Walks both paths side by side, so "/database" is not taken to lie in "/data", as a plain
  // prefix test would have it. Both must already be resolved, because ".." and links are not
  // followed here.
  auto a = inside.begin();
  for (auto b = root.begin(); b != root.end(); ++b, ++a) {
    if (b->empty()) continue;  // a trailing separator of the root
    // The end is tested first, since it must not be dereferenced; a path shorter than the root
    // lies outside it.
    if (a == inside.end() || *a != *b) return false;
  }
  return true;
}

// Matches - name against a list of patterns separated by ";".
bool Matches(const std::string& name, std::string_view patterns) {
  if (patterns.empty()) return true;
  size_t at = 0;
  while (at <= patterns.size()) {
    size_t end = patterns.find(';', at);
    if (end == std::string_view::npos) end = patterns.size();
    std::string one(patterns.substr(at, end - at));
    // "*.*" is handled apart because fnmatch would demand a dot and leave out a name like
    // "README". An empty pattern, as after a trailing ";", matches nothing.
    if (one == "*.*" || one == "*" || (!one.empty() && fnmatch(one.c_str(), name.c_str(), FNM_CASEFOLD) == 0))
      return true;
    at = end + 1;
  }
  return false;
}

// PlainName - a name that stays in its folder.
bool PlainName(std::u16string_view name) {
  // The backslash is refused too, although Linux allows it in names, because JoinPath and
  // FindLastPathSeparator treat it as a separator. A NUL would cut the path short in system calls.
  return !name.empty() && name != u"." && name != u".." && name.find_first_of(u"/\\") == std::u16string_view::npos &&
         name.find(u'\0') == std::u16string_view::npos;
}

}  // namespace

FolderListing::FolderListing(const std::vector<fs::path>& roots) {
  for (const fs::path& root : roots) {
    std::error_code error;
    // Roots are stored resolved because Within compares them with resolved paths; a root kept
    // under the name of a link would not match its own contents.
    fs::path resolved = fs::canonical(root, error);
    if (!error && fs::is_directory(resolved, error)) roots_.push_back(resolved);
  }
}

bool FolderListing::InsideRoots(const fs::path& path) const {
  std::error_code error;
  const fs::path resolved = fs::canonical(path, error);
  // canonical needs an existing target, so a dangling link ends here.
  if (error) return false;
  return std::any_of(roots_.begin(), roots_.end(), [&](const fs::path& root) { return Within(resolved, root); });
}

std::optional<fs::path> FolderListing::Folder(const fs::path& folder) const {
  std::error_code error;
  const fs::path resolved = fs::canonical(folder, error);
  if (error || !fs::is_directory(resolved, error)) return std::nullopt;
  for (const fs::path& root : roots_) {
    // The resolved path is returned, not the one passed in, and callers must go on with it: that
    // is the path that was checked.
    if (Within(resolved, root)) return resolved;
  }
  return std::nullopt;
}

std::optional<std::vector<FolderListing::Entry>> FolderListing::List(const fs::path& folder,
                                                                    std::u16string_view pattern) const {
  const std::optional<fs::path> resolved = Folder(folder);
  if (!resolved) return std::nullopt;
  const std::string patterns = platform::text::Utf16ToUtf8(pattern);
  std::vector<Entry> entries;
  std::error_code error;
  // If the folder cannot be opened, the iterator starts at its end and the body does not run; the
  // test of error after the loop then answers nothing instead of an empty list.
  for (const fs::directory_entry& item : fs::directory_iterator(*resolved, error)) {
    // Kept apart from error so that trouble with one item does not fail the whole listing.
    std::error_code ignored;
    // A symbolic link is listed only when what it names lies inside the roots too.
    if (item.is_symlink(ignored) && !InsideRoots(item.path())) continue;
    Entry entry;
    entry.name = item.path().filename().string();
    entry.folder = item.is_directory(ignored);
    // The pattern applies to files only, so folders stay visible for browsing. Sockets, devices
    // and the like are left out.
    if (!entry.folder && (!item.is_regular_file(ignored) || !Matches(entry.name, patterns))) continue;
    struct stat st{};
    // stat follows links, so size and time are those of the target. If it fails, the entry is
    // still listed, with both at 0.
    if (stat(item.path().c_str(), &st) == 0) {
      entry.size = entry.folder ? 0 : static_cast<uint64_t>(st.st_size);
      entry.modified = FileTimeFromUnix(st.st_mtim);
    }
    entries.push_back(std::move(entry));
  }
  if (error) return std::nullopt;
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    // Names are compared by character code, so "Z" comes before "a".
    return a.folder != b.folder ? a.folder : a.name < b.name;
  });
  return entries;
}

std::optional<std::vector<std::u16string>> FolderListing::OpenPaths(const fs::path& folder,
                                                                    const std::vector<std::u16string>& names) const {
  const std::optional<fs::path> resolved = Folder(folder);
  // Without names, FileSelection::Multiple would hold the folder alone, and Paths would return it
  // as if it were the chosen file.
  if (!resolved || names.empty()) return std::nullopt;
  for (const std::u16string& name : names) {
    std::error_code error;
    const fs::path path = *resolved / platform::text::Utf16ToUtf8(name);
    // PlainName also keeps out absolute names, which would replace the folder in the / above.
    // is_regular_file follows links, so InsideRoots must still check where the file really lies.
    if (!PlainName(name) || !fs::is_regular_file(path, error) || !InsideRoots(path)) return std::nullopt;
  }
  return FileSelection::Multiple(platform::text::Utf8ToUtf16(resolved->string()), names).Paths();
}

std::optional<std::u16string> FolderListing::SavePath(const fs::path& folder, std::u16string_view name,
                                                      std::u16string_view extension) const {
  const std::optional<fs::path> resolved = Folder(folder);
  if (!resolved || !PlainName(name)) return std::nullopt;
  const std::u16string file = AppendSaveExtension(name, extension);
  std::error_code error;
  const fs::path path = *resolved / platform::text::Utf16ToUtf8(file);
  // Tests the name with its extension added, as that is what will be written. A link is refused
  // wherever it leads, since writing to it would change its target; an existing regular file is
  // accepted.
  if (fs::is_directory(path, error) || fs::is_symlink(path, error)) return std::nullopt;
  return JoinPath(platform::text::Utf8ToUtf16(resolved->string()), file);
}

std::vector<fs::path> ProductFileFolders(const std::string& name) {
  const char* root = std::getenv("DRELM_ROOT");
  // An unset or empty variable leaves the prefix empty, giving "/var/lib/drelm/NAME". Trailing
  // slashes are removed below, so "/srv/" gives "/srv/var/lib/drelm/NAME".
  std::string data = (root && *root) ? root : "";
  while (!data.empty() && data.back() == '/') data.pop_back();
  data += "/var/lib/drelm/" + name;
  std::vector<fs::path> folders;
  // The data folder goes first because ListingJson shows the first root when no folder is asked
  // for. It is left out when CreateSecuredDirectory returns anything but 0.
  if (CreateSecuredDirectory(data) == 0) folders.emplace_back(data);
  if (const char* home = std::getenv("HOME"); home && *home) folders.emplace_back(home);
  return folders;
}

}  // namespace drelm::common
