// web_server.cpp - the loopback HTTP server on cpp-httplib, its checks and the event route.
#include "platform/web/web_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

namespace drelm::platform::web {

std::string WebRequest::Param(const std::string& name) const {
  auto at = params.find(name);
  return at == params.end() ? std::string() : at->second;
}

std::string WebRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      return value;
    }
  }
  return {};
}

WebResponse WebResponse::Json(std::string body) {
  WebResponse response;
  response.body = std::move(body);
  return response;
}

WebResponse WebResponse::Error(int status, std::string_view message) {
  WebResponse response;
  response.status = status;
  response.body = nlohmann::json{{"error", std::string(message)}}.dump();
  return response;
}

std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> data(bytes);
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  size_t got = 0;
  while (fd >= 0 && got < bytes) {
    ssize_t n = read(fd, data.data() + got, bytes - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (fd >= 0) close(fd);
  // Without a random source there is no secret to hand out: stop loudly.
  if (got != bytes) std::abort();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : data) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

namespace {

bool IsLoopback(const std::string& address) {
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// ConstantTimeEqual - compares secrets without telling how much of them matched.
bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// CookieValue - the value of cookie name in a Cookie header.
std::string CookieValue(const std::string& header, const std::string& name) {
  size_t at = 0;
  while (at < header.size()) {
    while (at < header.size() && (header[at] == ' ' || header[at] == ';')) ++at;
    size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    std::string_view pair(header.data() + at, end - at);
    size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
    at = end + 1;
  }
  return {};
}

void CopyHeaders(const httplib::Headers& from, std::multimap<std::string, std::string>* to) {
  for (const auto& [key, value] : from) to->emplace(key, value);
}

// ConnectionThreads - the server's task queue: each connection gets a thread of its own while
// fewer than `most` are served, later ones wait for a free thread. A shared pool of a few
// threads let a handful of idle or trickling local clients hold every thread while the page's
// own request waited behind them.
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(size_t most) : most_(most) {}

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    if (running_ >= most_) {
      waiting_.push_back(std::move(fn));
      return;
    }
    ++running_;
    std::thread([this, fn = std::move(fn)]() mutable { Serve(std::move(fn)); }).detach();
  }

  // shutdown - waits until every connection (those still waiting too) was served.
  void shutdown() override {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
  }

 private:
  void Serve(std::function<void()> fn) {
    for (;;) {
      fn();
      std::lock_guard lock(mutex_);
      if (waiting_.empty()) {
        if (--running_ == 0) idle_.notify_all();
        return;
      }
      fn = std::move(waiting_.front());
      waiting_.pop_front();
    }
  }

  const size_t most_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> waiting_;
  size_t running_ = 0;
};

}  // namespace

struct WebServer::Impl {
  explicit Impl(WebServerOptions o) : options(std::move(o)), events(options.max_event_streams) {}

  WebServerOptions options;
  httplib::Server server;
  EventStream events;
  std::thread thread;
  std::atomic<int> port{0};
  std::set<std::string> allowed_hosts;
  std::set<std::string> allowed_origins;

  std::mutex mutex;
  std::string token = RandomHex(16);
  bool token_used = false;
  std::string session;  // the session id once the token was exchanged
  std::string session_reply = "{}";
  std::function<std::string()> page_data;

  bool HostAllowed(const httplib::Request& req) const { return allowed_hosts.count(req.get_header_value("Host")) != 0; }

  bool HasSession(const httplib::Request& req) {
    std::string value = CookieValue(req.get_header_value("Cookie"), options.cookie_name);
    std::lock_guard lock(mutex);
    return !session.empty() && ConstantTimeEqual(value, session);
  }

  const WebAsset* Asset(const std::string& path) const {
    const std::string wanted = path == "/" ? "/index.html" : path;
    for (const WebAsset& asset : options.assets) {
      if (asset.path == wanted) return &asset;
    }
    return nullptr;
  }

  static void Refuse(httplib::Response& res, int status, std::string_view message) {
    WebResponse error = WebResponse::Error(status, message);
    res.status = status;
    res.set_content(error.body, error.content_type);
  }

