// editor_session.cpp - the editor's process: core, page, window and the end of the session.
#include "editor/web/editor_session.h"

#include <signal.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/log/daily_log.h"
#include "common/disclaimer/disclaimer_record.h"
#include "common/disclaimer/image_link.h"
#include "common/registry/registry.h"
#include "common/service/stop_signals.h"
#include "common/dialogs/file_dialog_web.h"
#include "editor/core/about_info.h"
#include "editor/core/editor_document.h"
#include "editor/core/editor_preview.h"
#include "editor/core/editor_strings.h"
#include "editor/core/editing_commands.h"
#include "editor/core/editor_tables.h"
#include "editor/core/image_links.h"
#include "editor/core/line_endings.h"
#include "editor/core/marker_rules.h"
#include "editor/web/browser_window.h"
#include "editor/web/directory_attributes.h"
#include "editor/web/web_editor_host.h"
#include "platform/directory/directory.h"
#include "platform/fonts/font_list.h"
#include "platform/text/utf.h"
#include "platform/web/page_calls.h"
#include "platform/web/ui_dispatcher.h"
#include "platform/web/web_server.h"

std::span<const drelm::platform::web::WebAsset> EditorPageAssets();

namespace drelm::editor::web {
namespace pw = platform::web;
using nlohmann::json;

namespace {

constexpr auto kCallWait = std::chrono::seconds(5);
// Built documents and previews kept for their frames: the newest few.
constexpr size_t kKeptFrames = 8;

// The policy of a frame that shows a disclaimer: a sandbox without scripts, embedded images
// and inline styles only, nothing fetched from anywhere.
constexpr char kFrameContentSecurityPolicy[] =
    "sandbox; default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:; frame-ancestors 'self'";
// The same document for printing: the page asks its frame to print, so the frame may open the
// print dialog and is of the page's origin; it still runs no script and submits no form.
constexpr char kPrintFrameContentSecurityPolicy[] =
    "sandbox allow-modals allow-same-origin; default-src 'none'; img-src data:; style-src 'unsafe-inline'; "
    "font-src data:; frame-ancestors 'self'";

// The editing surface: an empty document the page fills and edits (design mode). It runs no
// script (the frame's sandbox has none, and neither has this policy); it shows the disclaimer's
// inline styles, its embedded images, images on this machine's disk through the editor's own
// address, and images on the web.
constexpr char kSurfaceContentSecurityPolicy[] =
    "default-src 'none'; img-src 'self' data: http: https:; style-src 'unsafe-inline'; font-src data:; "
    "frame-ancestors 'self'; form-action 'none'; base-uri 'none'";
// No doctype: the saved document's (HTML 4.0 Transitional) puts browsers in quirks mode, which
// parses some markup differently (a table inside a paragraph stays there), and the view must
// read the disclaimer as mail readers will.
constexpr char kSurfaceDocument[] =
    "<html><head><meta charset=\"utf-8\"><title>Editor</title></head><body></body></html>";

// Where the HTML view keeps whether it draws paragraph marks (per user).
constexpr char16_t kViewSettingsKey[] = u"Software\\Hollinar\\Drelm Disclaimer\\Settings";
constexpr char16_t kShowParagraphMarks[] = u"Show paragraph marks";

// Where the text of a disclaimer whose page went away with unsaved changes waits for the
// disclaimer's next opening (per user): "HTML\<n>" or "PlainText\<n>", its Name and Text.
constexpr char16_t kUnsavedKey[] = u"Software\\Hollinar\\Drelm Disclaimer\\Unsaved";
constexpr char16_t kUnsavedShownText[] =
    u"This disclaimer was closed with changes that were not saved: the editor shows them again. Save them, or "
    u"close without saving to keep the disclaimer as it was saved.";

// Images the HTML view may show from this machine's disk, by their file name's extension.
constexpr std::pair<const char*, const char*> kImageTypes[] = {
    {".gif", "image/gif"},   {".png", "image/png"},  {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
    {".bmp", "image/bmp"},   {".webp", "image/webp"}, {".ico", "image/x-icon"}, {".svg", "image/svg+xml"},
};

std::string U8(std::u16string_view text) { return platform::text::Utf16ToUtf8(text); }
std::u16string U16(const std::string& text) { return platform::text::Utf8ToUtf16(text); }

constexpr pw::CallTexts kEditorCallTexts{"The editor is waiting for an answer in an open box.",
                                         "The editor is closing."};

json Body(const pw::WebRequest& request) { return pw::JsonBody(request); }

pw::WebResponse Answer(pw::CallResult result, const json& reply) {
  return pw::CallAnswer(result, reply, kEditorCallTexts);
}

// SessionJson - what the page needs once: the mode, its tabs and commands, the fields and the
// about box.
json SessionJson(const CScrivaneApp& app, const EditorVersion& version) {
  json tabs = json::array();
  for (const ViewTab& tab : ViewTabs(app.Mode()))
    tabs.push_back({{"label", U8(tab.label)}, {"tooltip", U8(tab.tooltip)}, {"view", tab.view}, {"mode", tab.mode}});
  json modes = json::array();
  for (const ModeCommand& mode : ModeCommands()) {
    modes.push_back({{"id", mode.id},
                     {"menuText", U8(mode.menu_text)},
                     {"accelerator", U8(mode.accelerator)},
                     {"status", U8(mode.status)},
                     {"tab", TabOfMode(app.Mode(), mode.id)}});
  }
  json fields = json::array();
  for (const FieldName& field : FieldNameTable()) fields.push_back({{"id", field.id}, {"label", U8(field.label)}});
  json commands = json::array();
  for (const EditingCommand& command : EditingCommandMap()) {
    commands.push_back({{"id", command.id},
                        {"idm", command.idm},
                        {"type", static_cast<int>(command.type)},
                        {"surface", command.surface},
                        {"own", command.own}});
  }
  json colours = json::array();
  for (const ColourEntry& colour : ColourTable())
    colours.push_back({{"name", U8(colour.name)}, {"value", colour.name == u"More..." ? "" : ColourValue(colour.rgb)}});
  json formats = json::array();
  for (const BlockFormat& format : BlockFormatTable()) formats.push_back({{"name", U8(format.name)}, {"tag", format.tag}});
  const AboutInfo about = ReadAboutInfo(version);
  return json{{"mode", app.IsHtmlMode() ? "html" : "plain"},
              {"commands", commands},
              {"colours", colours},
              {"firstTextColour", kFirstTextColour},
              {"firstHighlightColour", kFirstHighlightColour},
              {"blockFormats", formats},
              {"firstBlockFormat", kFirstBlockFormat},
              {"appTitle", U8(EditorString(kIdsAppTitle))},
              {"tabs", tabs},
              {"modes", modes},
              {"removed", RemovedCommands(app.Mode())},
              {"fields", fields},
              {"directoryConfigured",
               platform::directory::DirectoryConfigured(platform::directory::DirectoryOptionsFromEnvironment())},
              {"about",
               {{"product", U8(about.product)},
                {"editorVersion", U8(about.editor_version)},
                {"serviceVersion", U8(about.service_version)},
                {"userName", U8(about.user_name)},
                {"companyName", U8(about.company_name)},
                {"system", U8(about.system)},
                {"productPage", U8(about.product_page)},
                {"comments", U8(about.comments)}}}};
}

}  // namespace

struct EditorSession::Impl {
  explicit Impl(EditorSessionOptions o)
      : options(std::move(o)),
        server(pw::WebServerOptions{"127.0.0.1", 0, "scrivane_session", EditorPageAssets()}),
        host(ui, server.Events(), options.presence_limit),
        app(host, options.version) {
    host.SetFileFolders(std::make_shared<const common::FolderListing>(common::ProductFileFolders("disclaimers")));
  }

