// scrivane.cpp - the disclaimer editor program.
//
// The console starts it with "/d<n>" (and "/p" for a plain-text disclaimer) and watches the
// process: it lives exactly as long as the editing session. It serves its page on loopback
// and opens it in a Chromium app window, or prints the page's address with --browser=none.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/crash/crash_handler.h"
#include "common/log/daily_log.h"
#include "editor/web/editor_session.h"

namespace {

using namespace drelm;

constexpr char kUsage[] =
    "usage: scrivane [--browser=none|--browser=PROGRAM] [/d<number> [/p] | file]\n"
    "\n"
    "Edits one disclaimer of the console's working copy (/d<number>: the HTML disclaimer of that\n"
    "number, with /p the plain-text one) or one HTML or text file, in a page served on this\n"
    "computer's loopback address. The page opens in a Chromium app window (/usr/bin/chromium, or\n"
    "PROGRAM); with --browser=none the address is printed instead (it works once), or, when the\n"
    "editor cannot start, the reason.\n"
    "\n"
    "Exit status: 0 a save went into the working copy, 1 nothing was saved there, 2 the working\n"
    "copy is missing or the command line is wrong, 3 the disclaimer or file cannot be read,\n"
    "4 the page cannot be served or the window cannot be opened.\n";

// LogFolder - $DRELM_ROOT/var/log/drelm.
std::string LogFolder() {
  const char* root = std::getenv("DRELM_ROOT");
  std::string folder = (root && *root) ? root : "";
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  return folder + "/var/log/drelm";
}

// AddEditorArguments - one argument, split where a caller passed the console's whole
// parameter text ("/d3 /p") as one.
void AddEditorArguments(std::string_view arg, std::vector<std::string>* args) {
  const bool joined = arg.size() > 3 && (arg[0] == '/' || arg[0] == '-') && (arg[1] == 'd' || arg[1] == 'D') &&
                      (arg.ends_with(" /p") || arg.ends_with(" /P") || arg.ends_with(" -p") || arg.ends_with(" -P"));
  if (!joined) {
    args->emplace_back(arg);
    return;
  }
  std::string_view first = arg.substr(0, arg.size() - 3);
  while (!first.empty() && first.back() == ' ') first.remove_suffix(1);
  args->emplace_back(first);
  args->emplace_back(arg.substr(arg.size() - 2));
}

}  // namespace

int main(int argc, char** argv) {
  editor::web::EditorSessionOptions options;
  options.args.emplace_back(argc > 0 ? argv[0] : "scrivane");
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h" || arg == "-?") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg.rfind("--browser=", 0) == 0) {
      options.browser = arg == "--browser=none" ? "" : std::string(arg.substr(10));
      continue;
    }
    if (arg.rfind("--", 0) == 0) {
      std::fprintf(stderr, "scrivane: unknown option %s\n%s", argv[i], kUsage);
      return editor::web::kExitNoSettings;
    }
    AddEditorArguments(arg, &options.args);
  }

  editor::web::EditorSession::BlockStopSignals();
  static common::ProcessHandlerRecord crash_record;
  (void)common::InstallProcessExceptionHandlers(common::kHandleUnhandledFaults | common::kHandleSigabrt,
                                                &crash_record);
  // Without a writable log folder the log lines go to standard error.
  (void)common::OpenDailyLogFile(3, LogFolder(), "scrivane", "", 1, 1, 0);

  const uint16_t version[4] = {SCRIVANE_FILE_VERSION};
  options.version = {version[0], version[1], version[2], version[3]};
  int status = 0;
  {
    editor::web::EditorSession session(std::move(options));
    status = session.Run();
  }
  common::CloseLogFile();
  return status;
}
