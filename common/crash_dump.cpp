// crash_dump.cpp - the crash module's settings, its report lines and the crash files.
//
// The settings are fixed-size buffers (process-wide, documented in the header): a handler may
// read them at any moment, so they are never reallocated. Everything a handler touches is
// built with SafeText on the stack or in the static buffers below, which only the one thread
// that won the crash gate (crash_handler.cpp) uses.
#include "common/crash_dump.h"

#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "common/daily_log.h"
#include "common/function_code.h"
#include "common/registry_export.h"
#include "platform/crash/crash_files.h"
#include "platform/crash/helper_spawn.h"
#include "platform/crash/module_map.h"
#include "platform/crash/safe_clock.h"
#include "platform/crash/signal_safe_text.h"
#include "platform/service/process.h"
#include "platform/text/utf.h"

namespace drelm::common {
namespace pc = platform::crash;
namespace {

constexpr const char* kHelperName = "drelm-crash-helper";
constexpr int kHelperTimeoutSeconds = 120;
constexpr int kGdbTimeoutMs = 100 * 1000;
constexpr size_t kThreadDumpEntries = 8192;

// The settings and their effective forms (PrepareCrashSettings).
char g_registry_key[kCrashSettingChars] = "Software\\Hollinar\\Drelm Disclaimer";
char g_application_name[kCrashSettingChars] = "Drelm Disclaimer";
char g_dump_folder[PATH_MAX] = "";
char g_helper_program[PATH_MAX] = "";
char g_effective_folder[PATH_MAX] = "";
char g_effective_helper[PATH_MAX] = "";
std::atomic<bool> g_prepared{false};

// The thread-dump buffer (too big for an alternate stack), claimed by one writer at a time; a
// second writer (a crash while the monitor writes a dump) makes do with a stack buffer.
FunctionCodeEntry g_entries[kThreadDumpEntries];
std::atomic_flag g_entries_busy = ATOMIC_FLAG_INIT;
constexpr size_t kFallbackEntries = 512;

// Buffers of the one thread writing crash files after a crash (the gate's winner).
char g_core_path[PATH_MAX];
char g_registry_path[PATH_MAX];
char g_thread_path[PATH_MAX];

// SetSetting - copies text into a setting when it fits; null leaves the setting.
bool SetSetting(char* setting, size_t size, const char* text) noexcept {
  if (text == nullptr) return true;
  if (pc::SafeLength(text) >= size) return false;
  pc::SafeCopy(setting, size, text);
  return true;
}

// InstallRoot - $DRELM_ROOT without a trailing slash ("" for the real root).
std::string InstallRoot() {
  const char* root = std::getenv("DRELM_ROOT");
  std::string r = root != nullptr ? root : "";
  while (!r.empty() && r.back() == '/') r.pop_back();
  return r;
}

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
bool FileHasData(const char* path) {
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
  char* argv[10];
  int n = 0;
  argv[n++] = g_effective_helper;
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
    argv[n++] = g_registry_key;
  }
  argv[n] = nullptr;
  const int status = pc::RunCrashHelper(g_effective_helper, argv, LogOutputDescriptor(), kHelperTimeoutSeconds);
  const bool ran = status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) != 127;
  if (ran) return;
  if (status == pc::kHelperTimedOut) LogQuoted("The crash helper '", g_effective_helper, "' did not finish in time");
  else LogQuoted("Failed to start the crash helper '", g_effective_helper, "'");
  struct stat st {};
  if (core_path != nullptr && ::stat(core_path, &st) == 0 && st.st_size == 0) ::unlink(core_path);
  if (registry_path != nullptr && ::stat(registry_path, &st) == 0 && st.st_size == 0) ::unlink(registry_path);
}

// FaultAddress - the data address of a memory fault, and whether it was a write.
bool FaultAddress(const CrashContext* c, uintptr_t* address, const char** access) noexcept {
  if (c == nullptr || c->info == nullptr || (c->signal != SIGSEGV && c->signal != SIGBUS)) return false;
  *address = reinterpret_cast<uintptr_t>(c->info->si_addr);
  *access = "reading";
#if defined(__x86_64__)
  if (c->ucontext != nullptr) {
    const auto* uc = static_cast<const ucontext_t*>(c->ucontext);
    if ((uc->uc_mcontext.gregs[REG_ERR] & 2) != 0) *access = "writing";
  }
#endif
  return true;
}

// CodeAddress - the instruction address of the fault.
bool CodeAddress(const CrashContext* c, uintptr_t* address) noexcept {
  if (c == nullptr || c->ucontext == nullptr) return false;
#if defined(__x86_64__)
  *address = static_cast<uintptr_t>(static_cast<const ucontext_t*>(c->ucontext)->uc_mcontext.gregs[REG_RIP]);
  return true;
#elif defined(__aarch64__)
  *address = static_cast<uintptr_t>(static_cast<const ucontext_t*>(c->ucontext)->uc_mcontext.pc);
  return true;
#else
  return false;
#endif
}

}  // namespace

bool SetCrashRegistryKey(const char* key) noexcept { return SetSetting(g_registry_key, sizeof g_registry_key, key); }
bool SetCrashApplicationName(const char* name) noexcept {
  return SetSetting(g_application_name, sizeof g_application_name, name);
}
bool SetCrashDumpFolder(const char* folder) noexcept {
  const bool ok = SetSetting(g_dump_folder, sizeof g_dump_folder, folder);
  if (ok) PrepareCrashSettings();
  return ok;
}
const char* GetCrashRegistryKey() noexcept { return g_registry_key; }
const char* GetCrashApplicationName() noexcept { return g_application_name; }
const char* GetCrashDumpFolder() noexcept { return g_dump_folder; }