  EditorSessionOptions options;
  pw::UiDispatcher ui;
  pw::WebServer server;
  WebEditorHost host;
  CScrivaneApp app;
  std::string session_json;
  std::atomic<bool> closed{false};
  // The task that ran was the page reading the state: nothing changed, and telling the page
  // that something did would have it read again, round and round.
  bool read_state_only = false;  // UI thread

  std::mutex frames_mutex;
  uint64_t next_frame = 1;
  std::map<uint64_t, std::pair<std::string, std::string>> frames;  // id -> (type, body)

  CScrivaneDoc& Doc() { return *app.Document(); }

  // UnsavedKey - where this session's disclaimer keeps unsaved changes; empty for a file.
  std::u16string UnsavedKey() {
    if (app.DisclaimerIndex() < 0 || !Doc().PathName().empty() || Doc().SaveToFile()) return {};
    return std::u16string(kUnsavedKey) + (app.IsHtmlMode() ? u"\\HTML\\" : u"\\PlainText\\") +
           U16(std::to_string(app.DisclaimerIndex()));
  }
  // KeepUnsaved - the document's text kept for the next opening of its disclaimer.
  void KeepUnsaved() {
    const std::u16string key = UnsavedKey();
    if (key.empty()) return;
    namespace reg = platform::registry;
    if (common::RegWriteString(reg::HKEY_CURRENT_USER, key.c_str(), u"Name", app.DocumentName().c_str()) != 1 ||
        common::RegWriteString(reg::HKEY_CURRENT_USER, key.c_str(), u"Text", Doc().Text().c_str()) != 1) {
      common::LogPrintf(1, "the unsaved changes could not be kept");
    }
  }
  // DropUnsaved - no unsaved changes wait for this disclaimer any more.
  void DropUnsaved() {
    const std::u16string key = UnsavedKey();
    if (!key.empty() && common::RegKeyExists(platform::registry::HKEY_CURRENT_USER, key.c_str()) == 1)
      (void)common::RegDeleteKeyTree(platform::registry::HKEY_CURRENT_USER, key.c_str());
  }
  // TakeUnsaved - the changes kept at the last closing, when they belong to this disclaimer
  // (of the same name), become the document's text again; the user is told. They stay kept
  // until this session ends (it keeps or drops them again). Changes kept for another
  // disclaimer (the list moved since) are dropped.
  void TakeUnsaved() {
    const std::u16string key = UnsavedKey();
    namespace reg = platform::registry;
    if (key.empty() || common::RegKeyExists(reg::HKEY_CURRENT_USER, key.c_str()) != 1) return;
    std::unique_ptr<char16_t[]> name;
    std::unique_ptr<char16_t[]> text;
    (void)common::RegReadString(reg::HKEY_CURRENT_USER, key.c_str(), u"Name", &name);
    (void)common::RegReadString(reg::HKEY_CURRENT_USER, key.c_str(), u"Text", &text);
    if (name && text && name.get() == app.DocumentName() && text.get() != Doc().Text()) {
      Doc().SetText(text.get());
      host.ShowMessage(kUnsavedShownText, MessageIcon::kInformation);
      return;
    }
    (void)common::RegDeleteKeyTree(reg::HKEY_CURRENT_USER, key.c_str());
  }

