// The engine state over the bindings of two mail-host instances (their main.cf files edited by
// the real postconf) and over a recording stand-in of the setup agent.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/registry/product_key.h"
#include "common/registry/registry.h"
#include "platform/registry/registry.h"
#include "platform/service/process.h"
#include "setup/binding/smtp_sink.h"
#include "setup/state/engine_registration.h"
#include "setup/state/engine_state.h"

namespace drelm::setup::state {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using binding::ReadBindings;

// Runs the state operations against a temporary folder that holds a registry store, an engine file
// and the configuration of two Postfix instances. SetUp leaves an installation whose engine class
// is registered and whose service counts as running, but with no bindings yet. The StateHost
// callbacks record their calls and return results that a test can change beforehand, so a test can
// check the stored values, the bindings and the calls made. Op runs one operation and leaves its
// sentence in text_, which GetServiceState also fills when a test passes it.
class EngineStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/drelm-engine-state-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    root_ = dir;
    ::setenv("DRELM_ROOT", root_.c_str(), 1);
    // Comes before the first registry write, so that the values below go to a store file in the
    // temporary folder.
    reg::RegUseStoreFile(reg::RegStore::kMachine, root_ / "machine.db");
    fs::create_directories(root_ / "lib");
    // The content need not be a loadable library: the state code only checks that the file exists,
    // and registerEngine below replaces the real loading.
    std::ofstream(root_ / "lib/libcorvane.so") << "engine";
    ASSERT_EQ(common::RegWriteStringA(reg::HKEY_LOCAL_MACHINE, kProductKey, u"Installation path",
                                      (root_ / "lib/").c_str()),
              1);
    // With this key present EngineClassRegistered answers true, and Start goes straight to the
    // bindings without calling registerEngine.
    ASSERT_EQ(common::RegWriteStringA(reg::HKEY_CLASSES_ROOT, kEngineClassServerKey, u"",
                                      (root_ / "lib/libcorvane.so").c_str()),
              1);
    // The numbers start at 1 without a gap because an operation on all instances walks from 1 to
    // the count.
    for (int number : {1, 2}) {
      const fs::path etc = root_ / ("postfix" + std::to_string(number));
      fs::create_directories(etc);
      std::ofstream(etc / "main.cf") << "\n";
      ASSERT_TRUE(binding::WriteVirtualServer(
          {number, etc.string(), "unix:/run/m" + std::to_string(number) + ".sock"}));
    }
    // The callbacks read the result fields when they are called, so a test may set a failure at
    // any point after SetUp.
    host_.runAgent = [this](AgentCommand command, std::string* error) {
      agentCommands_.push_back(command);
      if (agentResult_ < 0) *error = "Timeout waiting for the setup agent to finish.";
      return agentResult_;
    };
    host_.registerEngine = [this](const std::string& library) {
      registered_.push_back(library);
      return registerResult_;
    };
    host_.sleepMs = [this](int ms) { slept_ += ms; };
    host_.restartMailHost = [this](std::string* error) {
      ++mailHostRestarts_;
      // Counted at the moment of the call, which shows whether Restart had already made the
      // bindings again.
      bindingsAtMailHostRestart_ = Bindings(3) + Bindings(6);
      if (mailHostResult_ < 0) *error = "Failed to restart IIS.\nThe service did not start.";
      return mailHostResult_;
    };
    // The service runs: the engine may load its settings.
    ASSERT_EQ(common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, kStatusKey, u"Com up time", 1), 1);
  }
  void TearDown() override {
    reg::RegUseStoreFile(reg::RegStore::kMachine, {});
    ::unsetenv("DRELM_ROOT");
    std::error_code ignored;
    // With an error code remove_all does not throw when it fails, so leftovers do not fail the
    // test.
    fs::remove_all(root_, ignored);
  }

  // Returns void because ASSERT_EQ needs it; a failed write ends this helper but not the test that
  // called it.
  static void Set(const char16_t* name, uint32_t value) {
    ASSERT_EQ(common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, kProductKey, name, value), 1);
  }
  // The default 77 is no EngineState value, so a missing "Status" cannot pass for a real state.
  static uint32_t Get(const char16_t* name) {
    return common::RegReadDword(reg::HKEY_LOCAL_MACHINE, kProductKey, name, 77);
  }
  int32_t Op(EngineStateOp op) { return SetServiceState(host_, static_cast<uint32_t>(op), &text_); }
  // Bindings - the engine's bindings of an event type over both instances.
  static size_t Bindings(int eventType) {
    // The sum over both instances hides how the bindings are spread: 2 may be one on each or two
    // on one.
    const std::string type = binding::CSMTPSink::GetEventTypeGuid(eventType);
    return ReadBindings(1, type).size() + ReadBindings(2, type).size();
  }

  // Milters - instance n's smtpd_milters and non_smtpd_milters as postconf reads them.
  std::string Milters(int n) const {
    std::string out;
    // EXPECT_EQ and not ASSERT_EQ, since a function that returns a string cannot hold a fatal
    // assertion.
    EXPECT_EQ(platform::service::RunAndCapture({"/usr/sbin/postconf", "-c", (root_ / ("postfix" + std::to_string(n))).string(),
                                                "-h", "smtpd_milters", "non_smtpd_milters"},
                                               &out),
              0);
    return out;
  }

  fs::path root_;
  StateHost host_;
  std::string text_;
  std::vector<AgentCommand> agentCommands_;
  // 0 lets the fake agent succeed; a negative value is returned as its HRESULT, together with an
  // error text.
  int32_t agentResult_ = 0;
  std::vector<std::string> registered_;
  int32_t registerResult_ = 0;
  // Adds up the milliseconds asked for over all operations, so a test that checks one operation
  // resets it first.
  int slept_ = 0;
  int mailHostRestarts_ = 0;
  size_t bindingsAtMailHostRestart_ = 0;
  int32_t mailHostResult_ = 0;
};

