// The web layer's security with httplib's own client as the peer: the one-time token, the
// session cookie, the Host and Origin checks and the policy on every answer; and the UI
// thread's modal loops.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/web/ui_dispatcher.h"
#include "platform/web/web_server.h"

namespace drelm::platform::web {
namespace {

constexpr WebAsset kAssets[] = {{"/index.html", "text/html; charset=utf-8", "<!DOCTYPE html><p>page</p>"},
                                {"/page-0123456789abcdef.js", "text/javascript; charset=utf-8", "'use strict';", true}};
constexpr char kSessionReply[] = "{\"first\":\"what the page asks first\"}";

class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WebServerOptions options;
    options.assets = kAssets;
    server_ = std::make_unique<WebServer>(options);
    server_->Post("/api/echo", [](const WebRequest& r) { return WebResponse::Json("{\"got\":\"" + r.body + "\"}"); });
    server_->Get("/api/data", [](const WebRequest&) { return WebResponse::Json("{\"secret\":1}"); });
    server_->SetSessionReply(kSessionReply);
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    self_ = "127.0.0.1:" + std::to_string(server_->Port());
  }

  httplib::Client Client() { return httplib::Client("127.0.0.1", server_->Port()); }

  // Session - the token exchanged for the cookie; the Cookie header value.
  std::string Session() {
    auto res = Client().Post("/session", {{"Origin", "http://" + self_}}, "{\"token\":\"" + server_->Token() + "\"}",
                             "application/json");
    EXPECT_TRUE(res);
    if (!res || res->status != 200) return {};
    std::string cookie = res->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    return cookie.substr(0, cookie.find(';'));
  }

  std::unique_ptr<WebServer> server_;
  std::string self_;
};

TEST_F(WebServerTest, OnlyASessionOfThisServerReachesTheRoutes) {
  const std::string cookie = Session();
  ASSERT_FALSE(cookie.empty());
  const std::string origin = "http://" + self_;
  struct Row {
    const char* name;
    bool post;
    httplib::Headers headers;
    int status;
  } rows[] = {
      {"with the session", false, {{"Cookie", cookie}}, 200},
      {"no cookie", false, {}, 401},
      {"a made-up session", false, {{"Cookie", "session=" + std::string(64, 'a')}}, 401},
      {"a foreign Host (DNS rebinding)", false, {{"Cookie", cookie}, {"Host", "attacker.example:" + std::to_string(server_->Port())}}, 421},
      {"a POST with the session and our Origin", true, {{"Cookie", cookie}, {"Origin", origin}}, 200},
      {"a cross-origin POST", true, {{"Cookie", cookie}, {"Origin", "http://attacker.example"}}, 403},
      {"a POST without Origin", true, {{"Cookie", cookie}}, 403},
      {"localhost is this server too", false, {{"Cookie", cookie}, {"Host", "localhost:" + std::to_string(server_->Port())}}, 200},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto client = Client();
    auto res = row.post ? client.Post("/api/echo", row.headers, "x", "text/plain") : client.Get("/api/data", row.headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, row.status);
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), kDefaultContentSecurityPolicy);
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
  }
  // The page itself needs no session; it holds nothing.
  auto page = Client().Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
}

TEST_F(WebServerTest, TheTokenWorksOnceAndAWrongOneBurnsIt) {
  auto client = Client();
  const httplib::Headers origin{{"Origin", "http://" + self_}};
  auto wrong = client.Post("/session", origin, "{\"token\":\"00000000000000000000000000000000\"}", "application/json");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 403);
  auto right = client.Post("/session", origin, "{\"token\":\"" + server_->Token() + "\"}", "application/json");
  ASSERT_TRUE(right);
  EXPECT_EQ(right->status, 403) << "a guess ends the token";
  EXPECT_TRUE(right->get_header_value("Set-Cookie").empty());
}

TEST_F(WebServerTest, ASecondExchangeIsRefusedAndGetsNoSessionReply) {
  const httplib::Headers origin{{"Origin", "http://" + self_}};
  const std::string body = "{\"token\":\"" + server_->Token() + "\"}";
  auto first = Client().Post("/session", origin, body, "application/json");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->body, kSessionReply);
  auto again = Client().Post("/session", origin, body, "application/json");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 403);
  EXPECT_EQ(again->body.find("first"), std::string::npos);
}

