// crash_dump.cpp - the crash files: thread dump, core dump and registry dump.
//
// Everything a handler touches is built with SafeText on the stack or in the static buffers
// below, which only the one thread that won the crash gate (crash_handler.cpp) uses.
#include "common/crash/crash_dump.h"

#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "common/crash/crash_settings.h"
#include "common/log/daily_log.h"
#include "common/messages/function_code.h"
#include "common/registry/registry_export.h"
#include "platform/crash/crash_files.h"
#include "platform/crash/helper_spawn.h"
#include "platform/crash/safe_clock.h"
#include "platform/crash/signal_safe_text.h"
#include "platform/service/process.h"
#include "platform/text/utf.h"

namespace drelm::common {
namespace pc = platform::crash;
namespace {

constexpr int kHelperTimeoutSeconds = 120;
constexpr int kGdbTimeoutMs = 100 * 1000;
constexpr size_t kThreadDumpEntries = 8192;

// The thread-dump buffer (too big for an alternate stack), claimed by one writer at a time; a
// second writer (a crash while the monitor writes a dump) makes do with a stack buffer.
FunctionCodeEntry g_entries[kThreadDumpEntries];
std::atomic_flag g_entries_busy = ATOMIC_FLAG_INIT;
constexpr size_t kFallbackEntries = 512;

// Buffers of the one thread writing crash files after a crash (the gate's winner).
char g_core_path[PATH_MAX];
char g_registry_path[PATH_MAX];
char g_thread_path[PATH_MAX];

// LogQuoted - "<before>'<path>'<after>" as one crash log line.
void LogQuoted(const char* before, const char* path, const char* after) noexcept {
  char line[PATH_MAX + 128];
  pc::SafeText t(line, sizeof line);
  t.Append(before).AppendChar('\'').Append(path).AppendChar('\'').Append(after);
  CrashLogLine(line);
}

// LogQuotedCode - "<before>'<path>' (<code in hex>)".
void LogQuotedCode(const char* before, const char* path, uint64_t code) noexcept {
  char tail[32];
  pc::SafeText t(tail, sizeof tail);
  t.Append(" (").AppendHex(code, 0).AppendChar(')');
  LogQuoted(before, path, tail);
}

// ReserveCrashFile - creates the named crash file in folder; logs the failure ("what" names
// the file kind in the texts). The descriptor is closed; false when there is no file.
bool ReserveCrashFile(const char* folder, char prefix, const uint16_t* version, const char* extension,
                      const char* unique_failure, const char* create_failure, char* out, size_t size) noexcept {
  const pc::SafeDate date = pc::SafeLocalDate(std::time(nullptr));
  int fd = -1;
  int error = 0;
  switch (pc::CreateCrashFile(out, size, folder, prefix, date, version, extension, &fd, &error)) {
    case pc::CrashFileResult::kCreated:
      ::close(fd);
      return true;
    case pc::CrashFileResult::kAllNamesTaken:
      CrashLogLine(unique_failure);
      return false;
    case pc::CrashFileResult::kFailed:
      LogQuotedCode(create_failure, out, static_cast<uint64_t>(error));
      return false;
  }
  return false;
}

// FileHasData - whether path exists and is not empty.
bool FileHasData(const char* path) noexcept {
  struct stat st {};
  return ::stat(path, &st) == 0 && st.st_size > 0;
}

// FindOnPath - whether program is an executable in a folder of PATH.
bool FindOnPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    const size_t end = std::min(folders.find(':', start), folders.size());
    const std::string candidate = folders.substr(start, end - start) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// RunHelper - starts the helper for process with the files to fill; logs when it could not run.
// The files it did not fill are removed: an empty crash file only hides the next one's name.
void RunHelper(const char* core_path, const char* registry_path) noexcept {
  char pid_text[24];
  pc::SafeText pid(pid_text, sizeof pid_text);
  pid.AppendDecimal(static_cast<uint64_t>(::getpid()));
  char helper[PATH_MAX];
  char key[kCrashSettingChars];
  char* argv[10];
  int n = 0;
  pc::SafeCopy(helper, sizeof helper, GetCrashHelperProgram());
  pc::SafeCopy(key, sizeof key, GetCrashRegistryKey());
  argv[n++] = helper;
  argv[n++] = const_cast<char*>("--pid");
  argv[n++] = pid_text;
  if (core_path != nullptr) {
    argv[n++] = const_cast<char*>("--core");
    argv[n++] = const_cast<char*>(core_path);
  }
  if (registry_path != nullptr) {
    argv[n++] = const_cast<char*>("--registry");
    argv[n++] = const_cast<char*>(registry_path);
    argv[n++] = const_cast<char*>("--key");
    argv[n++] = key;
  }
  argv[n] = nullptr;
  const int status = pc::RunCrashHelper(helper, argv, LogOutputDescriptor(), kHelperTimeoutSeconds);
  const bool ran = status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) != 127;
  if (ran) return;
  if (status == pc::kHelperTimedOut) LogQuoted("The crash helper '", helper, "' did not finish in time");
  else LogQuoted("Failed to start the crash helper '", helper, "'");
  struct stat st {};
  if (core_path != nullptr && ::stat(core_path, &st) == 0 && st.st_size == 0) ::unlink(core_path);
  if (registry_path != nullptr && ::stat(registry_path, &st) == 0 && st.st_size == 0) ::unlink(registry_path);
}

}  // namespace