TEST_F(EngineStateTest, StartPauseStartStopOverTwoInstances) {
  ASSERT_EQ(Op(EngineStateOp::kStart), 0) << text_;
  // "Mail SMTP type" is not set and reads as 2, which selects event types 3 and 6; two instances
  // with two types each make four bindings.
  EXPECT_EQ(Bindings(3), 2u);
  EXPECT_EQ(Bindings(6), 2u);
  // "Com up time" is 1 but "Disclaimer up time" is still missing and reads as 0, so the engine
  // counts as not loaded.
  EXPECT_EQ(GetServiceState(&text_), EngineState::kRunningNotLoaded);
  EXPECT_EQ(text_, "The disclaimer engine is running but has not been loaded yet");
  EXPECT_EQ(Get(u"Status"), 3u);
  ASSERT_EQ(common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, kStatusKey, u"Disclaimer up time", 9), 1);
  EXPECT_EQ(GetServiceState(&text_), EngineState::kRunningLoaded);
  EXPECT_EQ(text_, "The disclaimer engine is running and has been loaded");

  ASSERT_EQ(Op(EngineStateOp::kPause), 0) << text_;
  EXPECT_EQ(GetServiceState(&text_), EngineState::kPaused);
  EXPECT_EQ(text_, "The disclaimer engine is paused");
  EXPECT_EQ(Get(u"Status"), 1u);

  // A second start enables what is there and makes nothing twice.
  ASSERT_EQ(Op(EngineStateOp::kStart), 0) << text_;
  EXPECT_EQ(Bindings(3) + Bindings(6), 4u);
  // Start itself writes 3, then SetServiceState works the state out again and stores 2, because
  // "Disclaimer up time" is still 9.
  EXPECT_EQ(Get(u"Status"), 2u);

  ASSERT_EQ(Op(EngineStateOp::kStop), 0) << text_;
  EXPECT_EQ(Bindings(3) + Bindings(6), 0u);
  EXPECT_EQ(GetServiceState(&text_), EngineState::kStopped);
  EXPECT_EQ(text_, "The disclaimer engine is currently stopped");
  EXPECT_EQ(Get(u"Status"), 0u);
  EXPECT_TRUE(registered_.empty()) << "the class was registered already";
}