  // Check - every request: Host always; Origin on POST; the session but for assets and the
  // token exchange.
  httplib::Server::HandlerResponse Check(const httplib::Request& req, httplib::Response& res) {
    if (!HostAllowed(req)) {
      Refuse(res, 421, "This server answers only on its loopback address.");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method != "GET" && req.method != "HEAD") {
      if (allowed_origins.count(req.get_header_value("Origin")) == 0) {
        Refuse(res, 403, "Cross-origin request refused.");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    if (req.method == "POST" && req.path == "/session") return httplib::Server::HandlerResponse::Unhandled;
    if ((req.method == "GET" || req.method == "HEAD") && Asset(req.path) != nullptr) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    if (!HasSession(req)) {
      Refuse(res, 401, "Open the address this program printed to start a session.");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  // WithPageData - the page with its data block in *page, for a browser with the session;
  // false for any other file or request. No "<" is left in the JSON (each is written \u003c, in
  // JSON only ever inside a string), so nothing in it can end the block.
  bool WithPageData(const WebAsset& asset, const httplib::Request& req, std::string* page) {
    if (asset.path != "/index.html" || !page_data || !HasSession(req)) return false;
    const size_t head = asset.body.find("</head>");
    if (head == std::string_view::npos) return false;
    std::string block = "<script type=\"application/json\" id=\"page-data\">";
    for (char c : page_data()) {
      if (c == '<') block += "\\u003c";
      else block += c;
    }
    block += "</script>\n";
    *page = std::string(asset.body.substr(0, head)) + block + std::string(asset.body.substr(head));
    return true;
  }

  void Exchange(const httplib::Request& req, httplib::Response& res) {
    std::string offered;
    try {
      offered = nlohmann::json::parse(req.body).value("token", "");
    } catch (const nlohmann::json::exception&) {
    }
    std::lock_guard lock(mutex);
    if (token_used || !ConstantTimeEqual(offered, token)) {
      // A wrong guess burns the token too: it was shown once, to one person.
      if (!offered.empty()) token_used = true;
      Refuse(res, 403, "This address was already used or is not valid. Start the program again for a new one.");
      return;
    }
    token_used = true;
    session = RandomHex(32);
    res.set_header("Set-Cookie", options.cookie_name + "=" + session + "; Path=/; HttpOnly; SameSite=Strict");
    res.set_content(session_reply, "application/json");
  }

  void Route(const std::string& method, const std::string& pattern, WebHandler handler) {
    auto wrapped = [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
      WebRequest request;
      request.method = req.method;
      request.path = req.path;
      for (size_t i = 1; i < req.matches.size(); ++i) request.matches.push_back(req.matches[i].str());
      request.body = req.body;
      for (const auto& [key, value] : req.params) request.params.emplace(key, value);
      CopyHeaders(req.headers, &request.headers);
      WebResponse response;
      try {
        response = handler(request);
      } catch (const std::exception& e) {
        response = WebResponse::Error(500, e.what());
      }
      res.status = response.status;
      for (const auto& [key, value] : response.headers) res.set_header(key.c_str(), value.c_str());
      if (response.stream) {
        res.set_chunked_content_provider(
            response.content_type, [stream = std::move(response.stream)](size_t, httplib::DataSink& sink) {
              stream([&sink](std::string_view piece) {
                return piece.empty() || (sink.is_writable() && sink.write(piece.data(), piece.size()));
              });
              sink.done();
              return true;
            });
        return;
      }
      res.set_content(std::move(response.body), response.content_type.c_str());
    };
    if (method == "GET") server.Get(pattern, wrapped);
    else server.Post(pattern, wrapped);
  }

  // ServeAssetsAndEvents - the last route: the event stream and the embedded files.
  void ServeAssetsAndEvents() {
    Impl& impl = *this;
    impl.server.Get(R"(/.*)", [&impl](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/events") {
      auto subscriber = impl.events.Subscribe();
      if (!subscriber) return Impl::Refuse(res, 503, "Too many pages are open.");
      res.set_header("Cache-Control", "no-store");
      res.set_chunked_content_provider(
          "text/event-stream",
          [&impl, subscriber](size_t, httplib::DataSink& sink) {
            std::optional<std::string> next = impl.events.Next(subscriber, std::chrono::seconds(10));
            if (!next || !sink.is_writable() || !sink.write(next->data(), next->size())) {
              sink.done();
              return false;
            }
            return true;
          },
          [&impl, subscriber](bool) { impl.events.Unsubscribe(subscriber); });
      // Tell the page at once that it is connected (it reads the state then).
      impl.events.Publish("hello", "{}");
      return;
    }
    const WebAsset* asset = impl.Asset(req.path);
    if (asset == nullptr) return Impl::Refuse(res, 404, "Not found.");
    if (std::string page; impl.WithPageData(*asset, req, &page)) {
      res.set_header("Cache-Control", "no-store");
      res.set_content(page, std::string(asset->content_type));
      return;
    }
    res.set_header("Cache-Control", asset->immutable ? "max-age=31536000, immutable" : "no-cache");
    res.set_content(asset->body.data(), asset->body.size(), std::string(asset->content_type));
  });
  }
};

WebServer::WebServer(WebServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  Impl& impl = *impl_;
  const size_t most = static_cast<size_t>(std::max(impl.options.max_connections, 1));
  impl.server.new_task_queue = [most] { return new ConnectionThreads(most); };
  const int read_ms = std::max(impl.options.read_timeout_ms, 1);
  impl.server.set_read_timeout(read_ms / 1000, (read_ms % 1000) * 1000);
  impl.server.set_payload_max_length(impl.options.max_body);
  // An idle connection holds a request thread until it times out, and Stop waits for it: the
  // browser's idle connections would keep a program from ending for that long.
  impl.server.set_keep_alive_timeout(1);
  // A response goes out in several writes (headers, body): with Nagle's algorithm each waited
  // for the browser's delayed acknowledgement, some 40 ms per file of the page.
  impl.server.set_tcp_nodelay(true);
  impl.server.set_pre_routing_handler([&impl](const httplib::Request& req, httplib::Response& res) {
    // Nothing is compressed (web_server.h): cpp-httplib compresses every text answer in the
    // encoding the browser accepts, Brotli at its slowest setting, some 30 ms a script of the
    // page on the server's side for bytes that cost nothing on loopback; and it has no switch.
    // The request is the server's own object, made for this connection; without the header it
    // answers as it is.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    return impl.Check(req, res);
  });
  impl.server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.has_header("Content-Security-Policy")) res.set_header("Content-Security-Policy", kDefaultContentSecurityPolicy);
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    if (!res.has_header("X-Frame-Options")) res.set_header("X-Frame-Options", "DENY");
    if (!res.has_header("Cache-Control")) res.set_header("Cache-Control", "no-store");
  });
  impl.server.Post("/session", [&impl](const httplib::Request& req, httplib::Response& res) { impl.Exchange(req, res); });
}

