// log_file_requests.cpp - L requests: list, read and delete the engine's daily logs.
//
// Only the log folder's "ds*.log" files are reachable, by plain name: every file is opened or
// removed relative to the folder's descriptor, without following a link, so no request can
// name a file elsewhere or reach one through a link placed in the folder. The list gives
// each regular file with its size; an empty file is left out, since a status of 0 would end
// the client's list. Today's log is not deleted: the engine is still writing it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "common/service/pipe_reply.h"
#include "common/service/service_messages.h"
#include "platform/pipe/pipe_connection.h"
#include "platform/text/hresult.h"
#include "platform/text/last_error.h"
#include "service/service_requests.h"

namespace drelm::service {
namespace pt = platform::text;

namespace {

constexpr int32_t kEFail = pt::kEFail;
constexpr int32_t kEHandle = static_cast<int32_t>(0x80070006u);
constexpr int32_t kEAccessDenied = pt::kEAccessDenied;
constexpr int32_t kESharingViolation = static_cast<int32_t>(0x80070020u);
constexpr size_t kPiece = common::kPipeReplyTextSize - 1;

std::string ErrnoText(int error) { return common::ErrorText(pt::Win32FromErrno(error)); }

// WriteMessage - status and up to 1,019 bytes of text as one reply unit.
bool WriteMessage(common::PipeConnection& pipe, common::PipeEvents& events, int32_t status, const char* data,
                  size_t size) {
  std::array<char, common::kPipeMessageSize> message{};
  std::memcpy(message.data(), &status, sizeof status);
  std::memcpy(message.data() + 4, data, std::min(size, kPiece));
  return common::WritePipeOverlapped(pipe, events, message.data(), message.size()) == 1;
}

// FolderPrefix - the log folder as the list shows it, without a trailing separator.
std::string FolderPrefix(const ServiceContext& context) {
  std::string folder = context.log_folder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// LogFileName - the name an "LX" path gives: a bare name, or one whose folder part is the log
// folder ("\" or "/" as separator); empty when the path names anything else.
std::string LogFileName(const ServiceContext& context, const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  if (cut != std::string::npos) {
    std::string folder = path.substr(0, cut);
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    if (folder != FolderPrefix(context)) return {};
  }
  return IsEngineLogName(name) ? name : std::string();
}

// IsTodaysLog - the engine's log of the current day (local date), which it is writing.
bool IsTodaysLog(const std::string& name) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char today[32];
  std::snprintf(today, sizeof today, "ds%02d%02d%02d.log", local.tm_year % 100, local.tm_mon + 1, local.tm_mday);
  return strcasecmp(name.c_str(), today) == 0;
}

// OpenFolder - the log folder's descriptor (-1 with errno).
int OpenFolder(const ServiceContext& context) {
  return open(context.log_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void ListLogs(ServiceContext& context, common::PipeConnection& pipe, common::PipeEvents& events, char* reply) {
  platform::pipe::UniqueFd folder(OpenFolder(context));
  DIR* dir = folder.Valid() ? fdopendir(dup(folder.Get())) : nullptr;
  if (dir == nullptr) {
    if (errno == ENOENT) SetReplyText(context, reply, -1, "No log files");
    else SetReply(context, reply, kEHandle, "Invalid File Handle. %s", ErrnoText(errno).c_str());
    return;
  }
  std::vector<std::pair<std::string, int32_t>> files;
  while (dirent* entry = readdir(dir)) {
    if (!IsEngineLogName(entry->d_name)) continue;
    struct stat info {};
    if (fstatat(folder.Get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    if (info.st_size == 0) continue;
    files.emplace_back(entry->d_name, static_cast<int32_t>(std::min<off_t>(info.st_size, INT32_MAX)));
  }
  closedir(dir);
  if (files.empty()) {
    SetReplyText(context, reply, -1, "No log files");
    return;
  }
  std::sort(files.begin(), files.end());
  const std::string prefix = FolderPrefix(context);
  for (const auto& [name, size] : files) {
    std::string text = prefix + "\\" + name;
    if (!WriteMessage(pipe, events, size, text.data(), text.size())) break;
  }
  SetReplyText(context, reply, -1, "No more log files");
}

void DeleteLog(ServiceContext& context, const char* request, char* reply) {
  std::string path = RequestField(request, 2, common::kPipeMessageSize - 2);
  std::string name = LogFileName(context, path);
  if (name.empty()) {
    SetReply(context, reply, kEAccessDenied, "Failed to delete the log file '%s'. %s", EscapeForLog(path).c_str(),
             common::ErrorText(5).c_str());
    return;
  }
  if (IsTodaysLog(name)) {
    // The engine appends to it: an unlinked file would take today's lines with it.
    SetReply(context, reply, kESharingViolation, "Failed to delete the log file '%s'. %s",
             EscapeForLog(path).c_str(), common::ErrorText(32).c_str());
    return;
  }
  platform::pipe::UniqueFd folder(OpenFolder(context));
  struct stat info {};
  int error = 0;
  if (!folder.Valid() || fstatat(folder.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) error = errno;
  else if (!S_ISREG(info.st_mode)) error = EACCES;
  else if (unlinkat(folder.Get(), name.c_str(), 0) != 0) error = errno;
  if (error != 0) {
    SetReply(context, reply, kEFail, "Failed to delete the log file '%s'. %s", EscapeForLog(path).c_str(),
             ErrnoText(error).c_str());
    return;
  }
  SetReply(context, reply, 0, "Successfully deleted the log file '%s'.", EscapeForLog(path).c_str());
}

void ReadLog(ServiceContext& context, common::PipeConnection& pipe, common::PipeEvents& events, const char* request,
             char* reply) {
  std::string name = RequestField(request, 1, common::kPipeMessageSize - 1);
  if (!IsEngineLogName(name)) {
    SetReply(context, reply, kEHandle, "Failed to load the log file. %s", common::ErrorText(5).c_str());
    return;
  }
  platform::pipe::UniqueFd folder(OpenFolder(context));
  platform::pipe::UniqueFd file(
      folder.Valid() ? openat(folder.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1);
  struct stat info {};
  if (!file.Valid() || fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    int error = file.Valid() ? EACCES : errno;
    SetReply(context, reply, kEHandle, "Failed to load the log file. %s", ErrnoText(error).c_str());
    return;
  }
  std::array<char, kPiece> piece{};
  for (;;) {
    ssize_t n = read(file.Get(), piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    size_t count = n > 0 ? static_cast<size_t>(n) : 0;
    if (!WriteMessage(pipe, events, static_cast<int32_t>(count), piece.data(), count) || count == 0) break;
  }
  SetReplyText(context, reply, 0, "");
}

}  // namespace

void HandleLogFileRequest(ServiceContext& context, common::PipeConnection& pipe, common::PipeEvents& events,
                          const char* request, char* reply) {
  if (request[1] == '\0') ListLogs(context, pipe, events, reply);
  else if ((request[1] == 'X' || request[1] == 'x') && (request[0] == 'L' || request[0] == 'l')) DeleteLog(context, request, reply);
  else ReadLog(context, pipe, events, request, reply);
}

}  // namespace drelm::service