TEST_F(EngineStateTest, FailedStartTakesBackWhatItMadeAndReportsTheFailure) {
  // The folder goes but what WriteVirtualServer stored stays, so start still tries instance 2 and
  // fails there.
  fs::remove_all(root_ / "postfix2");
  const int32_t result = Op(EngineStateOp::kStart);
  EXPECT_LT(result, 0);
  EXPECT_EQ(text_.rfind("Failed to start the service (", 0), 0u) << text_;
  // Start builds this sentence before it rolls back; the rollback's own text goes to a separate
  // string and the log, so it cannot replace the cause.
  EXPECT_NE(text_.find("postfix2"), std::string::npos) << text_;
  EXPECT_EQ(Bindings(3) + Bindings(6), 0u);
  // Start had written 3 before it touched the bindings; the value is replaced by 0 once the
  // rollback has removed them.
  EXPECT_EQ(Get(u"Status"), 0u) << "Status tells the real state after a failure";
}

TEST_F(EngineStateTest, OneVirtualServerOnly) {
  // Any value but 0xFFFFFFFF names a single instance, so start, stop and the state query all leave
  // instance 1 out.
  Set(u"Virtual server", 2);
  ASSERT_EQ(Op(EngineStateOp::kStart), 0) << text_;
  EXPECT_TRUE(ReadBindings(1, binding::kSubmissionEventType).empty());
  ASSERT_EQ(ReadBindings(2, binding::kPostCategorizeEventType).size(), 1u);
  EXPECT_EQ(ReadBindings(2, binding::kPostCategorizeEventType)[0].instance, "2");
  EXPECT_EQ(GetServiceState(nullptr), EngineState::kRunningNotLoaded);
}

TEST_F(EngineStateTest, MissingEngineLibraryIsStateFourWhateverTheBindingsSay) {
  ASSERT_EQ(Op(EngineStateOp::kStart), 0) << text_;
  // GetServiceState looks for the file before it weighs the bindings, so the four that still stand
  // and are enabled do not count.
  fs::remove(root_ / "lib/libcorvane.so");
  EXPECT_EQ(GetServiceState(&text_), EngineState::kLibraryMissing);
  EXPECT_EQ(text_, "Failed to find the disclaimer engine '" + (root_ / "lib/libcorvane.so").string() + "'");
}

TEST_F(EngineStateTest, StartRegistersAnUnregisteredEngineFirst) {
  ASSERT_EQ(common::RegDeleteKeyTree(reg::HKEY_CLASSES_ROOT, u"CLSID"), 0);
  registerResult_ = static_cast<int32_t>(0x80070002u);
  EXPECT_EQ(Op(EngineStateOp::kStart), registerResult_);
  ASSERT_EQ(registered_.size(), 1u);
  EXPECT_EQ(registered_[0], (root_ / "lib/libcorvane.so").string());
  // A failed registration returns before "Status" or a binding is written, so there is nothing to
  // roll back.
  EXPECT_EQ(Bindings(3), 0u);
  // The fake never writes the class key, so the next start calls it again, this time with success.
  registerResult_ = 0;
  EXPECT_EQ(Op(EngineStateOp::kStart), 0) << text_;
  EXPECT_EQ(Bindings(3), 2u);
}

