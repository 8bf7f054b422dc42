// The engine state through libtessel.so's exports with two private Postfix instances, each with
// a milter daemon that follows the bindings of its instance: a start binds both (Postfix lists
// the milter, mail gets its disclaimer), a pause lets mail through without one, a stop takes
// the milter out of Postfix and mail still flows, and a start that fails on one instance takes
// back what it made. Python's email package judges the delivered mail.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/registry/product_key.h"
#include "common/registry/registry.h"
#include "mailhost/agent_standin_setup.h"
#include "mailhost/testing/mail_host_fixture.h"
#include "platform/registry/registry.h"
#include "platform/service/process.h"
#include "setup/binding/binding_store.h"
#include "tessel.h"

namespace {

namespace fs = std::filesystem;
namespace reg = drelm::platform::registry;
using drelm::mailhost::testing::MailHostFixture;
using drelm::platform::service::RunAndCapture;

constexpr char kCorpus[] = "/usr/lib/python3.11/test/test_email/data";
constexpr char kPhrase[] = "If you are not the intended recipient";
const char* const kDomains[] = {"ddd.com"};
using drelm::common::kProductKey;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TesselEngineStateE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char dir[] = "/tmp/drelm-tessel-state-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    root_ = dir;
    // The milter daemons inherit DRELM_ROOT and so read the store written here.
    ::setenv("DRELM_ROOT", root_.c_str(), 1);
    // A restart asks this root's supervisor for the mail host service, never the machine's.
    ::setenv("DRELM_SERVICE_MANAGER", "supervisor", 1);
    reg::RegUseStoreFile(reg::RegStore::kMachine, root_ / "var/lib/drelm/machine.db");
    ASSERT_EQ(AgentStandinWriteDefaultConfiguration(kDomains, 1), 0);
    ASSERT_EQ(drelm::common::RegWriteStringA(reg::HKEY_LOCAL_MACHINE, kProductKey,
                                             u"Installation path", CORVANE_FOLDER "/"),
              1);
    for (int i = 0; i < 2; ++i) {
      drelm::mailhost::testing::MailHostOptions options;
      options.milterArgs = {"--instance", std::to_string(i + 1)};
      options.milterInPostfix = false;
      hosts_[i] = std::make_unique<MailHostFixture>("bindings", options);
      ASSERT_TRUE(hosts_[i]->Ok()) << "private Postfix " << i + 1 << " did not start";
      ASSERT_TRUE(drelm::setup::binding::WriteVirtualServer(
          {i + 1, (hosts_[i]->Dir() / "etc").string(), hosts_[i]->MilterSocket()}));
    }
    tessel_ = ::dlopen(TESSEL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(tessel_, nullptr) << ::dlerror();
  }

  static void TearDownTestSuite() {
    for (auto& host : hosts_) {
      if (host) host->keep = ::testing::Test::HasFailure();
      host.reset();
    }
    if (tessel_ != nullptr) ::dlclose(tessel_);
    reg::RegUseStoreFile(reg::RegStore::kMachine, {});
    ::unsetenv("DRELM_ROOT");
    ::unsetenv("DRELM_SERVICE_MANAGER");
    std::error_code ignored;
    if (!::testing::Test::HasFailure()) fs::remove_all(root_, ignored);
  }

  template <class F>
  static F* Export(const char* name) {
    return reinterpret_cast<F*>(::dlsym(tessel_, name));
  }
  static int32_t SetState(uint32_t op, std::string* text = nullptr) {
    char buffer[512] = "";
    const int32_t result = Export<decltype(SetServiceState)>("SetServiceState")(op, buffer, sizeof buffer);
    if (text != nullptr) *text = buffer;
    return result;
  }
  static int32_t State() {
    char buffer[512] = "";
    return Export<decltype(GetServiceState)>("GetServiceState")(buffer, sizeof buffer);
  }
  static std::string Milters(int host) {
    std::string out;
    EXPECT_EQ(RunAndCapture({"/usr/sbin/postconf", "-c", (hosts_[host]->Dir() / "etc").string(), "-h",
                             "smtpd_milters", "non_smtpd_milters"},
                            &out),
              0);
    return out;
  }

