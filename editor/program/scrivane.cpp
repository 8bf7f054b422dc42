// scrivane.cpp - the disclaimer editor program.
//
// The console starts it with "/d<n>" (and " /p" for a plain-text disclaimer) and waits for it
// to end. This build has no editing page yet: it runs with "--browser=none", which starts the
// editor as usual (the working copy, the command line, the disclaimer or file), reports what it
// loaded on standard output and ends. Messages the editor would show go to standard error.
//
// Exit status: 0 the document was loaded, 1 the editor could not start (the message says why),
// 2 a usage error.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/crash_handler.h"
#include "common/daily_log.h"
#include "editor/core/editor_app.h"
#include "editor/core/editor_document.h"
#include "platform/text/utf.h"

namespace {

using namespace drelm;

constexpr int kExitLoaded = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// StreamHost - shows messages on standard error; every question is answered with its safe
// choice (No, Cancel), and there are no file dialogs.
class StreamHost : public editor::EditorHost {
 public:
  void ShowMessage(std::u16string_view text, editor::MessageIcon) override {
    std::fprintf(stderr, "scrivane: %s\n", platform::text::Utf16ToUtf8(text).c_str());
  }
  bool AskYesNo(std::u16string_view, std::u16string_view question) override {
    ShowMessage(question, editor::MessageIcon::kQuestion);
    return false;
  }
  editor::PromptAnswer AskYesNoCancel(std::u16string_view question) override {
    ShowMessage(question, editor::MessageIcon::kQuestion);
    return editor::PromptAnswer::kCancel;
  }
  std::optional<std::string> AskSaveFileName(const editor::FileFilter&, std::u16string_view) override {
    return std::nullopt;
  }
  std::optional<std::string> AskOpenFileName(const editor::FileFilter&) override {
    return std::nullopt;
  }
  void RequestClose() override {}
};

// LogFolder - $DRELM_ROOT/var/log/drelm.
std::string LogFolder() {
  const char* root = std::getenv("DRELM_ROOT");
  std::string folder = (root && *root) ? root : "";
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  return folder + "/var/log/drelm";
}

constexpr char kUsage[] = "usage: scrivane --browser=none [/d<number>] [/p] [file]\n";

constexpr char kHelp[] =
    "\n"
    "The disclaimer editor of Drelm Disclaimer. The console starts it for one disclaimer of its\n"
    "working copy; this build has no editing page: it loads the disclaimer or file, checks it,\n"
    "says what it loaded on standard output and ends.\n"
    "\n"
    "  --browser=none  load and check without an editing page (required in this build)\n"
    "  /dN             disclaimer number N of the console's working copy (KESTTMP)\n"
    "  /p              its plain-text version (default: the HTML version)\n"
    "  FILE            an HTML or text file instead of a disclaimer (a path that begins with\n"
    "                  \"/\" counts as a file when it holds a second \"/\")\n"
    "\n"
    "Exit status: 0 loaded, 1 failed (the message on standard error), 2 usage. The log goes to\n"
    "$DRELM_ROOT/var/log/drelm.\n";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return kExitLoaded;
    }
  }
  // The program's own option is taken out; everything else is the editor's command line.
  std::vector<std::string> args;
  bool browser_none = false;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i > 0 && arg.rfind("--browser=", 0) == 0) {
      if (arg != "--browser=none") {
        std::fprintf(stderr, "scrivane: unknown browser '%s'\n", argv[i] + 10);
        return kExitUsage;
      }
      browser_none = true;
      continue;
    }
    args.emplace_back(arg);
  }
  if (!browser_none) {
    std::fputs(kUsage, stderr);
    std::fputs("this build loads and checks the document without an editing page; try 'scrivane --help'\n", stderr);
    return kExitUsage;
  }

  static common::ProcessHandlerRecord crash_record;
  (void)common::InstallProcessExceptionHandlers(common::kHandleUnhandledFaults | common::kHandleSigabrt,
                                                &crash_record);
  // Without a writable log folder the log lines go to standard error.
  (void)common::OpenDailyLogFile(3, LogFolder(), "scrivane", "", 1, 1, 0);

  StreamHost host;
  const uint16_t version[4] = {SCRIVANE_FILE_VERSION};
  editor::CScrivaneApp app(host, {version[0], version[1], version[2], version[3]});
  const bool loaded = app.InitInstance(args);
  int status = kExitFailed;
  if (loaded) {
    const editor::CScrivaneDoc& document = *app.Document();
    std::printf("loaded %s %s %d \"%s\": %zu characters\n",
                app.IsHtmlMode() ? "html" : "plain-text",
                app.DocumentPath().empty() ? "disclaimer" : "file", app.DisclaimerIndex(),
                platform::text::Utf16ToUtf8(document.Title()).c_str(), document.Text().size());
    status = kExitLoaded;
  }
  common::CloseLogFile();
  return status;
}