TEST_F(WebServerTest, AnswersGoAsTheyAreAndOnlyAHashNamedFileIsKept) {
  const std::string cookie = Session();
  struct Row {
    const char* name;
    const char* path;
    std::string body;
    const char* cache;
  } rows[] = {
      {"the page", "/", std::string(kAssets[0].body), "no-cache"},
      {"its bundle, named by its hash", "/page-0123456789abcdef.js", std::string(kAssets[1].body), "max-age=31536000, immutable"},
      {"a route", "/api/data", "{\"secret\":1}", "no-store"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto client = Client();
    client.set_decompress(false);
    auto res = client.Get(row.path, {{"Cookie", cookie}, {"Accept-Encoding", "gzip, deflate, br"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Encoding"), "");
    EXPECT_EQ(res->body, row.body);
    EXPECT_EQ(res->get_header_value("Cache-Control"), row.cache);
  }
}

// The data a page would ask for first goes into the page only for a browser with the session:
// a markup-looking text in it stays inside its data block, and that page is never stored.
TEST(WebServerPageDataTest, OnlyAPageLoadedWithTheSessionCarriesItsDataAndNothingEndsTheBlock) {
  static constexpr WebAsset kPage[] = {{"/index.html", "text/html; charset=utf-8",
                                        "<!DOCTYPE html><head><title>t</title></head><body></body>"}};
  const nlohmann::json data = {{"name", "</script><script>alert(1)</script><!--"}, {"n", 1}};
  WebServerOptions options;
  options.assets = kPage;
  WebServer server(options);
  server.SetPageData([&] { return data.dump(); });
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  httplib::Client client("127.0.0.1", server.Port());
  const std::string self = "http://127.0.0.1:" + std::to_string(server.Port());

  auto plain = client.Get("/");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->body, kPage[0].body) << "no session, no data";
  EXPECT_EQ(plain->get_header_value("Cache-Control"), "no-cache");

  auto exchanged = client.Post("/session", {{"Origin", self}}, "{\"token\":\"" + server.Token() + "\"}", "application/json");
  ASSERT_TRUE(exchanged);
  const std::string cookie = exchanged->get_header_value("Set-Cookie").substr(0, exchanged->get_header_value("Set-Cookie").find(';'));
  auto page = client.Get("/", {{"Cookie", cookie}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"), kDefaultContentSecurityPolicy);
  const std::string open = "<script type=\"application/json\" id=\"page-data\">";
  const size_t start = page->body.find(open);
  ASSERT_NE(start, std::string::npos) << page->body;
  const size_t end = page->body.find("</script>", start);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(page->body.substr(end), "</script>\n</head><body></body>") << "the first </script> ends the block";
  EXPECT_EQ(nlohmann::json::parse(page->body.substr(start + open.size(), end - start - open.size())), data);
}

TEST_F(WebServerTest, StopDoesNotWaitLongForAnIdleBrowserConnection) {
  // A browser keeps its connections open between requests; the program behind the page ends
  // soon after its page is done with all the same.
  httplib::Client client = Client();
  client.set_keep_alive(true);
  auto res = client.Get("/index.html");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  const auto start = std::chrono::steady_clock::now();
  server_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

TEST(WebServerStartTest, OnlyLoopbackAddressesAreServed) {
  WebServerOptions options;
  options.address = "0.0.0.0";
  WebServer server(options);
  std::string error;
  EXPECT_FALSE(server.Start(&error));
  EXPECT_NE(error.find("loopback"), std::string::npos) << error;
}

TEST(UiDispatcherTest, AModalTakesOnlyItsOwnTasksAndRefusesTheRest) {
  UiDispatcher ui;
  ui.Start();
  std::atomic<uint64_t> modal{0};
  std::promise<int> answer;
  ASSERT_TRUE(ui.Post([&] {
    modal = ui.BeginModal();
    int got = 0;
    ui.Post([&] { got = 7; ui.EndModal(modal); }, modal);
    ui.RunModal(modal, {});
    answer.set_value(got);
  }));
  EXPECT_EQ(answer.get_future().get(), 7);

  // While a modal waits, top-level calls are refused at once and run after it.
  std::atomic<bool> top_ran{false};
  std::promise<void> opened;
  ASSERT_TRUE(ui.Post([&] {
    modal = ui.BeginModal();
    opened.set_value();
    ui.RunModal(modal, {});
  }));
  opened.get_future().wait();
  EXPECT_EQ(ui.Call([&] { top_ran = true; }, std::chrono::milliseconds(100)), CallResult::kBusy);
  std::promise<void> top_done;
  ASSERT_TRUE(ui.Post([&] {
    top_ran = true;
    top_done.set_value();
  }));
  // The modal's own task, queued after it, runs first: the top-level task is still waiting.
  bool ran_inside_modal = true;
  EXPECT_EQ(ui.CallAt(
                modal,
                [&] {
                  ran_inside_modal = top_ran;
                  ui.EndModal(modal);
                },
                std::chrono::seconds(60)),
            CallResult::kDone);
  EXPECT_FALSE(ran_inside_modal);
  EXPECT_EQ(top_done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(top_ran);
  ui.Stop();
}

}  // namespace
}  // namespace drelm::platform::web

namespace drelm::platform::web {
namespace {

// LocalClient - a plain TCP connection to the server; Send - bytes on it.
struct LocalClient {
  explicit LocalClient(int port) : fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    connected = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~LocalClient() { close(fd); }
  void Send(std::string_view bytes) const { (void)!write(fd, bytes.data(), bytes.size()); }
  int fd;
  bool connected = false;
};

// Serving - the test page's server with the read time limit given, started.
std::unique_ptr<WebServer> Serving(int read_timeout_ms) {
  WebServerOptions options;
  options.assets = kAssets;
  options.read_timeout_ms = read_timeout_ms;
  auto server = std::make_unique<WebServer>(options);
  std::string error;
  EXPECT_TRUE(server->Start(&error)) << error;
  return server;
}

// 100 connections that begin a request and go quiet and 16 that stop within their headers take
// no request thread from the page: its request is answered while every one of them still waits
// (the read time limit is made far longer than the client's own, so only a thread of its own
// can answer it in time).
TEST(WebServerLoad, IdleAndSlowLocalClientsDoNotHoldThePage) {
  const std::unique_ptr<WebServer> served = Serving(120000);
  WebServer& server = *served;
  std::vector<std::unique_ptr<LocalClient>> crowd;
  for (int i = 0; i < 116; ++i) {
    crowd.push_back(std::make_unique<LocalClient>(server.Port()));
    ASSERT_TRUE(crowd.back()->connected);
    // The idle ones have begun a request line, so the short keep-alive limit does not close them.
    crowd.back()->Send(i < 100 ? "G" : "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
  }
  httplib::Client client("127.0.0.1", server.Port());
  client.set_connection_timeout(30);
  client.set_read_timeout(30);
  auto page = client.Get("/");
  ASSERT_TRUE(page) << httplib::to_string(page.error());
  EXPECT_EQ(page->status, 200);
  // None of the crowd was closed to make room.
  for (const auto& one : crowd) {
    char byte;
    EXPECT_EQ(recv(one->fd, &byte, 1, MSG_DONTWAIT), -1);
  }
  crowd.clear();
  server.Stop();
}

// A connection that stops sending within its request is closed after the read time limit.
TEST(WebServerLoad, AStalledRequestIsClosedAfterTheReadTimeLimit) {
  const std::unique_ptr<WebServer> served = Serving(200);
  WebServer& server = *served;
  LocalClient slow(server.Port());
  ASSERT_TRUE(slow.connected);
  slow.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: a");
  std::string answer;
  char buffer[512];
  ssize_t n;
  while ((n = recv(slow.fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
  EXPECT_EQ(n, 0);  // closed by the server, not answered with a page
  EXPECT_EQ(answer.find("page"), std::string::npos);
  server.Stop();
}

}  // namespace
}  // namespace drelm::platform::web