  // Deliver - msg_01 with token through a host: the message as the capture server got it
  // ("" when it did not arrive; a reply other than 250 in *fault), the file sent in *sent.
  static std::string Deliver(int host, const std::string& token, fs::path* sent = nullptr,
                             std::string* fault = nullptr) {
    const fs::path original = root_ / ("sent-" + token + ".eml");
    if (sent != nullptr) *sent = original;
    std::string text = "X-State-Token: " + token + "\n" + ReadFile(fs::path(kCorpus) / "msg_01.txt");
    std::string crlf;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) crlf += '\r';
      crlf += text[i];
    }
    std::ofstream(original, std::ios::binary) << crlf;
    const int reply = drelm::mailhost::testing::SendMail(hosts_[host]->SmtpPort(), "bbb@ddd.com", {"b@y.test"}, crlf);
    if (reply != 250) {
      if (fault != nullptr) *fault = "not accepted: " + std::to_string(reply);
      return "";
    }
    for (int i = 0; i < 600; ++i) {
      for (const auto& entry : fs::directory_iterator(hosts_[host]->Dir() / "captured")) {
        if (entry.path().extension() != ".eml") continue;
        std::string delivered = ReadFile(entry.path());
        if (delivered.find(token) != std::string::npos) return delivered;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (fault != nullptr) *fault = "not delivered";
    return "";
  }

  // SendAndJudge - msg_01 through a host; "ok" when it arrived with (added) or without the
  // disclaimer as Python's email package reads it, else the fault.
  static std::string SendAndJudge(int host, const std::string& token, bool added) {
    fs::path original;
    std::string fault;
    const std::string delivered = Deliver(host, token, &original, &fault);
    if (delivered.empty()) return fault;
    const fs::path received = root_ / ("received-" + token + ".eml");
    std::ofstream(received, std::ios::binary) << delivered;
    std::string verdict;
    RunAndCapture({"/usr/bin/python3", DRELM_SOURCE_DIR "/mailhost/tests/milter_engine_check.py", original.string(),
                   received.string(), added ? "1" : "0", kPhrase},
                  &verdict);
    while (!verdict.empty() && verdict.back() == '\n') verdict.pop_back();
    return verdict;
  }

  // Regtool - regtool with args (the store of DRELM_ROOT); its exit status.
  static int Regtool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {DRELM_BINARY_DIR "/tools/regtool/regtool"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string output;
    return RunAndCapture(argv, &output);
  }

  static inline std::unique_ptr<MailHostFixture> hosts_[2];
  static inline fs::path root_;
  static inline void* tessel_ = nullptr;
};

TEST_F(TesselEngineStateE2E, StartPauseStopOverTwoInstances) {
  std::string text;
  ASSERT_EQ(SetState(0, &text), 0) << text;
  for (int host : {0, 1}) {
    SCOPED_TRACE(host + 1);
    EXPECT_EQ(Milters(host), hosts_[host]->MilterSocket() + "\n" + hosts_[host]->MilterSocket() + "\n");
    EXPECT_EQ(SendAndJudge(host, "started-" + std::to_string(host), true), "ok");
  }
  EXPECT_EQ(State(), 2) << "the milter hosts loaded the engine";

  ASSERT_EQ(SetState(2, &text), 0) << text;
  EXPECT_EQ(State(), 1);
  for (int host : {0, 1}) {
    SCOPED_TRACE(host + 1);
    EXPECT_EQ(SendAndJudge(host, "paused-" + std::to_string(host), false), "ok");
  }

  ASSERT_EQ(SetState(1, &text), 0) << text;
  EXPECT_EQ(State(), 0);
  for (int host : {0, 1}) {
    SCOPED_TRACE(host + 1);
    EXPECT_EQ(Milters(host), "\n\n");
    EXPECT_EQ(SendAndJudge(host, "stopped-" + std::to_string(host), false), "ok");
  }

  // The time of one start, stop and restart cycle over both instances.
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(SetState(0, &text), 0) << text;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(SetState(1, &text), 0) << text;
  const auto stopped = std::chrono::steady_clock::now();
  ASSERT_EQ(SetState(3, &text), 0) << text;
  EXPECT_EQ(text, "Successfully restarted the service.");
  const auto restarted = std::chrono::steady_clock::now();
  using ms = std::chrono::milliseconds;
  std::printf("start %lld ms, stop %lld ms, restart %lld ms (2,000 ms of it the pause)\n",
              static_cast<long long>(std::chrono::duration_cast<ms>(started - begin).count()),
              static_cast<long long>(std::chrono::duration_cast<ms>(stopped - started).count()),
              static_cast<long long>(std::chrono::duration_cast<ms>(restarted - stopped).count()));
  EXPECT_EQ(SendAndJudge(0, "restarted", true), "ok");
}