  // KeepFrame - a document for a sandboxed frame; its id.
  uint64_t KeepFrame(std::string type, std::string body) {
    std::lock_guard lock(frames_mutex);
    const uint64_t id = next_frame++;
    frames.emplace(id, std::make_pair(std::move(type), std::move(body)));
    while (frames.size() > kKeptFrames) frames.erase(frames.begin());
    return id;
  }

  // TakeText - the page's text, when it sent one, becomes the document's (an edit only when it
  // differs).
  void TakeText(const json& body) {
    if (!body.contains("text") || !body["text"].is_string()) return;
    std::u16string text = StoredText(U16(body["text"].get<std::string>()));
    if (text != Doc().Text()) Doc().SetText(std::move(text));
  }

  json StateJson(const std::string& have) {
    CScrivaneDoc& doc = Doc();
    const std::string revision = std::to_string(doc.TextRevision());
    json state = {{"title", U8(doc.Title())},
                  {"modified", doc.IsModified()},
                  {"saved", doc.SavedToWorkingCopy()},
                  {"index", app.DisclaimerIndex()},
                  {"path", doc.PathName()},
                  {"recent", app.RecentFiles().Files()},
                  {"revision", revision},
                  {"modal", host.ModalJson()},
                  {"notices", host.TakeNotices()},
                  {"closing", closed.load()}};
    if (have != revision) state["text"] = U8(ScreenText(doc.Text()));
    return state;
  }