bool SaveThreadDumpFile(const char* folder, char* name, size_t size, const CrashContext* context) noexcept {
  const pc::SafeDate date = pc::SafeLocalDate(std::time(nullptr));
  int fd = -1;
  int error = 0;
  switch (pc::CreateCrashFile(name, size, folder, 't', date, nullptr, ".txt", &fd, &error)) {
    case pc::CrashFileResult::kCreated:
      break;
    case pc::CrashFileResult::kAllNamesTaken:
      CrashLogLine("Failed to generate a unique file name for thread dump");
      return false;
    case pc::CrashFileResult::kFailed:
      LogQuotedCode("Failed to create the thread dump file ", name, static_cast<uint64_t>(error));
      return false;
  }
  const uint32_t thread = context != nullptr && context->thread != 0 ? context->thread : CurrentThreadId();
  char line[128];
  pc::SafeText t(line, sizeof line);
  t.Append("Exception process ID:").AppendHex(static_cast<uint64_t>(::getpid()), 8);
  t.Append(" thread ID:").AppendHex(thread, 8).Append("\r\n");
  bool ok = pc::SafeWriteAll(fd, t.Data(), t.Length());
  t.Clear();
  t.Append("Exception code: ").AppendHex(static_cast<uint64_t>(context != nullptr ? context->signal : 0), 8).Append("\r\n");
  ok = ok && pc::SafeWriteAll(fd, t.Data(), t.Length());
  uintptr_t fault = 0;
  const char* access = nullptr;
  if (CrashFaultAddress(context, &fault, &access)) {
    t.Clear();
    t.Append("Faulting address: ").AppendHex(fault, 8).Append(" (").Append(access).Append(")\r\n");
    ok = ok && pc::SafeWriteAll(fd, t.Data(), t.Length());
  }
  ok = ok && pc::SafeWriteAll(fd, "Thread data:\r\n", 14);
  FunctionCodeEntry fallback[kFallbackEntries];
  const bool shared = !g_entries_busy.test_and_set(std::memory_order_acquire);
  FunctionCodeEntry* entries = shared ? g_entries : fallback;
  const size_t count = SnapshotFunctionCodes(0, entries, shared ? kThreadDumpEntries : kFallbackEntries);
  for (size_t i = 0; i < count && ok; ++i) {
    t.Clear();
    t.Append("  ").AppendHex(entries[i].thread, 4).AppendChar(':').AppendHex(entries[i].code, 4);
    if (entries[i].thread == thread) t.Append(" (exception)");
    t.Append("\r\n");
    ok = pc::SafeWriteAll(fd, t.Data(), t.Length());
  }
  if (shared) g_entries_busy.clear(std::memory_order_release);
  const int write_error = errno;
  ::close(fd);
  if (!ok) {
    LogQuotedCode("Failed to create the thread dump file ", name, static_cast<uint64_t>(write_error));
    return false;
  }
  LogQuoted("Saved a thread dump file to ", name, "");
  return true;
}