// A restart takes the bindings away and makes them again. Mail that arrives meanwhile waits for
// the engine instead of passing it by, and the first message sent the moment the restart
// returns gets its disclaimer too - every time.
TEST_F(TesselEngineStateE2E, MailDuringAndRightAfterARestartGetsTheDisclaimer) {
  std::string text;
  ASSERT_EQ(SetState(0, &text), 0) << text;
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    const std::string tag = std::to_string(round);
    std::string restartText;
    int32_t restarted = -1;
    std::thread restart([&] { restarted = SetState(3, &restartText); });
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // into the stop and the pause
    const std::string during = SendAndJudge(0, "during-restart-" + tag, true);
    restart.join();
    ASSERT_EQ(restarted, 0) << restartText;
    EXPECT_EQ(SendAndJudge(0, "after-restart-" + tag, true), "ok");
    EXPECT_EQ(during, "ok");
  }
  EXPECT_EQ(Milters(0), hosts_[0]->MilterSocket() + "\n" + hosts_[0]->MilterSocket() + "\n");
  EXPECT_EQ(State(), 2);
}

TEST_F(TesselEngineStateE2E, StartFailingOnOneInstanceTakesBackTheOther) {
  ASSERT_TRUE(drelm::setup::binding::WriteVirtualServer(
      {2, (root_ / "no-postfix-here").string(), hosts_[1]->MilterSocket()}));
  std::string text;
  EXPECT_LT(SetState(0, &text), 0);
  EXPECT_EQ(text.rfind("Failed to start the service (", 0), 0u) << text;
  EXPECT_EQ(Milters(0), "\n\n");
  EXPECT_EQ(State(), 0);
  EXPECT_EQ(drelm::common::RegReadDword(reg::HKEY_LOCAL_MACHINE, kProductKey, u"Status", 77), 0u);
  EXPECT_EQ(SendAndJudge(0, "failed-start", false), "ok");
}

// SeenByTheEngines - waits until a marked change reaches the running engines: each asks the
// store at most once a second, so the first message a second after the change carries it.
void SeenByTheEngines() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }

// The administrator changes the plain-text disclaimer with regtool: the first message a
// second later carries it. A change that nobody marks stays unseen by the running engines
// until a restart, which makes them take the configuration as it is.
TEST_F(TesselEngineStateE2E, ChangesTakeEffectWithTheNextMessage) {
  const std::u16string record = std::u16string(kProductKey) + u"\\Disclaimers\\PlainText\\0";
  std::string text;
  ASSERT_EQ(SetState(0, &text), 0) << text;
  EXPECT_NE(Deliver(0, "before-change").find(kPhrase), std::string::npos);

  ASSERT_EQ(Regtool({"set", "HKLM\\Software\\Hollinar\\Drelm Disclaimer\\Disclaimers\\PlainText\\0",
                     "Bottom disclaimer", "sz", "Set with regtool, seen at once."}),
            0);
  SeenByTheEngines();
  const std::string changed = Deliver(0, "after-regtool");
  EXPECT_NE(changed.find("Set with regtool, seen at once."), std::string::npos) << changed;
  EXPECT_EQ(changed.find(kPhrase), std::string::npos);

  ASSERT_EQ(drelm::common::RegWriteString(reg::HKEY_LOCAL_MACHINE, record.c_str(), u"Bottom disclaimer",
                                          u"Written behind the engines' back."),
            1);
  EXPECT_NE(Deliver(0, "unmarked").find("Set with regtool, seen at once."), std::string::npos);
  ASSERT_EQ(SetState(3, &text), 0) << text;
  EXPECT_EQ(text, "Successfully restarted the service.");
  EXPECT_NE(Deliver(0, "after-restart").find("Written behind the engines' back."), std::string::npos);
}

// harnwick's stop leaves "Com up time" 0 (and marks the configuration): the engines add
// nothing, and the state says that the engine is not loaded; its start brings both back.
TEST_F(TesselEngineStateE2E, WhileTheServiceIsStoppedTheStateSaysTheEngineIsNotLoaded) {
  const std::u16string status = std::u16string(kProductKey) + u"\\Status";
  std::string text;
  ASSERT_EQ(SetState(0, &text), 0) << text;
  EXPECT_EQ(SendAndJudge(0, "service-running", true), "ok");
  EXPECT_EQ(State(), 2);

  ASSERT_EQ(drelm::common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, status.c_str(), u"Com up time", 0), 1);
  ASSERT_TRUE(drelm::common::MarkConfigurationChanged());
  SeenByTheEngines();
  EXPECT_EQ(SendAndJudge(0, "service-stopped", false), "ok");
  char sentence[512] = "";
  EXPECT_EQ(Export<decltype(GetServiceState)>("GetServiceState")(sentence, sizeof sentence), 3);
  EXPECT_NE(std::string(sentence).find("HARNWICK"), std::string::npos) << sentence;

  ASSERT_EQ(drelm::common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, status.c_str(), u"Com up time", 1), 1);
  ASSERT_TRUE(drelm::common::MarkConfigurationChanged());
  SeenByTheEngines();
  EXPECT_EQ(SendAndJudge(0, "service-back", true), "ok");
  EXPECT_EQ(State(), 2);
}

}  // namespace
