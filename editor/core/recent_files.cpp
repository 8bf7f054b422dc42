// recent_files.cpp - the recent-file list in the per-user store.
#include "editor/core/recent_files.h"

#include <algorithm>
#include <memory>

#include "common/registry/registry.h"
#include "platform/registry/registry.h"
#include "platform/text/utf.h"

namespace drelm::editor {
namespace {

namespace reg = platform::registry;

// EntryName - "File1" .. "File4".
std::u16string EntryName(size_t i) { return u"File" + platform::text::W(std::to_string(i + 1)); }

}  // namespace

// Add writes out what files_ holds, so without an earlier Load it starts from an empty list and
// overwrites the stored entries from File1 on.
void RecentFileList::Load() {
  files_.clear();
  for (size_t i = 0; i < kRecentFileCount; ++i) {
    std::unique_ptr<char[]> value;
    common::RegReadStringA(reg::HKEY_CURRENT_USER, kRecentFileKey, EntryName(i).c_str(), &value);
    if (value && value[0] != 0) files_.emplace_back(value.get());
  }
}

// Add - the whole list is rewritten in one transaction.
bool RecentFileList::Add(std::string_view path) {
  // The copy comes before the erase because path may be a view of an element of files_, which the
  // erase and the insert move.
  const std::string entry(path);
  files_.erase(std::remove(files_.begin(), files_.end(), entry), files_.end());
  files_.insert(files_.begin(), entry);
  if (files_.size() > kRecentFileCount) files_.resize(kRecentFileCount);
  reg::RegTransaction transaction;
  // files_ already has the new order here, so a false return leaves the list in memory ahead of
  // the stored one.
  if (transaction.Begin(reg::HKEY_CURRENT_USER) != 0) return false;
  for (size_t i = 0; i < files_.size(); ++i)
    if (common::RegWriteStringA(reg::HKEY_CURRENT_USER, kRecentFileKey, EntryName(i).c_str(),
                                files_[i].c_str()) != 1)
      return false;
  return transaction.Commit() == 0;
}

}  // namespace drelm::editor
