// console_routes.cpp - the console's HTTP routes: read the mirror, act, answer modals, files.
#include "console/web/console_routes.h"

#include <fstream>
#include <sstream>

#include "common/dialogs/file_dialog_web.h"
#include "platform/text/utf.h"
#include "platform/web/page_calls.h"

// Connects the web server's URLs to the console host. Requests that change the console or answer
// its modals are handed to the console's thread and wait a limited time for a reply; views,
// searches, files, pictures and help are served on the request's own thread. Modal requests must
// name the innermost modal, so an outdated page cannot act on a window beneath another. Handlers
// keep references to the host and the dispatcher, which must both outlive the server.
std::span<const drelm::platform::web::WebAsset> ConsoleHelpAssets();

namespace drelm::console::web {
namespace pw = platform::web;
using nlohmann::json;

namespace {

// How long a request waits for the console's thread before it answers without the task's reply.
constexpr auto kActionWait = std::chrono::seconds(5);
// 8 << 20 is 8,388,608 bytes, the most the text viewer gets of one file.
constexpr size_t kViewerLimit = 8u << 20;

using pw::Guarded;

constexpr pw::CallTexts kConsoleCallTexts{"The console is waiting for an answer in an open window.",
                                          "The console is closing."};

json Body(const pw::WebRequest& request) { return pw::JsonBody(request); }

// Answer - the response for a task on the console's thread.
pw::WebResponse Answer(pw::CallResult result, const json& reply) {
  return pw::CallAnswer(result, reply, kConsoleCallTexts);
}

pw::WebResponse FileResponse(const std::filesystem::path& path, const std::string& type, size_t limit,
                             const std::string& attachment) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return pw::WebResponse::Error(404, "The file is not there.");
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // A file over the limit is sent from its end, where a log has its newest lines. With the
  // viewer's 8 MiB limit, a 10 MiB file starts at 2 MiB, and a 3 MiB file is sent from 0.
  const std::streamoff start = size > static_cast<std::streamoff>(limit) ? size - static_cast<std::streamoff>(limit) : 0;
  in.seekg(start);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  pw::WebResponse response;
  response.content_type = type;
  response.body = bytes.str();
  if (!attachment.empty()) response.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + attachment + "\"");
  return response;
}

