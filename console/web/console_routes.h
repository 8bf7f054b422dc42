// console_routes.h - the console's HTTP interface for its page.
//
//   GET  /                               the page; with the session, the mirror put into it
//   GET  /api/view                       the mirror (tree, list, toolbar, verbs, modals...)
//   POST /api/action                     {op, item|cookie, path, command, verb, text}: one action
//   POST /api/modal/ID                   a box's answer, a dialog's or sheet's event
//   POST /api/picker/ID/search           {text}: the picker's directory search
//   GET  /api/files?folder=F&pattern=P   a folder the file dialogs may show (common/dialogs)
//   POST /api/upload/ID?name=N           the bytes of the file an open dialog asked for
//   GET  /api/download/ID                the file a save dialog wrote
//   GET  /api/text/ID                    a text file for the viewer
//   GET  /api/stream/ID[?download=1]     a streamed text for the viewer, as it is read
//   GET  /api/figure/ID                  a picture of the result pane, of the last few drawn (SVG, no script)
//   GET  /api/preview/ID/PAGE/CONTROL    a preview control's HTML, sandboxed, without script
//   POST /api/progress/ID/cancel         a progress window's Cancel
//   POST /api/foreground                 {foreground}: whether the administrator looks
//   POST /api/close                      the console closes (unsent changes are offered)
//   GET  /help/TOPIC                     a help topic (static, shipped in the program, no script)
#pragma once

#include <functional>
#include <string_view>

#include "console/web/web_console_host.h"
#include "platform/web/ui_dispatcher.h"
#include "platform/web/web_server.h"

namespace drelm::console::web {

// The policy of a preview: no script of any kind, styles and embedded images only.
inline constexpr char kPreviewContentSecurityPolicy[] =
    "sandbox; default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:; frame-ancestors 'self'";

// The policy of a result pane's picture: it may load and run nothing.
inline constexpr char kFigureContentSecurityPolicy[] = "default-src 'none'";

// The policy of a help topic: its own stylesheet, nothing else; shown in a frame of the page.
inline constexpr char kHelpContentSecurityPolicy[] = "default-src 'none'; style-src 'self'; frame-ancestors 'self'";

// HelpTopic - the help page shipped under that name ("settings.htm", ...); null when none is.
[[nodiscard]] const platform::web::WebAsset* HelpTopic(std::string_view name);

// AddConsoleRoutes - the routes above; close runs the console's close on its thread.
void AddConsoleRoutes(platform::web::WebServer& server, platform::web::UiDispatcher& ui, WebConsoleHost& host,
                      std::function<void()> close);

}  // namespace drelm::console::web
