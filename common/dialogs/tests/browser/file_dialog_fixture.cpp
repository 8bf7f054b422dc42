// file_dialog_fixture - a page with the shared file dialogs over the given folders, for the
// browser tests. Prints the page's address, then serves until it is stopped.
//
//   file_dialog_fixture FOLDER...
//
// POST /api/answer { request: { mode, multiple }, answer } resolves a dialog's answer as a
// program would (filters "Kest Settings (*.bin)" and "All files (*.*)"); a resolved save also
// writes the file, so the test can see where it went.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <span>

#include "common/dialogs/file_dialog_web.h"
#include "platform/web/web_server.h"

std::span<const drelm::platform::web::WebAsset> FileDialogFixtureAssets();

namespace {

using drelm::common::FileDialogRequest;
using nlohmann::json;
namespace pw = drelm::platform::web;

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> roots(argv + 1, argv + argc);
  auto listing = std::make_shared<const drelm::common::FolderListing>(roots);
  pw::WebServer server(pw::WebServerOptions{"127.0.0.1", 0, "fixture_session", FileDialogFixtureAssets()});
  drelm::common::AddFileDialogRoute(server, "/api/files", [listing] { return listing; });
  server.Post("/api/answer", [listing](const pw::WebRequest& request) {
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object()) return pw::WebResponse::Error(400, "Not JSON.");
    FileDialogRequest dialog;
    const std::string mode = body["request"].value("mode", "open");
    dialog.mode = mode == "save" ? FileDialogRequest::Mode::kSave
                  : mode == "folder" ? FileDialogRequest::Mode::kFolder
                                     : FileDialogRequest::Mode::kOpen;
    dialog.multiple = body["request"].value("multiple", false);
    dialog.filters = drelm::common::ParseFileFilter(u"Kest Settings (*.bin)|*.bin|All files (*.*)|*.*");
    json reply = drelm::common::ResolveFileDialogAnswer(*listing, dialog, body["answer"]);
    if (dialog.mode == FileDialogRequest::Mode::kSave && reply.contains("paths")) {
      std::ofstream(reply["paths"][0].get<std::string>()) << "saved\n";
    }
    return pw::WebResponse::Json(reply.dump());
  });
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "file_dialog_fixture: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", server.Url().c_str());
  std::fflush(stdout);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  int signal_number = 0;
  sigwait(&stop, &signal_number);
  server.Stop();
  return 0;
}
