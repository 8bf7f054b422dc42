// The console over HTTP with a real service: an action that asks a question waits for the
// page's answer, the answer given by POST reaches the controller, and a question no page
// answers gets its negative answer after the bounded wait.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "common/registry/registry.h"
#include "console/web/console_app.h"
#include "harnwick_suite.h"
#include "test_nodes.h"

namespace drelm::console::testing {
namespace {

using nlohmann::json;
using platform::registry::HKEY_LOCAL_MACHINE;
const std::u16string kLive = kProductKey;
const std::u16string kList = std::u16string(kProductKey) + u"\\TestList";

class ConsoleHttpTest : public service::testing::HarnwickSuite {
 protected:
  void Start(std::chrono::milliseconds answer_wait) {
    (void)common::RegDeleteKeyTree(HKEY_LOCAL_MACHINE, kWorkingKey);
    (void)common::RegDeleteKeyTree(HKEY_LOCAL_MACHINE, kProductKey);
    ASSERT_EQ(common::RegWriteDword(HKEY_LOCAL_MACHINE, kLive.c_str(), u"Installation type", 1), 1);
    ASSERT_EQ(common::RegWriteDword(HKEY_LOCAL_MACHINE, (kLive + u"\\Domains").c_str(), kCountValue, 1), 1);
    ASSERT_EQ(common::RegWriteDword(HKEY_LOCAL_MACHINE, kList.c_str(), kCountValue, 2), 1);
    ASSERT_EQ(common::RegWriteString(HKEY_LOCAL_MACHINE, (kList + u"\\0").c_str(), u"Name", u"first"), 1);
    ASSERT_EQ(common::RegWriteString(HKEY_LOCAL_MACHINE, (kList + u"\\1").c_str(), u"Name", u"second"), 1);
    web::ConsoleAppOptions options;
    options.children = TestRootChildren();
    options.answer_wait = answer_wait;
    options.helpers = {};
    app_ = std::make_unique<web::ConsoleApp>(options);
    std::string error;
    ASSERT_TRUE(app_->Start(&error)) << error;
    origin_ = "http://127.0.0.1:" + std::to_string(app_->Port());
    auto res = Client().Post("/session", {{"Origin", origin_}}, json{{"token", app_->Token()}}.dump(), "application/json");
    ASSERT_TRUE(res && res->status == 200);
    const std::string set = res->get_header_value("Set-Cookie");
    cookie_ = set.substr(0, set.find(';'));
  }
  void TearDown() override { app_.reset(); }

  httplib::Client Client() { return httplib::Client("127.0.0.1", app_->Port()); }
  json Post(const std::string& path, const json& body) {
    auto res = Client().Post(path.c_str(), {{"Cookie", cookie_}, {"Origin", origin_}}, body.dump(), "application/json");
    return res ? json::parse(res->body) : json{{"error", "no answer"}};
  }
  // ViewWhen - the view once ready answers true (at most 10 s).
  json ViewWhen(const std::function<bool(const json&)>& ready) {
    for (int i = 0; i < 500; ++i) {
      auto res = Client().Get("/api/view", {{"Cookie", cookie_}});
      if (res && res->status == 200) {
        json view = json::parse(res->body);
        if (ready(view)) return view;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the view never got ready";
    return json::object();
  }
  // SelectFirstRow - the test list shown and its first row selected.
  void SelectFirstRow() {
    json view = ViewWhen([](const json& v) { return v["tree"].size() > 1 && v["modals"].empty(); });
    int item = 0;
    for (const json& e : view["tree"]) {
      if (e["name"] == "Test list") item = e["item"];
    }
    ASSERT_NE(item, 0);
    Post("/api/action", {{"op", "select"}, {"item", item}});
    view = ViewWhen([](const json& v) { return v["result"]["rows"].size() == 2; });
    first_ = view["result"]["rows"][0]["cookie"];
    Post("/api/action", {{"op", "selectResult"}, {"cookie", first_}});
  }
  uint32_t ListCount() { return common::RegReadDword(HKEY_LOCAL_MACHINE, (std::u16string(kWorkingKey) + u"\\TestList").c_str(), kCountValue, 0); }

  std::unique_ptr<web::ConsoleApp> app_;
  std::string origin_, cookie_, first_;
};

TEST_F(ConsoleHttpTest, AnAnswerPostedByThePageReachesTheController) {
  Start(std::chrono::seconds(30));
  // Malformed requests are refused; the console's thread goes on.
  EXPECT_TRUE(Post("/api/action", {{"op", "menu"}, {"cookie", "not a number"}}).contains("error"));
  EXPECT_TRUE(Post("/api/action", {{"op", "select"}, {"item", "x"}}).contains("error"));
  SelectFirstRow();
  // The delete asks first; the request does not wait for the answer.
  EXPECT_EQ(Post("/api/action", {{"op", "verb"}, {"verb", "delete"}, {"cookie", first_}, {"scope", false}}),
            (json{{"modal", true}}));
  json view = ViewWhen([](const json& v) { return !v["modals"].empty(); });
  const json box = view["modals"][0];
  EXPECT_EQ(box["kind"], "box");
  EXPECT_EQ(box["text"], "Are you sure you want to delete 'first'?");
  // Anything else waits while the box is open.
  auto busy = Client().Post("/api/action", {{"Cookie", cookie_}, {"Origin", origin_}}, R"({"op":"expand","item":1})",
                            "application/json");
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 409);
  // A forged answer from another site is refused; the page's own is taken.
  auto forged = Client().Post(("/api/modal/" + std::to_string(box["id"].get<int>())).c_str(),
                              {{"Cookie", cookie_}, {"Origin", "http://attacker.example"}}, R"({"answer":6})", "application/json");
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->status, 403);
  EXPECT_EQ(Post("/api/modal/" + std::to_string(box["id"].get<int>()), {{"answer", mb::kIdYes}}), (json{{"ok", true}}));
  view = ViewWhen([](const json& v) { return v["modals"].empty() && v["result"]["rows"].size() == 1; });
  EXPECT_EQ(view["result"]["rows"][0]["cells"][0], "second");
  // The row leaves the view first; the list is written to the working copy right after it.
  for (int i = 0; i < 250 && ListCount() != 1u; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ListCount(), 1u);
}

TEST_F(ConsoleHttpTest, AQuestionNoPageAnswersGetsTheNegativeAnswer) {
  Start(std::chrono::milliseconds(300));
  SelectFirstRow();
  Post("/api/action", {{"op", "verb"}, {"verb", "delete"}, {"cookie", first_}, {"scope", false}});
  // No page listens to the events: after the wait the box answers No and nothing is deleted.
  json view = ViewWhen([](const json& v) { return v["modals"].empty() && v["result"]["rows"].size() == 2; });
  EXPECT_EQ(ListCount(), 2u);
}

}  // namespace
}  // namespace drelm::console::testing
