// process_log.cpp - OpenProcessLog, CloseProcessLog and the line writer.
#include "setup/log/process_log.h"

#include <fcntl.h>
#include <unistd.h>

namespace drelm::setup::log {

// Opens, writes and closes the process log on top of the shared daily log in common, which holds
// the output and level. A fixed name leads to one appended file at a fixed level, an empty one to
// the dated file at the caller's level; both paths then write the same header.
std::string FixedLogPath(std::string_view folder, std::string_view fixedName) {
  // Strips every leading separator: folder "/x" with "\\a.log" gives "/x/a.log". An empty folder
  // gives just "a.log", relative to the working directory.
  while (!fixedName.empty() && (fixedName.front() == '\\' || fixedName.front() == '/'))
    fixedName.remove_prefix(1);
  std::string path(folder);
  if (!path.empty() && path.back() != '/') path += '/';
  path.append(fixedName);
  return path;
}

int OpenProcessLog(int level, std::string_view folder, std::string_view prefix,
                   std::string_view title, std::string_view version, std::string_view fixedName) {
  if (!fixedName.empty()) {
    const std::string path = FixedLogPath(folder, fixedName);
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    // Letter mode 2 marks errors and warnings; the caller's level does not apply here.
    if (fd >= 0) common::SetLogOutput(kFixedLogLevel, fd, "", 0, 2, 0);
    else common::SetLogLevel(kFixedLogLevel);
  } else {
    common::OpenDailyLogFile(level, folder, prefix, "", 0, 0, 0);
  }
  // Copied because a string_view need not end in a null character, which %s relies on.
  const std::string titleText(title), versionText(version);
  return common::LogPrintf(0, "\n# %s %s", titleText.c_str(), versionText.c_str());
}

int CloseProcessLog() noexcept {
  common::CloseLogFile();
  return 0;
}

int LogLineV(int level, const char* format, va_list ap) {
  if (format == nullptr) return 0;
  return common::LogV(level, format, ap);
}

}  // namespace drelm::setup::log
