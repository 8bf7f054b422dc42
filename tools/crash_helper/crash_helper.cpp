// crash_helper.cpp - drelm-crash-helper, the heavy half of a crash report.
//
//   drelm-crash-helper --pid PID [--core FILE] [--registry FILE --key KEY]
//
// A crashing process starts this program from its signal handler (crash_dump.h) with the crash
// files already created (mode 0600) and waits for it. It writes the core of PID into the core
// file with gdb, then the registry-editor text of HKEY_LOCAL_MACHINE\KEY into the registry
// file. Its log lines go to the descriptor it got as standard error, which the crashing
// process points at its own log.
// Exit status 0 when every file was written, 1 when one was not (that file is removed), 2 for
// a bad command line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/crash/crash_dump.h"
#include "common/log/daily_log.h"

namespace {

constexpr char kUsage[] =
    "usage: drelm-crash-helper --pid PID [--core FILE] [--registry FILE --key KEY]\n"
    "Started by a crashing program of the product: writes the core of PID into FILE with gdb and\n"
    "the registry-editor text of HKEY_LOCAL_MACHINE\\KEY into the registry file.\n"
    "Exit status 0 when every file was written, 1 when one was not, 2 for a bad command line.\n";

int BadCommandLine() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace drelm::common;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const char* pid = nullptr;
  const char* core = nullptr;
  const char* registry = nullptr;
  const char* key = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--pid") == 0) pid = argv[i + 1];
    else if (std::strcmp(argv[i], "--core") == 0) core = argv[i + 1];
    else if (std::strcmp(argv[i], "--registry") == 0) registry = argv[i + 1];
    else if (std::strcmp(argv[i], "--key") == 0) key = argv[i + 1];
    else return BadCommandLine();
  }
  if (pid == nullptr || (registry != nullptr && key == nullptr)) return BadCommandLine();
  char* end = nullptr;
  const long process = std::strtol(pid, &end, 10);
  if (end == pid || *end != '\0' || process <= 0) return BadCommandLine();

  ::umask(077);
  // The log keeps the crashing process's descriptor; gdb's chatter on standard error does not
  // belong in it.
  const int log_fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (log_fd >= 0 && null_fd >= 0) ::dup2(null_fd, STDERR_FILENO);
  SetLogOutput(3, log_fd >= 0 ? log_fd : STDERR_FILENO, {}, 0, 0, 0);
  bool ok = true;
  if (core != nullptr) ok = WriteCoreFile(static_cast<pid_t>(process), core) && ok;
  if (registry != nullptr) ok = WriteRegistryDump(registry, key) && ok;
  return ok ? 0 : 1;
}