uint64_t Id(const pw::WebRequest& request, size_t i = 0) {
  try {
    // A missing group or a number too large for 64 bits throws and becomes 0, which the modal
    // route treats as no id.
    return std::stoull(request.matches.at(i));
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

const pw::WebAsset* HelpTopic(std::string_view name) {
  for (const pw::WebAsset& asset : ConsoleHelpAssets()) {
    // Asset paths carry one leading character that the name lacks, so "index.htm" finds
    // "/index.htm". The length is compared first, which also keeps substr(1) off an empty path.
    if (asset.path.size() == name.size() + 1 && asset.path.substr(1) == name) return &asset;
  }
  return nullptr;
}

void AddConsoleRoutes(pw::WebServer& server, pw::UiDispatcher& ui, WebConsoleHost& host, std::function<void()> close) {
  server.Get("/api/view", [&host](const pw::WebRequest&) { return pw::WebResponse::Json(host.View().dump()); });

  server.Post("/api/action", [&ui, &host](const pw::WebRequest& request) {
    const json action = Body(request);
    // Shared with the task, because the wait can run out before the task does. A late task then
    // writes to memory it still owns, not to this handler's finished stack frame; action is
    // captured by value for the same reason.
    auto reply = std::make_shared<json>();
    pw::CallResult result = ui.Call([&host, action, reply] { *reply = Guarded([&] { return host.Act(action); }); }, kActionWait);
    // The reply is read only when the call is done; otherwise the task may still be about to write
    // it.
    return Answer(result, result == pw::CallResult::kDone ? *reply : json::object());
  });

  server.Post(R"(/api/modal/(\d+))", [&ui, &host](const pw::WebRequest& request) {
    const uint64_t id = Id(request);
    // Checked before queueing, so a click on a window that has closed or is covered by a newer one
    // gets 409 at once.
    if (id == 0 || ui.InnermostModal() != id) return pw::WebResponse::Error(409, "That window is not the one open.");
    const json action = Body(request);
    auto reply = std::make_shared<json>();
    // CallAt names the modal, tying the task to that window's loop and not to whichever is running
    // by then.
    pw::CallResult result = ui.CallAt(id, [&host, id, action, reply] { *reply = Guarded([&] { return host.ModalAction(id, action); }); }, kActionWait);
    return Answer(result, result == pw::CallResult::kDone ? *reply : json::object());
  });

  server.Post(R"(/api/picker/(\d+)/search)", [&host](const pw::WebRequest& request) {
    const json body = Body(request);
    // Called directly, not through the dispatcher, so a slow directory does not hold up the
    // console's thread. PickerSearch takes the lock itself.
    json reply = host.PickerSearch(Id(request), platform::text::Utf8ToUtf16(body.value("text", "")));
    return pw::WebResponse::Json(reply.dump());
  });

  common::AddFileDialogRoute(server, "/api/files", [&host] { return host.FileListing(); });

  server.Post(R"(/api/upload/(\d+))", [&host](const pw::WebRequest& request) {
    // The upload is refused with 409 when the host has no dialog to take it, for instance because
    // it closed while the file was being sent.
    if (!host.Upload(Id(request), request.Param("name"), request.body)) {
      return pw::WebResponse::Error(409, "No open dialog waits for a file.");
    }
    return pw::WebResponse::Json("{}");
  });

  server.Get(R"(/api/download/(\d+))", [&host](const pw::WebRequest& request) {
    std::filesystem::path path;
    std::string name;
    if (!host.Download(request.matches.at(0), &path, &name)) return pw::WebResponse::Error(404, "No such file.");
    return FileResponse(path, "application/octet-stream", ~size_t{0}, name);
  });

  server.Get(R"(/api/text/(\d+))", [&host](const pw::WebRequest& request) {
    std::filesystem::path path;
    if (!host.ViewerFile(request.matches.at(0), &path)) return pw::WebResponse::Error(404, "No such file.");
    // The empty attachment name leaves out the Content-Disposition header, so the browser shows
    // the text instead of saving it.
    return FileResponse(path, "text/plain; charset=utf-8", kViewerLimit, "");
  });

  server.Get(R"(/api/stream/(\d+))", [&host](const pw::WebRequest& request) {
    ConsoleHost::TextSource source;
    if (!host.StreamSource(request.matches.at(0), &source)) return pw::WebResponse::Error(404, "No such text.");
    pw::WebResponse response;
    response.content_type = "text/plain; charset=utf-8";
    if (request.Param("download") == "1") {
      response.headers.emplace_back("Content-Disposition", "attachment");
    }
    // The source is captured by value because the server calls the stream after this handler has
    // returned. The text is written piece by piece and never gathered in memory here.
    response.stream = [source](const std::function<bool(std::string_view)>& write) { (void)source(write); };
    return response;
  });

  server.Get(R"(/api/figure/(\d+))", [&host](const pw::WebRequest& request) {
    std::optional<std::string> svg = host.Figure(request.matches.at(0));
    if (!svg) return pw::WebResponse::Error(404, "No such picture.");
    pw::WebResponse response;
    response.content_type = "image/svg+xml";
    response.body = std::move(*svg);
    // An SVG can carry scripts when opened as a document, so pictures get a content policy of
    // their own.
    response.headers.emplace_back("Content-Security-Policy", kFigureContentSecurityPolicy);
    return response;
  });

  server.Get(R"(/api/preview/(\d+)/(\d+)/(\d+))", [&host](const pw::WebRequest& request) {
    std::optional<std::string> html =
        host.PreviewHtml(Id(request, 0), static_cast<int>(Id(request, 1)), static_cast<int>(Id(request, 2)));
    pw::WebResponse response;
    response.content_type = "text/html; charset=utf-8";
    // A preview that is gone gives an empty page and not a 404, so the frame showing it stays
    // blank instead of displaying an error.
    response.body = html.value_or("");
    response.headers.emplace_back("Content-Security-Policy", kPreviewContentSecurityPolicy);
    // Lets the console's own pages frame the preview and keeps other sites from doing so.
    response.headers.emplace_back("X-Frame-Options", "SAMEORIGIN");
    return response;
  });

  server.Post(R"(/api/progress/(\d+)/cancel)", [&host](const pw::WebRequest& request) {
    // Must not go through the dispatcher: the console's thread is busy with the very work being
    // cancelled and would not get to it.
    host.CancelProgress(Id(request));
    return pw::WebResponse::Json("{}");
  });

  // The pattern admits lower-case letters and underscores before .htm or .css, so a name with a
  // slash, a digit or a second dot never reaches HelpTopic.
  server.Get(R"(/help/([a-z_]+\.(?:htm|css)))", [](const pw::WebRequest& request) {
    const std::string& name = request.matches.at(0);
    const pw::WebAsset* topic = HelpTopic(name);
    if (topic == nullptr) return pw::WebResponse::Error(404, "No help is installed for this topic.");
    pw::WebResponse response;
    response.content_type = name.ends_with(".css") ? "text/css; charset=utf-8" : "text/html; charset=utf-8";
    response.body = std::string(topic->body);
    response.headers.emplace_back("Content-Security-Policy", kHelpContentSecurityPolicy);
    response.headers.emplace_back("X-Frame-Options", "SAMEORIGIN");
    return response;
  });

  server.Post("/api/foreground", [&host](const pw::WebRequest& request) {
    // A body without the field counts as false, meaning not in the foreground.
    host.SetForeground(Body(request).value("foreground", false));
    return pw::WebResponse::Json("{}");
  });

  server.Post("/api/close", [&ui, close](const pw::WebRequest&) {
    // Closing runs on the console's thread like any other task, so it does not cut into one that
    // is under way.
    return Answer(ui.Call(close, kActionWait), json::object());
  });
}

}  // namespace drelm::console::web
