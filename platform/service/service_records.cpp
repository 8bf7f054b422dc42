// service_records.cpp - the text form of service records and the folder store.
#include "platform/service/service_records.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace drelm::platform::service {
namespace {

// Escape / Unescape - backslash, CR and LF as \\, \r, \n.
std::string Escape(std::string_view in) {
  std::string out;
  for (char c : in) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

std::string Unescape(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\' || i + 1 == in.size()) {
      out += in[i];
      continue;
    }
    char c = in[++i];
    out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

// Lower - ASCII lower case.
std::string Lower(std::string_view in) {
  std::string out(in);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// ParseNumber - a decimal field; nullopt when malformed.
std::optional<uint64_t> ParseNumber(const std::string& text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return std::strtoull(text.c_str(), nullptr, 10);
}

}  // namespace

std::string EncodeServiceRecord(const ServiceRecord& r) {
  std::ostringstream out;
  out << "name=" << Escape(r.config.name) << "\n";
  out << "display=" << Escape(r.config.display_name) << "\n";
  out << "description=" << Escape(r.config.description) << "\n";
  out << "start=" << static_cast<uint32_t>(r.config.start_type) << "\n";
  for (const std::string& a : r.config.command) out << "arg=" << Escape(a) << "\n";
  for (const std::string& d : r.config.dependencies) out << "dep=" << Escape(d) << "\n";
  out << "pid=" << r.process.pid << "\n";
  out << "start_time=" << r.process.start_time << "\n";
  out << "stop_requested=" << (r.stop_requested ? 1 : 0) << "\n";
  out << "exit_code=" << r.exit_code << "\n";
  return out.str();
}

std::optional<ServiceRecord> DecodeServiceRecord(std::string_view text) {
  ServiceRecord r;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) return std::nullopt;
    std::string key = line.substr(0, eq);
    std::string value = Unescape(std::string_view(line).substr(eq + 1));
    if (key == "name") r.config.name = value;
    else if (key == "display") r.config.display_name = value;
    else if (key == "description") r.config.description = value;
    else if (key == "arg") r.config.command.push_back(value);
    else if (key == "dep") r.config.dependencies.push_back(value);
    else {
      auto number = ParseNumber(value);
      if (!number) return std::nullopt;
      if (key == "start") r.config.start_type = static_cast<StartType>(*number > 4 ? 4 : *number);
      else if (key == "pid") r.process.pid = static_cast<pid_t>(*number);
      else if (key == "start_time") r.process.start_time = *number;
      else if (key == "stop_requested") r.stop_requested = *number != 0;
      else if (key == "exit_code") r.exit_code = static_cast<uint32_t>(*number);
    }
  }
  if (r.config.name.empty()) return std::nullopt;
  return r;
}

std::string DefaultServiceRecordFolder() {
  const char* root = std::getenv("DRELM_ROOT");
  std::string dir = (root && *root) ? root : "";
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  return dir + "/var/lib/drelm/services";
}

FileServiceRecordStore::FileServiceRecordStore(std::string folder) : folder_(std::move(folder)) {}

std::string FileServiceRecordStore::PathOf(std::string_view name) const {
  return folder_ + "/" + Lower(name) + ".service";
}

std::optional<ServiceRecord> FileServiceRecordStore::Load(std::string_view name) {
  std::ifstream in(PathOf(name), std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return DecodeServiceRecord(text);
}

uint32_t FileServiceRecordStore::Save(const ServiceRecord& record) {
  for (size_t pos = 1; pos <= folder_.size(); ++pos) {
    if (pos < folder_.size() && folder_[pos] != '/') continue;
    if (mkdir(folder_.substr(0, pos).c_str(), 0750) != 0 && errno != EEXIST) return 3;
  }
  std::string path = PathOf(record.config.name);
  std::string temp = path + ".tmp";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 5;
  std::string text = EncodeServiceRecord(record);
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return 29;
  }
  return 0;
}

uint32_t FileServiceRecordStore::Erase(std::string_view name) {
  return unlink(PathOf(name).c_str()) == 0 || errno == ENOENT ? 0 : 5;
}

std::vector<std::string> FileServiceRecordStore::Names() {
  std::vector<std::string> names;
  DIR* dir = opendir(folder_.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    std::string file = entry->d_name;
    const std::string suffix = ".service";
    if (file.size() > suffix.size() && file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0) {
      if (auto record = Load(file.substr(0, file.size() - suffix.size()))) names.push_back(record->config.name);
    }
  }
  closedir(dir);
  return names;
}

}  // namespace drelm::platform::service