WebServer::~WebServer() { Stop(); }

void WebServer::Get(std::string pattern, WebHandler handler) { impl_->Route("GET", pattern, std::move(handler)); }
void WebServer::Post(std::string pattern, WebHandler handler) { impl_->Route("POST", pattern, std::move(handler)); }

void WebServer::SetSessionReply(std::string json) {
  std::lock_guard lock(impl_->mutex);
  impl_->session_reply = std::move(json);
}

void WebServer::SetPageData(std::function<std::string()> data) { impl_->page_data = std::move(data); }

bool WebServer::Start(std::string* error) {
  Impl& impl = *impl_;
  if (!IsLoopback(impl.options.address)) {
    *error = "refusing to listen on " + impl.options.address + ": only loopback addresses are allowed";
    return false;
  }
  int port = impl.options.port == 0 ? impl.server.bind_to_any_port(impl.options.address)
                                    : (impl.server.bind_to_port(impl.options.address, impl.options.port)
                                           ? impl.options.port
                                           : -1);
  if (port <= 0) {
    *error = "cannot listen on " + impl.options.address + ":" + std::to_string(impl.options.port);
    return false;
  }
  impl.port = port;
  const std::string p = std::to_string(port);
  const bool v6 = impl.options.address.find(':') != std::string::npos;
  const std::string self = v6 ? "[" + impl.options.address + "]:" + p : impl.options.address + ":" + p;
  impl.allowed_hosts = {self, "localhost:" + p};
  for (const std::string& host : impl.allowed_hosts) impl.allowed_origins.insert("http://" + host);
  impl.ServeAssetsAndEvents();
  impl.thread = std::thread([&impl] { impl.server.listen_after_bind(); });
  while (!impl.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void WebServer::Stop() {
  Impl& impl = *impl_;
  impl.events.CloseAll();
  if (impl.thread.joinable()) {
    impl.server.stop();
    impl.thread.join();
  }
}

int WebServer::Port() const noexcept { return impl_->port; }

std::string WebServer::Url() const {
  const bool v6 = impl_->options.address.find(':') != std::string::npos;
  const std::string host = v6 ? "[" + impl_->options.address + "]" : impl_->options.address;
  return "http://" + host + ":" + std::to_string(impl_->port.load()) + "/#t=" + Token();
}

std::string WebServer::Token() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->token;
}

EventStream& WebServer::Events() noexcept { return impl_->events; }

}  // namespace drelm::platform::web
