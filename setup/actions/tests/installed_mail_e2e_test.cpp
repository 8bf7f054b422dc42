// The installed product under faults and restarts, with mail flowing: scripts/install into a
// temporary root and prefix, bound to a private Postfix, the services under the own supervisor.
// Restarts through tessel-setup while six clients send never let a message out without its
// disclaimer or twice, take seconds each and never trip the crash guard; a milter that is
// killed is started again and mail flows with disclaimers within seconds; a crash loop that
// makes the engine disable itself is said by every status a person reads, with how to start it
// again, and an error event.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/log/event_log.h"
#include "common/registry/product_key.h"
#include "setup/actions/tests/installed_copy.h"

namespace drelm::setup::actions {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::InstalledCopyTest;
using testing::kPhrase;
using testing::kRegtool;
using testing::kSettingsFile;
using testing::Outputs;
using testing::ReadFile;
using testing::RunBoth;

constexpr char kSender[] = "anna@example.com";  // the sample settings disclaim example.com
constexpr char kEngineSource[] = "Drelm Disclaimer";
constexpr uint16_t kEventTypeError = 1;
constexpr uint32_t kEventStoppedState = 0xC00004D5u;  // the engine disabled itself

// Count - how often needle occurs in text.
size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

class InstalledMailTest : public InstalledCopyTest {
 protected:
  void SetUp() override {
    InstalledCopyTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(testing::RunTool({kRegtool, "import", kSettingsFile}).exitCode, 0);
    const Outputs run = Install({"--no-test"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    ASSERT_EQ(Disclaimed("installed", kSender), "with the disclaimer");
  }

  // Tessel - the installed tessel-setup with args.
  Outputs Tessel(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {Installed("tessel-setup")};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunBoth(argv);
  }
  // MilterLog - what the supervised milter wrote.
  std::string MilterLog() { return ReadFile(root_ / "var/log/drelm/drelm-milter.out"); }

  // SendUntilTaken - the message again and again, as an MTA retries after a temporary
  // refusal, until the server takes it (true) or refuses it for good or two minutes pass.
  bool SendUntilTaken(const std::string& token, int* tempfails = nullptr) {
    const auto end = Clock::now() + std::chrono::seconds(120);
    for (;;) {
      const int reply = Send(token, kSender);
      if (reply == 250) return true;
      if (reply >= 500 || Clock::now() > end) {
        ADD_FAILURE() << token << ": the reply " << reply;
        return false;
      }
      if (tempfails != nullptr) ++*tempfails;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));  // an MTA's pause before it retries
    }
  }