TEST_F(EngineStateTest, RestartAndTheSmtpTypeOperations) {
  // On a stopped engine only "Mail SMTP type" changes.
  ASSERT_EQ(Op(EngineStateOp::kUseOutboundEvent), 0);
  EXPECT_EQ(Get(u"Mail SMTP type"), 1u);
  EXPECT_EQ(Bindings(13), 0u);
  EXPECT_EQ(Get(u"Status"), 0u);

  ASSERT_EQ(Op(EngineStateOp::kUseTransportEvents), 0);
  ASSERT_EQ(Op(EngineStateOp::kStart), 0) << text_;
  // A running engine moves from the transport events to the outbound event.
  ASSERT_EQ(Op(EngineStateOp::kUseOutboundEvent), 0) << text_;
  // The stop runs while "Mail SMTP type" is still 0 and so finds types 3 and 6; only then is 1
  // written and type 13 bound.
  EXPECT_EQ(Bindings(3) + Bindings(6), 0u);
  ASSERT_EQ(Bindings(13), 2u);
  EXPECT_EQ(ReadBindings(1, binding::CSMTPSink::GetEventTypeGuid(13))[0].rule, "EHLO");
  // "SMTP output priority" is not set, so its default is used.
  EXPECT_EQ(ReadBindings(1, binding::CSMTPSink::GetEventTypeGuid(13))[0].priority, 0x5FFFu);
  EXPECT_EQ(GetServiceCount(&text_), 2);

  // The move above already slept 2000 ms; without the reset the restart would bring the sum to
  // 4000.
  slept_ = 0;
  ASSERT_EQ(Op(EngineStateOp::kRestart), 0) << text_;
  EXPECT_EQ(text_, "Successfully restarted the service.");
  EXPECT_EQ(slept_, 2000);
  EXPECT_EQ(Bindings(13), 2u);

  // A paused engine moves too and stays paused.
  ASSERT_EQ(Op(EngineStateOp::kPause), 0) << text_;
  ASSERT_EQ(Op(EngineStateOp::kUseTransportEvents), 0) << text_;
  EXPECT_EQ(Bindings(13), 0u);
  EXPECT_EQ(Bindings(3) + Bindings(6), 4u);
  // Start enables the new bindings and a Pause follows it, because the state read before the move
  // was paused.
  EXPECT_EQ(GetServiceState(nullptr), EngineState::kPaused);

  // 7 is no operation, so SetServiceState returns at once, without writing "Status" or marking the
  // configuration.
  EXPECT_EQ(SetServiceState(host_, 7, &text_), kUnknownOp);
  EXPECT_EQ(Bindings(3) + Bindings(6), 4u);
}

TEST_F(EngineStateTest, WithoutTheServiceABoundEngineIsRunningButNotLoaded) {
  ASSERT_EQ(Op(EngineStateOp::kStart), 0) << text_;
  ASSERT_EQ(common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, kStatusKey, u"Disclaimer up time", 9), 1);
  ASSERT_EQ(GetServiceState(nullptr), EngineState::kRunningLoaded);
  // The service stopped: the engine refuses its settings, whatever it loaded before.
  ASSERT_EQ(common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, kStatusKey, u"Com up time", 0), 1);
  // "Disclaimer up time" is still 9, but "Com up time" is tested first and decides.
  EXPECT_EQ(GetServiceState(&text_), EngineState::kRunningNotLoaded);
  EXPECT_EQ(text_,
            "The disclaimer engine is running but has not been loaded yet (the Drelm Disclaimer Com (HARNWICK) "
            "service is not running)");
  // In agent mode the two agent values replace the bindings, while the checks of the library and
  // of the service stay the same.
  Set(u"Mail delivery type", 3);
  Set(u"Agent installed", 1);
  Set(u"Agent enabled", 1);
  EXPECT_EQ(GetServiceState(nullptr), EngineState::kRunningNotLoaded) << "the agent's engine needs it too";
}