  // Command - one command of the menus, on the UI thread.
  json Command(const json& body) {
    const std::string command = body.value("command", "");
    TakeText(body);
    CScrivaneDoc& doc = Doc();
    bool ok = true;
    if (command == "sync") {
    } else if (command == "new") {
      ok = doc.SaveModified() && doc.OnNewDocument();
    } else if (command == "open") {
      ok = doc.OnFileOpen();
    } else if (command == "open-recent") {
      ok = doc.OnOpenRecentFile(body.value("index", size_t{0}));
    } else if (command == "save") {
      ok = doc.OnFileSave();
    } else if (command == "save-as") {
      ok = doc.OnFileSaveAs();
    } else if (command == "save-file") {
      ok = doc.OnSaveAsFile();
    } else if (command == "save-plain-text" && app.IsHtmlMode()) {
      ok = doc.OnSavePlainTextVersion();
    } else if (command == "exit") {
      ok = doc.SaveModified();
      if (ok) closed = true;
    } else if (command == "leave") {
      // The page is being closed or left after the browser's Leave: its changes wait for the
      // disclaimer's next opening.
      if (doc.IsModified()) KeepUnsaved();
    } else {
      return json{{"error", "There is no such command."}};
    }
    return json{{"done", true}, {"ok", ok}};
  }