  // Delivered - every delivered message by its token, with how often its disclaimer is in it,
  // once all of tokens arrived and Postfix's queue is empty.
  std::map<std::string, std::vector<size_t>> Delivered(const std::vector<std::string>& tokens) {
    for (const std::string& token : tokens)
      if (Deliveries(token, std::chrono::seconds(120)).empty()) break;  // reported below
    for (int i = 0; i < 1200; ++i) {
      if (testing::RunTool({"postqueue", "-c", etc_.string(), "-p"}).output.find("Mail queue is empty") !=
          std::string::npos)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::map<std::string, std::vector<size_t>> found;
    constexpr char kField[] = "X-Install-Token: ";
    for (const auto& entry : fs::directory_iterator(postfix_.Dir() / "captured")) {
      if (entry.path().extension() != ".eml") continue;
      const std::string content = ReadFile(entry.path());
      const size_t at = content.find(kField);
      if (at == std::string::npos) continue;
      const size_t from = at + sizeof kField - 1;
      found[content.substr(from, content.find_first_of("\r\n", from) - from)].push_back(Count(content, kPhrase));
    }
    return found;
  }

  // ExpectEachOnceWithItsDisclaimer - every token delivered exactly once, with one disclaimer.
  void ExpectEachOnceWithItsDisclaimer(const std::vector<std::string>& tokens) {
    const auto delivered = Delivered(tokens);
    size_t lost = 0, twice = 0, bare = 0;
    for (const std::string& token : tokens) {
      const auto it = delivered.find(token);
      if (it == delivered.end()) {
        ++lost;
        continue;
      }
      if (it->second.size() > 1) ++twice;
      for (const size_t disclaimers : it->second) bare += disclaimers != 1;
    }
    EXPECT_EQ(lost, 0u) << "messages lost of " << tokens.size() << "; see " << postfix_.Dir() / "maillog";
    EXPECT_EQ(twice, 0u) << "messages delivered more than once";
    EXPECT_EQ(bare, 0u) << "deliveries without exactly one disclaimer; milter log:\n" << MilterLog();
  }

  // WaitForNewMilter - the milter's process once the supervisor started one other than old.
  pid_t WaitForNewMilter(pid_t old) {
    for (int i = 0; i < 1200; ++i) {
      const pid_t now = MilterPid();
      if (now != 0 && now != old) return now;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
  }
  // MilterPid - the running milter's process (also while the engine is disabled), 0: none.
  pid_t MilterPid() {
    const Outputs run = RunBoth({Installed("drelm-service"), "status", "drelm-milter"});
    const size_t at = run.out.find("(process ");
    return (run.exitCode == 0 || run.exitCode == 5) && at != std::string::npos ? std::stoi(run.out.substr(at + 9))
                                                                                : 0;
  }
};

// Six clients send while tessel-setup restarts the engine every three seconds; each client
// goes on until at least four restarts fell into its sending.
TEST_F(InstalledMailTest, RestartsWhileMailFlowsKeepEveryDisclaimerAndTakeSeconds) {
  constexpr int kClients = 6;
  constexpr int kLeastEach = 20;
  constexpr int kLeastRestarts = 4;
  std::atomic<int> restarts{0}, clientsDone{0}, tempfails{0};
  std::atomic<bool> restarterFailed{false};
  std::mutex lock;
  std::vector<std::string> tokens;
  std::vector<double> seconds;
  std::string restartFailure;

  std::thread restarter([&] {
    while (clientsDone < kClients) {
      const auto began = Clock::now();
      const Outputs run = Tessel({"SetServiceState", "Op=3"});
      const double took = std::chrono::duration<double>(Clock::now() - began).count();
      std::lock_guard guard(lock);
      seconds.push_back(took);
      if (run.exitCode != 0) {
        restartFailure = run.out + run.err;
        restarterFailed = true;
        return;
      }
      ++restarts;
      std::printf("restart %d took %.1f s\n", restarts.load(), took);
      std::fflush(stdout);
      for (const auto next = Clock::now() + std::chrono::seconds(3); Clock::now() < next && clientsDone < kClients;)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the pace of the restarts
    }
  });
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      int tempfailed = 0;
      for (int m = 0; m < 200 && (m < kLeastEach || (restarts < kLeastRestarts && !restarterFailed)); ++m) {
        char token[32];
        std::snprintf(token, sizeof token, "r%d-%03d", c, m);
        {
          std::lock_guard guard(lock);
          tokens.push_back(token);
        }
        if (!SendUntilTaken(token, &tempfailed)) break;
      }
      tempfails += tempfailed;
      ++clientsDone;
    });
  }
  for (std::thread& client : clients) client.join();
  restarter.join();
  ASSERT_FALSE(restarterFailed) << restartFailure;
  ASSERT_GE(restarts.load(), kLeastRestarts);
  std::string took;
  for (const double s : seconds) {
    char one[32];
    std::snprintf(one, sizeof one, "%s%.1f s", took.empty() ? "" : ", ", s);
    took += one;
    // A restart waited for the old 30 s drain deadline (the log check below names that); the
    // bound is generous for a machine loaded by other builds and tests.
    EXPECT_LT(s, 30.0) << "a restart under mail took " << s << " s";
  }
  RecordProperty("restarts", took);
  RecordProperty("messages", static_cast<int>(tokens.size()));
  RecordProperty("tempfails", tempfails.load());
  std::printf("%zu messages, %d restarts (%s), %d temporary refusals retried\n", tokens.size(), restarts.load(),
              took.c_str(), tempfails.load());

  ExpectEachOnceWithItsDisclaimer(tokens);
  const std::string log = MilterLog();
  EXPECT_EQ(log.find("after 30 seconds"), std::string::npos) << log;
  // A restart's own stop is a clean one: the crash guard counted none of them. The engine runs;
  // whether it has been loaded again depends on whether mail came after the last restart.
  const Outputs state = Tessel({"GetServiceState"});
  EXPECT_NE(state.out.find("The disclaimer engine is running"), std::string::npos) << state.out;
  EXPECT_EQ(state.out.find("disabled after repeated failures"), std::string::npos) << state.out;
  EXPECT_EQ(RunBoth({Installed("drelm-service"), "status", "drelm-milter"}).exitCode, 0);
}

