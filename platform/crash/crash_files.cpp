// crash_files.cpp - exclusive creation of "<prefix><nn>_<date>" crash files.
#include "platform/crash/crash_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/crash/signal_safe_text.h"

namespace drelm::platform::crash {

bool CrashFileName(char* out, size_t size, const char* folder, char prefix, int counter,
                   const SafeDate& date, const uint16_t* version, const char* extension) noexcept {
  SafeText name(out, size);
  name.Append(folder);
  const size_t folder_length = SafeLength(folder);
  if (folder_length > 0 && folder[folder_length - 1] != '/') name.AppendChar('/');
  name.AppendChar(prefix).AppendDecimal(static_cast<uint64_t>(counter), 2).AppendChar('_');
  name.AppendDecimal(static_cast<uint64_t>(date.year % 100), 2)
      .AppendDecimal(static_cast<uint64_t>(date.month), 2)
      .AppendDecimal(static_cast<uint64_t>(date.day), 2)
      .AppendDecimal(static_cast<uint64_t>(date.hour), 2)
      .AppendDecimal(static_cast<uint64_t>(date.minute), 2);
  if (version != nullptr) {
    name.AppendChar('_');
    for (int i = 0; i < 4; ++i) name.AppendDecimal(version[i]);
  }
  name.Append(extension);
  return !name.Truncated();
}

CrashFileResult CreateCrashFile(char* out, size_t size, const char* folder, char prefix,
                                const SafeDate& date, const uint16_t* version, const char* extension,
                                int* fd, int* error) noexcept {
  *fd = -1;
  *error = 0;
  for (int counter = 0; counter < kCrashFilesPerMinute; ++counter) {
    if (!CrashFileName(out, size, folder, prefix, counter, date, version, extension)) {
      *error = ENAMETOOLONG;
      return CrashFileResult::kFailed;
    }
    const int f = ::open(out, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (f >= 0) {
      ::fchmod(f, 0600);  // a umask may have taken the owner's write bit
      *fd = f;
      return CrashFileResult::kCreated;
    }
    if (errno != EEXIST) {
      *error = errno;
      return CrashFileResult::kFailed;
    }
  }
  return CrashFileResult::kAllNamesTaken;
}

}  // namespace drelm::platform::crash
