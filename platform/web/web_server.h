// web_server.h - a page served to one administrator's browser on loopback, in place of a window.
//
// The console and the editor each show themselves as a page that their own process serves.
// This module is the part both share: the HTTP server (cpp-httplib, hidden here), its security
// and the event stream that carries what changed to the page.
//
// Security, for every request:
//   - the server listens on a loopback address only;
//   - "Host" must name this server by its loopback address or "localhost" with its port, so a
//     page of another site reached through DNS rebinding is refused (421);
//   - the printed address carries a one-time token in its fragment (never sent to a server);
//     the page exchanges it (POST /session) for a random session id in an
//     "HttpOnly; SameSite=Strict" cookie, and the program's session reply if it has one; every
//     other route but the embedded assets needs that cookie (401). The token works once;
//   - every state-changing request (POST) must carry "Origin" equal to this server (403);
//   - answers are sent as they are, never compressed: on loopback the bytes cost nothing and
//     compressing them (cpp-httplib's Brotli at its slowest setting) cost some 30 ms a script;
//   - every answer carries a Content-Security-Policy that allows scripts and styles only from
//     the server itself (no inline script), plus nosniff, no referrer and no framing. A route
//     may set a stricter policy of its own (the sandboxed previews do).
//
// Routes are regular expressions over the path; a handler runs on one of the server's threads
// and must not block for long unless it is meant to wait (the caller's one UI thread, see
// ui_dispatcher.h). Handlers never see httplib types.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/web/event_stream.h"

namespace drelm::platform::web {

// WebAsset - one embedded file: its path ("/index.html"), type and bytes. An immutable one is
// named by its content's hash (a page's bundled scripts or styles): the browser may keep it for
// good ("Cache-Control: max-age=31536000, immutable"), as another content has another name.
// Every other file is asked again at each load ("no-cache").
struct WebAsset {
  std::string_view path;
  std::string_view content_type;
  std::string_view body;
  bool immutable = false;
};

struct WebRequest {
  std::string method;
  std::string path;
  std::vector<std::string> matches;  // the route's capture groups
  std::string body;
  std::multimap<std::string, std::string> params;  // query parameters
  std::multimap<std::string, std::string> headers;

  // Param / Header - the first value of a query parameter or header; empty when absent.
  [[nodiscard]] std::string Param(const std::string& name) const;
  [[nodiscard]] std::string Header(const std::string& name) const;
};

struct WebResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // stream - when set, the body is written by it piece by piece as it is made (chunked), in
  // place of body; its writer answers false once the client went away.
  std::function<void(const std::function<bool(std::string_view)>& write)> stream;

  // Json - 200 with a JSON body; Error - the status with {"error": message}.
  [[nodiscard]] static WebResponse Json(std::string body);
  [[nodiscard]] static WebResponse Error(int status, std::string_view message);
};

using WebHandler = std::function<WebResponse(const WebRequest&)>;

// The policy every answer gets unless its route sets one.
inline constexpr char kDefaultContentSecurityPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; frame-src 'self'; form-action 'none'; frame-ancestors 'none'; base-uri 'none'";

struct WebServerOptions {
  std::string address = "127.0.0.1";  // must be a loopback address
  int port = 0;                        // 0: any free port
  std::string cookie_name = "session";
  std::span<const WebAsset> assets;    // "/" serves "/index.html"
  size_t max_body = 64u << 20;         // larger request bodies are refused (413)
  size_t max_event_streams = 4;        // pages listening at once
  // Every connection is served on a thread of its own, up to this many at once (event streams
  // hold one each); idle or slow clients therefore never keep a request of the page waiting.
  int max_connections = 256;
  // A connection that sends nothing for this long, before or within a request, is closed.
  int read_timeout_ms = 2000;
};

class WebServer {
 public:
  explicit WebServer(WebServerOptions options);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Get / Post - a route; register before Start.
  void Get(std::string pattern, WebHandler handler);
  void Post(std::string pattern, WebHandler handler);
  // SetSessionReply - the JSON the token exchange answers with ("{}" unless set): what the page
  // would ask for first, given with its session so that it needs no second round trip. It is
  // given only for the one token, never to a page without it; set it before Start.
  void SetSessionReply(std::string json);
  // SetPageData - the JSON a page would ask for first, put into the page itself ("/index.html",
  // as a data block <script type="application/json" id="page-data"> in its head) when a browser
  // with the session loads it, so that the page draws without a round trip of its own. data is
  // asked at each such load, on the server's thread. A load without the session (the first,
  // before the token exchange) gets the page as it is; a page with data is never stored
  // ("no-store"). Set it before Start.
  void SetPageData(std::function<std::string()> data);

  // Start - bind and serve on background threads; false with the reason in *error.
  [[nodiscard]] bool Start(std::string* error);
  // Stop - stop serving; event streams end. Safe to call twice.
  void Stop();

  [[nodiscard]] int Port() const noexcept;
  // Url - "http://ADDRESS:PORT/#t=TOKEN", the address to open once.
  [[nodiscard]] std::string Url() const;
  // Token - the one-time token (tests exchange it themselves).
  [[nodiscard]] std::string Token() const;

  [[nodiscard]] EventStream& Events() noexcept;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// RandomHex - bytes of the system's random source as lower-case hex.
[[nodiscard]] std::string RandomHex(size_t bytes);

}  // namespace drelm::platform::web
