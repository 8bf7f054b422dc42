// RestartIIS's decisions before any service is touched: the engine's state, the reason and the
// administrator's answer; a fake service manager records what was controlled.
#include "setup/progress/mail_host_restart.h"

#include <gtest/gtest.h>

#include <map>

#include "common/registry/registry.h"
#include "platform/registry/tests/temp_store.h"
#include "setup/progress/product_key.h"
#include "setup/progress/tests/recording_view.h"

namespace drelm::setup::progress {
namespace {

namespace ps = platform::service;
using platform::registry::HKEY_LOCAL_MACHINE;

// FakeServices - services that change state at once; every control is recorded.
class FakeServices : public ps::ServiceManager {
 public:
  // Install fills this map, and the dependencies stored in it are what ListDependants searches.
  // Query reports a service as known just when it has an entry here.
  std::map<std::string, ps::ServiceConfig> services;
  // Kept apart from services: a name without an entry counts as stopped, because operator[] adds
  // it as false.
  std::map<std::string, bool> running;
  std::vector<std::string> controls;
  std::string refusesToStart;  // a service whose start fails (disabled)

  uint32_t Install(const ps::ServiceConfig& c) override {
    services[c.name] = c;
    return 0;
  }
  uint32_t Remove(std::string_view) override { return 0; }
  uint32_t Start(std::string_view name) override {
    // Recorded before the outcome is known, so refused starts also appear in controls. Tests that
    // compare the whole list therefore see each attempt, not just the successful ones.
    controls.push_back("start " + std::string(name));
    if (name == refusesToStart) return 1058;
    // A start of a running service and a stop of a stopped one return the Win32 codes for those
    // states (1056 and 1062) and change nothing.
    if (running[std::string(name)]) return 1056;
    running[std::string(name)] = true;
    return 0;
  }
  uint32_t Stop(std::string_view name) override {
    controls.push_back("stop " + std::string(name));
    if (!running[std::string(name)]) return 1062;
    running[std::string(name)] = false;
    return 0;
  }
  uint32_t Query(std::string_view name, ps::ServiceStatus* out) override {
    if (!services.count(std::string(name))) return 1060;
    out->state = running[std::string(name)] ? ps::ServiceState::kRunning : ps::ServiceState::kStopped;
    return 0;
  }
  uint32_t ListDependants(std::string_view name, std::vector<std::string>* out) override {
    out->clear();
    // Lists direct dependants alone, in name order because the map is sorted. A chain of
    // dependants would have to be followed by the caller, one call per level.
    for (const auto& [n, c] : services)
      for (const auto& d : c.dependencies)
        if (d == name) out->push_back(n);
    return 0;
  }
};

// Answers - the administrator: a fixed answer, and what was asked or shown.
class Answers : public UserPrompt {
 public:
  explicit Answers(bool yes) : yes_(yes) {}
  bool AskYesNo(TesselWindow*, const std::string& text) override {
    asked.push_back(text);
    return yes_;
  }
  void Show(TesselWindow*, const std::string& text) override { shown.push_back(text); }
  std::vector<std::string> asked, shown;