  void AddRoutes();
};

void EditorSession::Impl::AddRoutes() {
  Impl& impl = *this;
  server.Get("/api/session", [&impl](const pw::WebRequest&) { return pw::WebResponse::Json(impl.session_json); });
  AddDirectoryAttributeRoute(server);

  server.Get("/api/state", [&impl](const pw::WebRequest& request) {
    auto reply = std::make_shared<json>();
    const std::string have = request.Param("have");
    const pw::CallResult result =
        impl.ui.CallAt(pw::kAnyLevel, [&impl, reply, have] {
          *reply = impl.StateJson(have);
          impl.read_state_only = true;
        }, kCallWait);
    return Answer(result, result == pw::CallResult::kDone ? *reply : json::object());
  });

  common::AddFileDialogRoute(server, "/api/files", [&impl] { return impl.host.FileListing(); });

  server.Post("/api/command", [&impl](const pw::WebRequest& request) {
    const json body = Body(request);
    auto reply = std::make_shared<json>();
    const pw::CallResult result =
        impl.ui.Call([&impl, body, reply] { *reply = pw::Guarded([&] { return impl.Command(body); }); }, kCallWait);
    return Answer(result, result == pw::CallResult::kDone ? *reply : json::object());
  });

  server.Post(R"(/api/modal/(\d+))", [&impl](const pw::WebRequest& request) {
    uint64_t id = 0;
    try {
      id = std::stoull(request.matches.at(0));
    } catch (const std::exception&) {
    }
    if (id == 0 || impl.ui.InnermostModal() != id) return pw::WebResponse::Error(409, "That box is not the one open.");
    const json body = Body(request);
    auto taken = std::make_shared<bool>(false);
    const pw::CallResult result =
        impl.ui.CallAt(id, [&impl, id, body, taken] { *taken = impl.host.Answer(id, body); }, kCallWait);
    if (result == pw::CallResult::kDone && !*taken) return pw::WebResponse::Error(409, "That box is not the one open.");
    return Answer(result, json::object());
  });

  // The marker commands of the text views: what to insert at the caret, or the refusal.
  server.Post("/api/marker", [&impl](const pw::WebRequest& request) {
    const json body = Body(request);
    const std::u16string screen = U16(body.value("text", ""));
    const size_t caret = body.value("caret", size_t{0});
    const MarkerInsertion insertion = InsertMarkerAt(StoredText(screen), StoredOffset(screen, caret),
                                                     body.value("command", 0u), impl.app.IsHtmlMode());
    return pw::WebResponse::Json(json{{"insert", U8(ScreenText(insertion.text))},
                                      {"refusal", insertion.refusal ? U8(EditorString(insertion.refusal)) : ""}}
                                     .dump());
  });

  // A preview of the text as it is in the page, kept for a sandboxed frame to load.
  server.Post("/api/preview", [&impl](const pw::WebRequest& request) {
    const json body = Body(request);
    auto reply = std::make_shared<json>();
    const pw::CallResult result = impl.ui.CallAt(pw::kAnyLevel, [&impl, body, reply] { *reply = pw::Guarded([&] {
      const std::u16string text = StoredText(U16(body.value("text", "")));
      const auto kind = body.value("kind", 1) == 0 ? PreviewKind::kHtml : PreviewKind::kPlainText;
      const std::optional<std::string> sample = common::ReadPreviewSample();
      std::optional<std::string_view> sample_view;
      if (sample) sample_view = *sample;
      EditorPreview preview =
          BuildEditorPreview(kind, impl.app.IsHtmlMode(), text, common::GetDisclaimerSizeLimit(), sample_view);
      json warnings = json::array();
      for (const std::u16string& warning : preview.warnings) warnings.push_back(U8(warning));
      const uint64_t id = impl.KeepFrame("text/html; charset=utf-8", U8(preview.html));
      return json{{"frame", "/api/frame/" + std::to_string(id)}, {"warnings", warnings}};
    }); }, kCallWait);
    return Answer(result, result == pw::CallResult::kDone ? *reply : json::object());
  });

  // The HTML view: its empty document, the machine's fonts, the marker order after an
  // insertion, images from this machine's disk, and the paragraph-marks setting.
  server.Get("/api/surface", [](const pw::WebRequest&) {
    pw::WebResponse response;
    response.content_type = "text/html; charset=utf-8";
    response.body = kSurfaceDocument;
    response.headers.emplace_back("Content-Security-Policy", kSurfaceContentSecurityPolicy);
    response.headers.emplace_back("X-Frame-Options", "SAMEORIGIN");
    return response;
  });

  server.Get("/api/fonts", [](const pw::WebRequest&) {
    return pw::WebResponse::Json(json{{"fonts", platform::fonts::FontFamilies()}}.dump());
  });

  server.Post("/api/check-marker", [](const pw::WebRequest& request) {
    const json body = Body(request);
    const uint32_t refusal = MarkerOrderRefusal(U16(body.value("html", "")), body.value("command", 0u));
    return pw::WebResponse::Json(json{{"refusal", refusal ? U8(EditorString(refusal)) : ""}}.dump());
  });

  server.Get("/api/local-image", [](const pw::WebRequest& request) {
    const std::optional<std::u16string> local = common::ImageLinkFilePath(U16(request.Param("src")));
    const std::string path = local ? U8(*local) : std::string();
    const size_t dot = path.rfind('.');
    const char* type = nullptr;
    if (!path.empty() && path[0] == '/' && dot != std::string::npos) {
      std::string extension = path.substr(dot);
      for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      for (const auto& [ext, content_type] : kImageTypes) {
        if (extension == ext) type = content_type;
      }
    }
    if (type == nullptr) return pw::WebResponse::Error(404, "That is not an image on this machine.");
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    if (!file || !(bytes << file.rdbuf())) return pw::WebResponse::Error(404, "The image cannot be read.");
    pw::WebResponse response;
    response.content_type = type;
    response.body = std::move(bytes).str();
    response.headers.emplace_back("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox");
    return response;
  });

  server.Post("/api/settings", [](const pw::WebRequest& request) {
    const json body = Body(request);
    if (body.contains("paragraphMarks") && body["paragraphMarks"].is_boolean()) {
      common::RegWriteDword(platform::registry::HKEY_CURRENT_USER, kViewSettingsKey, kShowParagraphMarks,
                            body["paragraphMarks"].get<bool>() ? 1 : 0);
    }
    return pw::WebResponse::Json("{}");
  });

  server.Get(R"(/api/frame/(\d+))", [&impl](const pw::WebRequest& request) {
    uint64_t id = 0;
    try {
      id = std::stoull(request.matches.at(0));
    } catch (const std::exception&) {
    }
    pw::WebResponse response;
    {
      std::lock_guard lock(impl.frames_mutex);
      const auto it = impl.frames.find(id);
      if (it == impl.frames.end()) return pw::WebResponse::Error(404, "No such frame.");
      response.content_type = it->second.first;
      response.body = it->second.second;
    }
    response.headers.emplace_back("Content-Security-Policy", request.Param("print") == "1"
                                                                  ? kPrintFrameContentSecurityPolicy
                                                                  : kFrameContentSecurityPolicy);
    response.headers.emplace_back("X-Frame-Options", "SAMEORIGIN");
    return response;
  });
}

EditorSession::EditorSession(EditorSessionOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

EditorSession::~EditorSession() {
  impl_->server.Stop();
  impl_->ui.Stop();
}

void EditorSession::BlockStopSignals() { common::BlockStopSignals(); }

int EditorSession::Run() {
  Impl& impl = *impl_;
  // Without a window the first output names the page, or says why there is none: whoever
  // started the editor (the console) shows that to the person who asked for it.
  const auto report_failure = [&impl](const std::string& text) {
    if (!impl.options.browser.empty() || text.empty()) return;
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  };
  if (!impl.app.InitInstance(impl.options.args)) {
    report_failure(impl.host.StartMessage());
    return impl.app.Failure() == CScrivaneApp::StartFailure::kSettings ? kExitNoSettings : kExitNoDocument;
  }
  impl.TakeUnsaved();
  json session = SessionJson(impl.app, impl.options.version);
  session["paragraphMarks"] =
      common::RegReadDwordOrZero(platform::registry::HKEY_CURRENT_USER, kViewSettingsKey, kShowParagraphMarks) != 0;
  impl.session_json = session.dump();
  impl.server.SetSessionReply(impl.session_json);
  impl.AddRoutes();
  std::string error;
  if (!impl.server.Start(&error)) {
    common::LogPrintf(1, "the editor's page cannot be served: %s", error.c_str());
    std::fprintf(stderr, "scrivane: %s\n", error.c_str());
    report_failure("The editor's page cannot be served: " + error);
    return kExitCannotServe;
  }
  impl.host.Attach();
  impl.ui.SetAfterTask([&impl] {
    if (!std::exchange(impl.read_state_only, false)) impl.host.Changed();
  });
  impl.ui.Start();

  std::unique_ptr<BrowserWindow> window;
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!impl.options.browser.empty() && !(display && *display) && !(wayland && *wayland)) {
    // No screen to put a window on: the page is opened elsewhere (an SSH tunnel, say).
    std::fprintf(stderr, "scrivane: there is no display for a window\n");
    impl.options.browser.clear();
  }
  if (impl.options.browser.empty()) {
    std::fprintf(stderr, "scrivane: open this address in a browser (it works once):\n");
    std::printf("%s\n", impl.server.Url().c_str());
    std::fflush(stdout);
  } else {
    window = BrowserWindow::Open(impl.options.browser, impl.server.Url(), &error);
    if (!window) {
      common::LogPrintf(1, "the editor's window cannot be opened: %s", error.c_str());
      std::fprintf(stderr, "scrivane: %s\n", error.c_str());
      impl.server.Stop();
      impl.ui.Stop();
      return kExitCannotServe;
    }
  }

  const sigset_t signals = common::StopSignals();
  const auto started = std::chrono::steady_clock::now();
  bool seen_page = false;
  const char* reason = "File > Exit";
  while (!impl.closed) {
    timespec wait{0, 100 * 1000 * 1000};
    if (sigtimedwait(&signals, nullptr, &wait) > 0) {
      reason = "a stop signal";
      break;
    }
    if (impl.host.CloseRequested()) {
      reason = "the editor's request";
      break;
    }
    auto& events = impl.server.Events();
    if (events.Connected() > 0) seen_page = true;
    if (window) {
      if (window->Ended()) {
        reason = seen_page ? "the window was closed" : "the window ended before it showed the page";
        break;
      }
      continue;
    }
    if (seen_page && events.AbsentFor() > impl.options.presence_limit) {
      reason = "the page went away";
      break;
    }
    if (!seen_page && std::chrono::steady_clock::now() - started > impl.options.first_page_limit) {
      reason = "no page opened";
      break;
    }
  }
  impl.server.Stop();
  impl.ui.Stop();
  if (window) window->Close();
  if (window && !seen_page) {
    common::LogPrintf(1, "the editor's window ended before it showed the page");
    std::fprintf(stderr, "scrivane: the browser %s ended before it showed the page\n", impl.options.browser.c_str());
    return kExitCannotServe;
  }
  // Changes nobody chose to save or to drop (the window closed, the page went away, a stop
  // signal) wait for the next opening; Exit asked about them.
  if (!impl.closed && impl.Doc().IsModified()) impl.KeepUnsaved();
  else impl.DropUnsaved();
  const bool saved = impl.app.Document()->SavedToWorkingCopy();
  common::LogPrintf(3, "the editor ends (%s); %s", reason, saved ? "it saved into the working copy" : "nothing saved");
  return saved ? kExitSaved : kExitNotSaved;
}

}  // namespace drelm::editor::web