const char* WriteCrashFiles(const CrashContext* context) noexcept {
  SaveThreadDumpFile(CrashFolder(), g_thread_path, sizeof g_thread_path, context);
  const bool core = ReserveCrashFile(CrashFolder(), 'e', nullptr, ".dmp",
                                     "Failed to generate a unique file name for mini dump",
                                     "Failed to create the dump file ", g_core_path, sizeof g_core_path);
  const bool registry = GetCrashRegistryKey()[0] != '\0' &&
                        ReserveCrashFile(CrashFolder(), 'r', nullptr, ".txt",
                                         "Failed to generate a unique file name for registry dump",
                                         "Failed to create the registry dump file ", g_registry_path,
                                         sizeof g_registry_path);
  if (core || registry) RunHelper(core ? g_core_path : nullptr, registry ? g_registry_path : nullptr);
  return core && FileHasData(g_core_path) ? g_core_path : nullptr;
}

void LogCrashSupportRequest(const char* core_path) noexcept {
  if (core_path == nullptr) return;
  char line[PATH_MAX + 2 * kCrashSettingChars];
  pc::SafeText t(line, sizeof line);
  t.Append(GetCrashApplicationName()).Append(" has written the crash dump file '").Append(core_path);
  t.Append("'. Please send it with this log file to the support team of ").Append(GetCrashApplicationName()).AppendChar('.');
  CrashLogLine(line);
}

bool SaveMiniDumpFile(const char* folder, char* name, size_t size, const uint16_t* version) {
  if (!ReserveCrashFile(folder, 'e', version, ".dmp", "Failed to generate a unique file name for mini dump",
                        "Failed to create the dump file ", name, size))
    return false;
  RunHelper(name, nullptr);
  return FileHasData(name);
}

bool SaveRegistryDumpFile(const char* folder, char* name, size_t size, const char* key) {
  if (key == nullptr || key[0] == '\0') return false;
  if (!ReserveCrashFile(folder, 'r', nullptr, ".txt", "Failed to generate a unique file name for registry dump",
                        "Failed to create the registry dump file ", name, size))
    return false;
  return WriteRegistryDump(name, key);
}

bool WriteCoreFile(pid_t process, const char* path) {
  if (!FindOnPath("gdb")) {
    CrashLogLine("GDB not found: no core dump is written");
    ::unlink(path);
    return false;
  }
  // gdb reads no init files and asks no debuginfod server: the dump must not wait on either.
  const std::vector<std::string> argv = {"gdb", "-nx", "-batch", "-iex", "set debuginfod enabled off",
                                         "-p", std::to_string(process), "-ex", std::string("gcore ") + path};
  std::string output;
  const int status = platform::service::RunAndCapture(argv, &output, kGdbTimeoutMs);  // exit code
  if (status != 0 || !FileHasData(path)) {
    LogQuotedCode("Failed to save the dump file to ", path, static_cast<uint64_t>(status));
    ::unlink(path);
    return false;
  }
  ::chmod(path, 0600);
  LogQuoted("Saved a dump file to ", path, "");
  return true;
}

bool WriteRegistryDump(const char* path, const char* key) {
  const std::u16string key16 = platform::text::Utf8ToUtf16(key);
  if (ExportKeyAsRegText(platform::registry::HKEY_LOCAL_MACHINE, key16.c_str(), path) != 1) {
    LogQuoted("Failed to save the registry dump file to ", path, "");
    ::unlink(path);
    return false;
  }
  ::chmod(path, 0600);
  LogQuoted("Saved a registry dump file to ", path, "");
  return true;
}

}  // namespace drelm::common