// A killed milter is started again by the supervisor; the messages sent from the kill on wait
// (temporary refusals) and then all get their disclaimer, within seconds.
TEST_F(InstalledMailTest, AKilledMilterIsStartedAgainAndMailFlowsWithinSeconds) {
  const pid_t milter = MilterPid();
  ASSERT_GT(milter, 0);
  ASSERT_EQ(kill(milter, SIGKILL), 0);
  const auto killed = Clock::now();
  std::vector<std::string> tokens;
  std::chrono::duration<double> firstTaken{};
  for (int m = 0; m < 10; ++m) {
    tokens.push_back("k-" + std::to_string(m));
    ASSERT_TRUE(SendUntilTaken(tokens.back()));
    if (m == 0) firstTaken = Clock::now() - killed;
  }
  RecordProperty("first message taken after the kill (s)", std::to_string(firstTaken.count()));
  // Generous for a loaded machine: the supervisor's first wait is 2 s.
  EXPECT_LT(firstTaken.count(), 30.0) << "mail waited this long for the milter to come back";
  const pid_t again = WaitForNewMilter(milter);
  EXPECT_GT(again, 0) << "the supervisor did not start the milter again; its log:\n" << MilterLog();
  ExpectEachOnceWithItsDisclaimer(tokens);
  EXPECT_EQ(RunBoth({Installed("drelm-service"), "status", "drelm-milter"}).exitCode, 0);
}

// Four kills in a row, each started again by the supervisor and given a message (whose
// delivery starts the engine): the engine's crash guard disables it, and every status a person
// reads says so and how to start it again; a restart does.
TEST_F(InstalledMailTest, ACrashLoopIsSaidByEveryStatusAndARestartEndsIt) {
  pid_t milter = MilterPid();
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE(round);
    ASSERT_GT(milter, 0);
    ASSERT_EQ(kill(milter, SIGKILL), 0);
    milter = WaitForNewMilter(milter);
    ASSERT_GT(milter, 0) << "the supervisor did not start the milter again; its status: "
                         << RunBoth({Installed("drelm-service"), "status", "drelm-milter"}).out << "its log:\n"
                         << MilterLog();
    ASSERT_TRUE(SendUntilTaken("loop-" + std::to_string(round)));
    ASSERT_FALSE(Deliveries("loop-" + std::to_string(round), std::chrono::seconds(60)).empty());
  }
  // The guard is the engine's own and stays: mail now passes unchanged, and everything says so.
  const Outputs state = Tessel({"GetServiceState"});
  EXPECT_NE(state.out.find(common::kEngineDisabledText), std::string::npos) << state.out << state.err;
  const Outputs status = RunBoth({Installed("drelm-service"), "status", "drelm-milter"});
  EXPECT_EQ(status.exitCode, 5) << status.out;
  EXPECT_NE(status.out.find(common::kEngineDisabledText), std::string::npos) << status.out;
  EXPECT_NE(MilterLog().find(common::kEngineDisabledText), std::string::npos) << MilterLog();
  const Outputs check = Install({"--check", "--test-from", kSender});
  EXPECT_EQ(check.exitCode, 1) << check.out << check.err;
  EXPECT_NE(check.out.find("disabled after repeated failures"), std::string::npos) << check.out << check.err;
  for (const Outputs* said : {&state, &status, &check})
    EXPECT_NE(said->out.find("SetServiceState Op=3"), std::string::npos) << "no word of how to start it again";

  platform::eventlog::EventQuery query;
  query.sources = {kEngineSource};
  std::vector<common::EventLogEntry> events;
  ASSERT_EQ(common::ReadEventLogEntries(query, &events), 0u);
  bool stoppedEvent = false;
  for (const auto& event : events)
    stoppedEvent |= event.record.type == kEventTypeError && event.record.event_id == kEventStoppedState;
  EXPECT_TRUE(stoppedEvent) << "no error event says that the engine stopped itself";

  // What the texts say to do starts it again.
  const Outputs restarted = Tessel({"SetServiceState", "Op=3"});
  ASSERT_EQ(restarted.exitCode, 0) << restarted.out << restarted.err;
  EXPECT_EQ(Tessel({"GetServiceState"}).out.find("disabled after repeated failures"), std::string::npos);
  EXPECT_EQ(Disclaimed("restarted", kSender), "with the disclaimer");
  EXPECT_EQ(RunBoth({Installed("drelm-service"), "status", "drelm-milter"}).exitCode, 0);
}

}  // namespace
}  // namespace drelm::setup::actions