// The engine disabled itself after a crash loop (its fifth start without a clean stop): the
// state a person reads says so and how to end it, while the state number stays the bindings'
// (a restart writes it to "Status", which the next start must still find working).
TEST_F(EngineStateTest, AnEngineDisabledAfterACrashLoopIsNamedSo) {
  ASSERT_EQ(Op(EngineStateOp::kStart), 0) << text_;
  ASSERT_EQ(common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, kStatusKey, u"Disclaimer up time", 9), 1);
  // The values lie on both sides of the limit: 4 must leave the usual sentence, 5 and 9 must bring
  // the other one.
  for (const uint32_t runs : {4u, 5u, 9u}) {
    SCOPED_TRACE(runs);
    ASSERT_EQ(common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, kStatusKey, u"Overall run count", runs), 1);
    EXPECT_EQ(GetServiceState(&text_), EngineState::kRunningLoaded);
    EXPECT_EQ(text_.find("disabled after repeated failures") != std::string::npos, runs >= 5) << text_;
    if (runs >= 5) {
      EXPECT_NE(text_.find("SetServiceState Op=3"), std::string::npos) << text_;
    }
  }
  ASSERT_EQ(Op(EngineStateOp::kPause), 0) << text_;
  // The run count is still 9, yet the crash-loop sentence replaces only those of the two running
  // states.
  EXPECT_EQ(GetServiceState(&text_), EngineState::kPaused);
  EXPECT_EQ(text_, "The disclaimer engine is paused");
}

TEST_F(EngineStateTest, EveryOperationThatSucceedsMarksTheConfigurationChanged) {
  const std::u16string settings = common::ProductSubkey(u"Settings");
  auto update = [&] { return common::RegReadDword(reg::HKEY_LOCAL_MACHINE, settings.c_str(), u"Update", 0); };
  for (const EngineStateOp op : {EngineStateOp::kStart, EngineStateOp::kPause, EngineStateOp::kRestart,
                                 EngineStateOp::kUseOutboundEvent, EngineStateOp::kStop}) {
    SCOPED_TRACE(static_cast<int>(op));
    // Set back to 1 in each round, so that a 2 left by the previous operation cannot pass for this
    // one's mark.
    ASSERT_EQ(common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, settings.c_str(), u"Update", 1), 1);
    ASSERT_EQ(Op(op), 0) << text_;
    EXPECT_EQ(update(), 2u);
  }
  ASSERT_EQ(common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, settings.c_str(), u"Update", 1), 1);
  fs::remove_all(root_ / "postfix2");
  EXPECT_LT(Op(EngineStateOp::kStart), 0);
  EXPECT_EQ(update(), 1u) << "a failed start changed nothing the engines must take";
}

TEST_F(EngineStateTest, RestartRestartsTheMailHostServiceOnceTheBindingsAreBack) {
  ASSERT_EQ(Op(EngineStateOp::kStart), 0) << text_;
  EXPECT_EQ(mailHostRestarts_, 0) << "only a restart restarts the mail host";
  ASSERT_EQ(Op(EngineStateOp::kRestart), 0) << text_;
  EXPECT_EQ(text_, "Successfully restarted the service.");
  EXPECT_EQ(mailHostRestarts_, 1);
  // Four means that Start had finished for both event types on both instances before the mail host
  // was restarted.
  EXPECT_EQ(bindingsAtMailHostRestart_, 4u);

  mailHostResult_ = static_cast<int32_t>(0x8007041Du);
  EXPECT_EQ(Op(EngineStateOp::kRestart), mailHostResult_);
  EXPECT_EQ(text_, "Failed to restart IIS.\nThe service did not start.");
  // Only a failure inside Start is rolled back; the mail host restart comes after it and leaves
  // the bindings alone.
  EXPECT_EQ(Bindings(3) + Bindings(6), 4u) << "the bindings are back all the same";
}