bool SetCrashHelperProgram(const char* path) noexcept {
  const bool ok = SetSetting(g_helper_program, sizeof g_helper_program, path);
  if (ok) PrepareCrashSettings();
  return ok;
}
const char* GetCrashHelperProgram() noexcept { return g_effective_helper; }

void EnsureCrashSettings() noexcept {
  if (!g_prepared.load()) PrepareCrashSettings();
}

void PrepareCrashSettings() noexcept {
  g_prepared.store(true);
  pc::RefreshLocalTimeOffset();
  try {
    const std::string root = InstallRoot();
    const std::string folder = g_dump_folder[0] != '\0' ? std::string(g_dump_folder) : root + "/var/log/drelm";
    pc::SafeCopy(g_effective_folder, sizeof g_effective_folder, folder.c_str());
    const std::string helper =
        g_helper_program[0] != '\0' ? std::string(g_helper_program) : root + "/usr/lib/drelm/" + kHelperName;
    pc::SafeCopy(g_effective_helper, sizeof g_effective_helper, helper.c_str());
  } catch (...) {
    // out of memory at start: the previous effective settings stay
  }
}

const char* CrashFolder() noexcept { return g_effective_folder; }

void CrashLogLine(const char* text) noexcept {
  const pc::SafeDate d = pc::SafeLocalDate(std::time(nullptr));
  char line[PATH_MAX + 256];
  pc::SafeText t(line, sizeof line - 1);
  t.AppendDecimal(static_cast<uint64_t>(d.year), 4).AppendChar('-').AppendDecimal(static_cast<uint64_t>(d.month), 2);
  t.AppendChar('-').AppendDecimal(static_cast<uint64_t>(d.day), 2).AppendChar(' ');
  t.AppendDecimal(static_cast<uint64_t>(d.hour), 2).AppendChar(':').AppendDecimal(static_cast<uint64_t>(d.minute), 2);
  t.AppendChar(':').AppendDecimal(static_cast<uint64_t>(d.second), 2).Append(": ").Append(text);
  char* end = line + t.Length();
  *end++ = '\n';
  pc::SafeWriteAll(LogOutputDescriptor(), line, static_cast<size_t>(end - line));
}

void ReportFatalSignal(const CrashContext* context, uint32_t code, const char* name) noexcept {
  char line[PATH_MAX + 64];
  pc::SafeText t(line, sizeof line);
  t.Append("** ").Append(name).Append(" code: ").AppendHex(code, 8);
  CrashLogLine(line);

  const pc::SafeDate d = pc::SafeLocalDate(std::time(nullptr));
  t.Clear();
  t.Append("The exception happened on ").Append(pc::kWeekdayNames[d.weekday]).AppendChar(' ');
  t.Append(pc::kMonthNames[d.month - 1]).AppendChar(' ').AppendDecimal(static_cast<uint64_t>(d.day), 2);
  t.AppendChar('/').AppendDecimal(static_cast<uint64_t>(d.year), 4).Append(" at ");
  t.AppendDecimal(static_cast<uint64_t>(d.hour), 2).AppendChar(':').AppendDecimal(static_cast<uint64_t>(d.minute), 2);
  t.AppendChar('.');
  CrashLogLine(line);

  const uint32_t thread = context != nullptr && context->thread != 0 ? context->thread : CurrentThreadId();
  t.Clear();
  t.Append("Exception process ID:").AppendHex(static_cast<uint64_t>(::getpid()), 4);
  t.Append(" thread ID:").AppendHex(thread, 4);
  CrashLogLine(line);

  const uint16_t own_code = GetLastFunctionCode(thread);
  if (own_code != 0) {
    t.Clear();
    t.Append("EFC: ").AppendHex(thread, 4).AppendChar(':').AppendHex(own_code, 4);
    CrashLogLine(line);
  }
  const uint32_t last_thread = GetLastListThreadId();
  if (last_thread != 0) {
    t.Clear();
    t.Append("LFC: ").AppendHex(last_thread, 4).AppendChar(':').AppendHex(GetLastFunctionCode(last_thread), 4);
    CrashLogLine(line);
  }
  uintptr_t fault = 0;
  const char* access = nullptr;
  if (FaultAddress(context, &fault, &access)) {
    t.Clear();
    t.Append("Faulting address: ").AppendHex(fault, 8).Append(" (").Append(access).AppendChar(')');
    CrashLogLine(line);
  }
  uintptr_t address = 0;
  if (CodeAddress(context, &address)) {
    char module[PATH_MAX];
    pc::FindModuleOfAddress(address, module, sizeof module, nullptr);
    t.Clear();
    t.Append("Address: ").AppendHex(address, 8, false).Append(" '").Append(module).AppendChar('\'');
    CrashLogLine(line);
  }
}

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
  if (FaultAddress(context, &fault, &access)) {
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

void WriteCrashFiles(const CrashContext* context) noexcept {
  SaveThreadDumpFile(g_effective_folder, g_thread_path, sizeof g_thread_path, context);
  const bool core = ReserveCrashFile(g_effective_folder, 'e', nullptr, ".dmp",
                                     "Failed to generate a unique file name for mini dump",
                                     "Failed to create the dump file ", g_core_path, sizeof g_core_path);
  const bool registry = g_registry_key[0] != '\0' &&
                        ReserveCrashFile(g_effective_folder, 'r', nullptr, ".txt",
                                         "Failed to generate a unique file name for registry dump",
                                         "Failed to create the registry dump file ", g_registry_path,
                                         sizeof g_registry_path);
  if (core || registry) RunHelper(core ? g_core_path : nullptr, registry ? g_registry_path : nullptr);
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