 private:
  bool yes_;
};

// Each test begins with a mail host and one dependant, both running, so a complete restart makes
// four controls: two stops and two starts.
class MailHostRestartTest : public platform::registry::testing::TempStoreTest {
 protected:
  void SetUp() override {
    TempStoreTest::SetUp();
    ASSERT_EQ(services_.Install({"drelm-milter", "Mail host", "", {"/bin/true"}, {}, ps::StartType::kDemand}), 0u);
    ASSERT_EQ(services_.Install({"drelm-mta", "MTA", "", {"/bin/true"}, {"drelm-milter"}, ps::StartType::kDemand}), 0u);
    services_.running = {{"drelm-milter", true}, {"drelm-mta", true}};
  }
  void SetStatus(uint32_t status) {
    ASSERT_EQ(common::RegWriteDword(HKEY_LOCAL_MACHINE, kProductKey, kStatusValue, status), 1);
  }
  FakeServices services_;
  // The dialogs tick every millisecond here, which also shortens the one-tick pause that
  // RestartMailHost makes before it touches a service.
  testing::RecordViews views_{1};
};

TEST_F(MailHostRestartTest, StoppedEngineAndReasonDecideWhetherToAsk) {
  // In the removal and forced rows the answer is No but the result is 0, which shows that the
  // prompt was not consulted. The first two rows answer Yes and still get 1, because the status
  // check comes before the question.
  struct Row {
    const char* name;
    uint32_t status, reason;
    bool answer;
    int32_t result;
    size_t asked, shown;
  } rows[] = {
      {"installation with a stopped engine: nothing", 0, 0, true, 1, 0, 0},
      {"changed configuration with a stopped engine: told why", 0, 1, true, 1, 0, 1},
      {"removal: no question even when stopped", 0, 4, false, 0, 0, 0},
      {"forced: no question", 0, 5, false, 0, 0, 0},
      {"running engine, answered No", 2, 3, false, 1, 1, 0},
      {"running engine, answered Yes", 2, 1, true, 0, 1, 0},
  };
  for (const Row& r : rows) {
    SetStatus(r.status);
    // The rows share one fake. A row that restarts leaves both services running again, so clearing
    // the recorded controls is enough to start the next row afresh.
    services_.controls.clear();
    Answers answers(r.answer);
    EXPECT_EQ(RestartMailHost(services_, answers, nullptr, r.reason), r.result) << r.name;
    EXPECT_EQ(answers.asked.size(), r.asked) << r.name;
    EXPECT_EQ(answers.shown.size(), r.shown) << r.name;
    // Ties the result to the effect: a result of 1 in this table must mean that no service was
    // touched, and 0 that some were.
    EXPECT_EQ(services_.controls.empty(), r.result != 0) << r.name;
  }
}

TEST_F(MailHostRestartTest, DependantStopsFirstAndStartsLast) {
  SetStatus(2);
  Answers answers(true);
  ASSERT_EQ(RestartMailHost(services_, answers, nullptr, 5), 0);
  EXPECT_EQ(services_.controls,
            (std::vector<std::string>{"stop drelm-mta", "stop drelm-milter", "start drelm-milter", "start drelm-mta"}));
  // The first two entries are the caption and text from the view's Show; the rest are one SetText
  // for each step, in the same order as the controls above.
  std::vector<std::string> texts = views_.shown->texts;
  EXPECT_EQ(texts, (std::vector<std::string>{"Restarting IIS", "Restarting...", "Stopping: drelm-mta",
                                             "Stopping: drelm-milter", "Starting: drelm-milter", "Starting: drelm-mta"}));
}

TEST_F(MailHostRestartTest, FailureIsShownWithItsReason) {
  SetStatus(2);
  // The dependant keeps its entry, so the mail host is the one service missing. Reason 5 asks
  // nothing, which makes the failure sentence the single message expected in shown.
  services_.services.erase("drelm-milter");  // the mail host is not installed
  services_.running.clear();
  Answers answers(true);
  EXPECT_EQ(RestartMailHost(services_, answers, nullptr, 5), 1);
  ASSERT_EQ(answers.shown.size(), 1u);
  // rfind with position 0 is a prefix test. The reason after the line break is left out because it
  // comes from the system's error text.
  EXPECT_EQ(answers.shown[0].rfind("Failed to restart IIS.\n", 0), 0u) << answers.shown[0];
}

// The engine state's restart: no question, no view; a mail host that no service manager runs
// is left alone, a failure comes back with its sentence.
TEST_F(MailHostRestartTest, ServiceRestartOfTheEngineStateAsksNothing) {
  // Status 0 would make RestartMailHost stop for most reasons; RestartMailHostService does not
  // read it and restarts anyway.
  SetStatus(0);
  std::string error;
  ASSERT_EQ(RestartMailHostService(services_, &error), 0) << error;
  EXPECT_EQ(services_.controls,
            (std::vector<std::string>{"stop drelm-mta", "stop drelm-milter", "start drelm-milter", "start drelm-mta"}));
  EXPECT_EQ(views_.shown->shows, 0) << "no progress view";

  services_.controls.clear();
  services_.refusesToStart = "drelm-milter";
  // Code 1058 is 0x422, and wrapped as a Win32 HRESULT it becomes 0x80070422. The cast is needed
  // because the function returns a signed number.
  EXPECT_EQ(RestartMailHostService(services_, &error), static_cast<int32_t>(0x80070422u));
  EXPECT_EQ(error.rfind("Failed to restart IIS.\n", 0), 0u) << error;

  // refusesToStart is still set, yet the result is 0: Query fails first, so no start is tried and
  // controls stays empty.
  services_.services.erase("drelm-milter");
  services_.controls.clear();
  EXPECT_EQ(RestartMailHostService(services_, &error), 0);
  EXPECT_TRUE(services_.controls.empty());
}

}  // namespace
}  // namespace drelm::setup::progress
