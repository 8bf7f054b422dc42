// brenfold - the management console: serves its page on loopback and prints the address to
// open, or runs one command without a page (automation.h).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "common/crash/crash_handler.h"
#include "console/program/automation.h"
#include "console/web/console_app.h"
#include "platform/registry/registry.h"
#include "platform/sync/file_lock.h"

namespace {

constexpr char kUsage[] =
    "usage: brenfold [--listen ADDRESS:PORT] [--answer-wait SECONDS]\n"
    "       brenfold --update | --revert | --status | --export FILE | --import FILE\n"
    "\n"
    "Without a command, serves the Drelm Disclaimer console on a loopback address (a free port\n"
    "of 127.0.0.1 unless --listen names one) and prints the address to open in a browser; the\n"
    "address works once. Ctrl+C stops the console and leaves the working copy as it is; the\n"
    "page's Close offers unsent changes first. A box that no page answers within --answer-wait\n"
    "seconds (60) gets its negative answer.\n"
    "\n"
    "  --update       send the working copy to the cluster nodes and the administered computer\n"
    "  --revert       replace the working copy with the administered computer's configuration\n"
    "  --export FILE  save the working copy as a settings file\n"
    "  --import FILE  make a settings file the working copy (this machine's own entries stay)\n"
    "  --status       print the engine's state on the administered computer\n"
    "\n"
    "Only one console runs on a machine's configuration at a time.\n";

// Returns the exit status, so main can return the call directly. Null means that help was asked
// for: standard output and 0. A problem is printed with the usage on standard error and gives 2,
// which stays distinct from the 1 of a command that failed.
int Usage(const char* problem) {
  if (problem) std::fprintf(stderr, "brenfold: %s\n", problem);
  std::fputs(kUsage, problem ? stderr : stdout);
  return problem ? 2 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  using drelm::console::AutomationCommand;
  drelm::console::web::ConsoleAppOptions options;
  std::optional<AutomationCommand> command;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument and advances i, so the loop does not read it again as an option:
    // with "--export a.cfg" at 1 and 2, the loop continues at 3. When there is none, the usage has
    // already been printed and null comes back, so callers only return 2.
    auto value = [&](const char* what) -> const char* { return i + 1 < argc ? argv[++i] : (Usage(what), nullptr); };
    // Refuses a second command even when it repeats the first.
    auto set_command = [&](AutomationCommand c) {
      if (command) return false;
      command = c;
      return true;
    };
    // Help ends the program at once, before later arguments are checked and before the lock is
    // taken, so it works while another console is running.
    if (arg == "-h" || arg == "--help" || arg == "-?") return Usage(nullptr);
    if (arg == "--listen") {
      const char* listen = value("--listen needs ADDRESS:PORT");
      if (!listen) return 2;
      std::string text = listen;
      // The last colon separates the port, because an IPv6 address contains colons itself.
      const size_t colon = text.rfind(':');
      if (colon == std::string::npos) return Usage("--listen needs ADDRESS:PORT");
      options.address = text.substr(0, colon);
      // The brackets around an IPv6 address are removed: "[::1]:8080" is first split into "[::1]"
      // and "8080", and then the address becomes "::1".
      if (options.address.size() > 2 && options.address.front() == '[') options.address = options.address.substr(1, options.address.size() - 2);
      options.port = std::atoi(text.c_str() + colon + 1);
      // 0 is allowed and asks for a free port, as the default does.
      if (options.port < 0 || options.port > 65535) return Usage("the port must be 0 to 65535");
    } else if (arg == "--answer-wait") {
      const char* seconds = value("--answer-wait needs SECONDS");
      if (!seconds) return 2;
      // Fractions are kept down to the millisecond: "2.5" gives 2500 ms.
      options.answer_wait = std::chrono::milliseconds(static_cast<long long>(std::atof(seconds) * 1000));
    } else if (arg == "--update" || arg == "--revert" || arg == "--status") {
      if (!set_command(arg == "--update" ? AutomationCommand::kUpdate
                       : arg == "--revert" ? AutomationCommand::kRevert
                                           : AutomationCommand::kStatus)) {
        return Usage("give one command");
      }
    } else if (arg == "--export" || arg == "--import") {
      const char* path = value("--export and --import need FILE");
      if (!path) return 2;
      file = path;
      if (!set_command(arg == "--export" ? AutomationCommand::kExport : AutomationCommand::kImport)) {
        return Usage("give one command");
      }
    } else {
      return Usage(("unknown option " + arg).c_str());
    }
  }

  // A fault leaves its report in the log folder, as the service's and the editor's do.
  static drelm::common::ProcessHandlerRecord crash_record;
  (void)drelm::common::InstallProcessExceptionHandlers(
      drelm::common::kHandleUnhandledFaults | drelm::common::kHandleSigabrt, &crash_record);

  // One console per machine configuration: two would send or delete each other's work.
  const std::string lock_path =
      drelm::platform::registry::RegStorePath(drelm::platform::registry::RegStore::kMachine).string() + ".console.lock";
  // TryExclusive fills holder with one of two things: the process that has the lock when held is
  // true, or the reason the lock file could not be opened when held is false. The two branches
  // below depend on that difference.
  std::string holder;
  bool held = false;
  // The lock has to stay a local of main, so that it is kept for the whole run of a command or of
  // the page.
  std::optional<drelm::platform::sync::FileLock> lock =
      drelm::platform::sync::FileLock::TryExclusive(lock_path, &held, &holder);
  if (!lock && !held) {
    std::fprintf(stderr, "brenfold: cannot open the console's lock %s: %s\n", lock_path.c_str(), holder.c_str());
    return 1;
  }
  if (!lock) {
    std::fprintf(stderr,
                 "brenfold: another console (process %s) is already managing this computer's configuration; "
                 "close it first (lock %s)\n",
                 holder.empty() ? "unknown" : holder.c_str(), lock_path.c_str());
    return 1;
  }

  // Commands run under the same lock as the page, so a script cannot change the working copy while
  // a console is open. Of the parsed options only the helpers apply here.
  if (command) return drelm::console::RunAutomation(*command, file, options.helpers);

  // Has to come before the app exists, because new threads inherit the signal mask of the thread
  // that creates them.
  drelm::console::web::ConsoleApp::BlockStopSignals();
  drelm::console::web::ConsoleApp app(options);
  std::string error;
  if (!app.Start(&error)) {
    std::fprintf(stderr, "brenfold: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "brenfold: open this address in a browser (it works once; Ctrl+C stops the console):\n");
  // Only the address goes to standard output, so a script can capture it without the explanation
  // above.
  std::printf("%s\n", app.Url().c_str());
  // Standard output is fully buffered when it is a pipe, and the next call blocks until the
  // console ends. Without the flush, a reader would not see the address in time.
  std::fflush(stdout);
  app.ServeUntilStopped();
  return 0;
}
