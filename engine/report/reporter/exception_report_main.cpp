// exception_report_main.cpp - drelm-exception-report, the normal-context half of the engine's
// unhandled-exception report.
//
//   drelm-exception-report --pid PID --code CODE --folder DIR [--thread-dump FILE]
//
// The engine's crash filter starts this program from its signal handler through the crash
// module's helper start and waits for it; the crashed process stays stopped meanwhile, so gdb
// can take its core. Log lines go to the descriptor it got as standard error (the crashed
// process's log). Exit status 0, or 2 for a bad command line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/log/daily_log.h"
#include "engine/report/exception_report.h"
#include "engine/report/mail_queue.h"
#include "engine/smtp/smtp_mail_transport.h"

int main(int argc, char** argv) {
  using namespace drelm;
  const char* pid = nullptr;
  const char* code = nullptr;
  const char* folder = nullptr;
  const char* threadDump = "";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--pid") == 0) pid = argv[i + 1];
    else if (std::strcmp(argv[i], "--code") == 0) code = argv[i + 1];
    else if (std::strcmp(argv[i], "--folder") == 0) folder = argv[i + 1];
    else if (std::strcmp(argv[i], "--thread-dump") == 0) threadDump = argv[i + 1];
    else return 2;
  }
  if (pid == nullptr || code == nullptr || folder == nullptr) return 2;
  char* end = nullptr;
  const long process = std::strtol(pid, &end, 10);
  if (end == pid || *end != '\0' || process <= 0) return 2;
  const unsigned long number = std::strtoul(code, &end, 10);
  if (end == code || *end != '\0') return 2;

  ::umask(077);
  // The log keeps the crashed process's descriptor; gdb's chatter does not belong in it.
  const int logFd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  const int nullFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (logFd >= 0 && nullFd >= 0) ::dup2(nullFd, STDERR_FILENO);
  common::SetLogOutput(3, logFd >= 0 ? logFd : STDERR_FILENO, {}, 0, 0, 0);
  // The exception mail goes out through the configured transport before the program ends.
  const auto mailQueue = engine::smtp::MakeConfiguredMailQueue();
  if (mailQueue) engine::report::SetEngineMailSubmitter(mailQueue);
  engine::report::RunUnhandledExceptionReport(static_cast<pid_t>(process),
                                              static_cast<uint32_t>(number), folder, threadDump);
  if (mailQueue) mailQueue->Stop(std::chrono::seconds(10));
  return 0;
}
