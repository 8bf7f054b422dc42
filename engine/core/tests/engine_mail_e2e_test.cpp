// The engine's own mails leave through the transport that DRELM_MAIL_SUBMIT names once the
// engine has started, and a stop sends what is still queued.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/core/engine_start.h"
#include "engine/report/mail_queue.h"
#include "engine/report/tests/report_fixture.h"

namespace drelm::engine::core {
namespace {

namespace fs = std::filesystem;

// Drives a whole start and stop of the engine with a fake sendmail script as the transport. SetUp
// clears the submitter and sets the environment variables before the engine starts, because the
// start picks the transport from them. The script leaves its arguments and its input as files in
// recorded_, which the test reads once the stop has flushed the queue.
class EngineMailTest : public report::testing::ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    report::SetEngineMailSubmitter(nullptr);  // no queue of the host's: the engine picks one
    recorded_ = root_ / "sendmail";
    fs::create_directories(recorded_);
    ::setenv("FAKE_SENDMAIL_DIR", recorded_.c_str(), 1);
    ::setenv("DRELM_MAIL_SUBMIT",
             "sendmail:" DRELM_SOURCE_DIR "/engine/smtp/tests/fake-sendmail", 1);
  }
  void TearDown() override {
    StopEngine();
    ::unsetenv("DRELM_MAIL_SUBMIT");
    ::unsetenv("FAKE_SENDMAIL_DIR");
    ReportTest::TearDown();
  }
  fs::path recorded_;
};

TEST_F(EngineMailTest, TheStoppedStateMailGoesThroughSendmail) {
  SetNumber(u"", u"Status", 3);
  // One below the threshold: the start adds one to the count and so reaches the stopped state,
  // which sends the mail.
  SetNumber(u"Status", u"Overall run count", kStoppedStateStart - 1);
  SetNumber(u"Settings", u"Stopped status", 0);
  SetText(u"Settings", u"Admin e-mail", u"admin@example.com");
  StartEngine(nullptr, nullptr);
  EXPECT_TRUE(report::EngineMailSubmitterInstalled());
  StopEngine();
  EXPECT_FALSE(report::EngineMailSubmitterInstalled()) << "the stop puts the default queue back";

  std::vector<fs::path> runs;
  // One .argv file stands for one run of the script, so counting them counts the mails sent.
  for (const auto& entry : fs::directory_iterator(recorded_))
    if (entry.path().extension() == ".argv") runs.push_back(entry.path());
  ASSERT_EQ(runs.size(), 1u);
  std::ifstream argv(runs[0]);
  std::ostringstream args;
  args << argv.rdbuf();
  // The address must follow "--", which ends the options, so it is passed as a recipient.
  EXPECT_NE(args.str().find("--\nadmin@example.com\n"), std::string::npos) << args.str();
  std::ifstream input(fs::path(runs[0]).replace_extension(".stdin"));
  std::ostringstream message;
  message << input.rdbuf();
  EXPECT_NE(message.str().find("\nSubject: Drelm Disclaimer Monitor\n"), std::string::npos);
  EXPECT_NE(message.str().find("\n\nThe Drelm Disclaimer system is now in a stopped state"),
            std::string::npos);
}

}  // namespace
}  // namespace drelm::engine::core
