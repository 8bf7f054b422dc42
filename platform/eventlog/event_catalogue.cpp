// event_catalogue.cpp - reading catalogue files, and the per-process cache of source catalogues.
#include "platform/eventlog/event_catalogue.h"

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/eventlog/event_source.h"

namespace drelm::platform::eventlog {
namespace {

// ParseId - 1 to 8 hexadecimal digits, "0x" prefix optional.
bool ParseId(std::string_view text, uint32_t* id) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty() || text.size() > 8) return false;
  uint32_t value = 0;
  for (char c : text) {
    uint32_t digit;
    if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
    else return false;
    value = value << 4 | digit;
  }
  *id = value;
  return true;
}

// FileStamp - what tells a changed file: size and modification time (0s when missing).
struct FileStamp {
  std::filesystem::path path;
  off_t size = 0;
  int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp Stamp(const std::filesystem::path& path) {
  FileStamp stamp{path};
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    stamp.size = st.st_size;
    stamp.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }
  return stamp;
}

struct CachedCatalogue {
  std::vector<FileStamp> files;
  std::shared_ptr<const EventCatalogue> catalogue;
};

struct CatalogueCache {
  std::mutex mutex;
  std::map<std::string, CachedCatalogue> sources;  // by lower-cased source name
};

CatalogueCache& Cache() {
  static CatalogueCache cache;
  return cache;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

EventCatalogue EventCatalogue::Parse(std::string_view content, size_t* bad_lines) {
  EventCatalogue catalogue;
  size_t bad = 0;
  while (!content.empty()) {
    size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    size_t tab = line.find('\t');
    uint32_t id = 0;
    if (tab == std::string_view::npos || !ParseId(line.substr(0, tab), &id) ||
        !catalogue.texts_.emplace(id, std::string(line.substr(tab + 1))).second)
      ++bad;
  }
  if (bad_lines) *bad_lines = bad;
  return catalogue;
}

uint32_t EventCatalogue::Load(const std::filesystem::path& file, EventCatalogue* out) {
  std::error_code ec;
  uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) return ec == std::errc::no_such_file_or_directory ? 2 : 5;
  if (size > kMaxCatalogueBytes) return 13;  // ERROR_INVALID_DATA
  std::ifstream in(file, std::ios::binary);
  if (!in) return 5;
  std::ostringstream content;
  content << in.rdbuf();
  *out = Parse(content.str());
  return 0;
}

void EventCatalogue::Merge(const EventCatalogue& other) {
  for (const auto& [id, text] : other.texts_) texts_.emplace(id, text);
}

const std::string* EventCatalogue::Find(uint32_t event_id) const noexcept {
  auto it = texts_.find(event_id);
  return it == texts_.end() ? nullptr : &it->second;
}

std::shared_ptr<const EventCatalogue> CatalogueForSource(std::string_view source) {
  std::vector<FileStamp> stamps;
  for (const auto& file : EventMessageFiles(source)) stamps.push_back(Stamp(file));
  const std::string name = Lower(source);
  CatalogueCache& cache = Cache();
  {
    std::lock_guard lock(cache.mutex);
    auto it = cache.sources.find(name);
    if (it != cache.sources.end() && it->second.files == stamps) return it->second.catalogue;
  }
  // Read outside the lock: a slow file never holds up other sources' reports.
  auto merged = std::make_shared<EventCatalogue>();
  bool any = false;
  for (const FileStamp& stamp : stamps) {
    EventCatalogue one;
    if (EventCatalogue::Load(stamp.path, &one) != 0) continue;
    merged->Merge(one);
    any = true;
  }
  std::shared_ptr<const EventCatalogue> result;
  if (any) result = std::move(merged);
  std::lock_guard lock(cache.mutex);
  cache.sources[name] = CachedCatalogue{std::move(stamps), result};
  return result;
}

}  // namespace drelm::platform::eventlog