// While a restart has the bindings away, the store says they are changing and Postfix keeps
// calling the milter host (which holds the mail meanwhile); after it, and after a start that
// failed, Postfix follows the bindings again.
TEST_F(EngineStateTest, PostfixKeepsTheMilterWhileARestartRemakesTheBindings) {
  // One line for smtpd_milters and one for non_smtpd_milters, both naming instance 1's socket.
  const std::string listed = "unix:/run/m1.sock\nunix:/run/m1.sock\n";
  ASSERT_EQ(Op(EngineStateOp::kStart), 0) << text_;
  EXPECT_FALSE(binding::BindingsChanging());
  std::string listsInPause;
  bool changingInPause = false;
  // 99 is a count the restart cannot give, so the check for 0 fails if the callback never ran.
  size_t bindingsInPause = 99;
  // Restart calls this between its Stop and its Start, the only point where a test can see the
  // bindings gone.
  host_.sleepMs = [&](int) {
    listsInPause = Milters(1);
    changingInPause = binding::BindingsChanging();
    bindingsInPause = Bindings(3) + Bindings(6);
  };
  ASSERT_EQ(Op(EngineStateOp::kRestart), 0) << text_;
  EXPECT_EQ(bindingsInPause, 0u) << "the restart takes the bindings away";
  EXPECT_TRUE(changingInPause);
  EXPECT_EQ(listsInPause, listed);
  EXPECT_EQ(Milters(1), listed);
  EXPECT_FALSE(binding::BindingsChanging()) << "the mark goes with the restart";

  ASSERT_EQ(Op(EngineStateOp::kStop), 0) << text_;
  // Stop sets no changing mark, so Postfix loses the milter at once and both lists print as empty
  // lines.
  EXPECT_EQ(Milters(1), "\n\n");
  fs::remove_all(root_ / "postfix2");
  EXPECT_LT(Op(EngineStateOp::kStart), 0);
  EXPECT_EQ(Milters(1), "\n\n") << "a failed start leaves the milter out of Postfix";
  EXPECT_EQ(Bindings(3) + Bindings(6), 0u);
  EXPECT_FALSE(binding::BindingsChanging());
}

TEST_F(EngineStateTest, AgentModeRunsTheSetupAgent) {
  Set(u"Mail delivery type", 3);
  EXPECT_EQ(GetServiceCount(nullptr), 1);
  ASSERT_EQ(Op(EngineStateOp::kStart), 0);
  // The fake agent stores nothing, so the test writes what a real one would record; with 1 here
  // the next start sends kEnable instead of kInstall.
  Set(u"Agent installed", 1);
  ASSERT_EQ(Op(EngineStateOp::kStart), 0);
  ASSERT_EQ(Op(EngineStateOp::kPause), 0);
  ASSERT_EQ(Op(EngineStateOp::kStop), 0);
  const std::vector<AgentCommand> expected = {AgentCommand::kInstall, AgentCommand::kEnable,
                                              AgentCommand::kDisable, AgentCommand::kUninstall};
  EXPECT_EQ(agentCommands_, expected);
  EXPECT_EQ(Bindings(3), 0u) << "no bindings in agent mode";

  // "Agent installed" is 1 and "Agent enabled" is missing, which reads as paused.
  EXPECT_EQ(GetServiceState(nullptr), EngineState::kPaused);
  Set(u"Agent enabled", 1);
  EXPECT_EQ(GetServiceState(nullptr), EngineState::kRunningNotLoaded);
  Set(u"Agent installed", 0);
  // "Agent enabled" is still 1, but without an installed agent it has no effect.
  EXPECT_EQ(GetServiceState(nullptr), EngineState::kStopped);

  agentResult_ = static_cast<int32_t>(0x8000000Au);
  EXPECT_EQ(Op(EngineStateOp::kStart), agentResult_);
  EXPECT_EQ(text_, "Timeout waiting for the setup agent to finish.");
  // Start wrote 3 before it ran the agent; the state worked out afterwards is 0, since "Agent
  // installed" is 0.
  EXPECT_EQ(Get(u"Status"), 0u);
}

TEST_F(EngineStateTest, ServiceCountByMailSmtpType) {
  struct Case {
    uint32_t smtpType;
    // Types 0 and 2 count instances for event type 3 and type 1 for event type 13, while an
    // unknown type such as 5 gives 0 without counting.
    int32_t count;
  } const cases[] = {{0, 2}, {1, 2}, {2, 2}, {5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.smtpType);
    Set(u"Mail SMTP type", c.smtpType);
    EXPECT_EQ(GetServiceCount(&text_), c.count);
  }
}

}  // namespace
}  // namespace drelm::setup::state
