// Test messages through a private Postfix with drelm-milter on the engine, judged by Python's
// email package: text parts decode in the charset they declare and carry the disclaimer once,
// attachments arrive byte for byte, exempt mail and mail the engine fails on arrive unchanged,
// the bad-mail procedure leaves the message in Postfix's hold queue, and the file host
// corvane-run makes the same message of the same input as the milter does.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/registry/registry.h"
#include "mail_road.h"
#include "mailhost/testing/mail_host_fixture.h"
#include "platform/registry/registry.h"
#include "standin_fixture.h"

namespace drelm::mailhost::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kPhrase[] = "If you are not the intended recipient";

class MailRoadE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    road_ = std::make_unique<RoadHost>(std::vector<std::string>{"example.com"}, 6, u"Bulk Mailer");
    ASSERT_TRUE(road_->Ok()) << "the private Postfix with drelm-milter did not start";
  }
  static void TearDownTestSuite() { road_.reset(); }

  // Sent - the message kind, made with token and sent from sender; its file.
  static fs::path Sent(const std::string& kind, const std::string& token,
                       const std::string& sender) {
    const fs::path file = road_->Root() / (token + ".eml");
    MakeRoadMessage(kind, token, file);
    EXPECT_EQ(road_->Send(file, sender), 250) << token;
    return file;
  }

  static inline std::unique_ptr<RoadHost> road_;
};

struct RoadCase {
  const char* kind;
  const char* sender;
  bool added;
};

TEST_F(MailRoadE2E, TextPartsCarryTheDisclaimerOnceAndAttachmentsArriveIntact) {
  const RoadCase cases[] = {
      {"plain", "anna@example.com", true},
      {"html", "anna@example.com", true},
      {"alternative-image", "anna@example.com", true},  // plain and HTML with an inline image
      {"attachment-5mb", "anna@example.com", true},
      {"cp1252-no-charset", "anna@example.com", true},  // 8-bit text, no charset parameter
      {"plain", "anna@elsewhere.test", false},          // a domain without a disclaimer
      {"exempt-mailer", "anna@example.com", false},     // X-Mailer on the exempt list
      {"nested-31", "anna@example.com", false},         // the step fails: error procedure 6
  };
  std::vector<fs::path> sent;
  for (size_t i = 0; i < std::size(cases); ++i) {
    sent.push_back(Sent(cases[i].kind, "road-" + std::to_string(i), cases[i].sender));
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(std::string(cases[i].kind) + " from " + cases[i].sender);
    const auto captured = road_->Captured("road-" + std::to_string(i));
    ASSERT_TRUE(captured) << "not delivered";
    EXPECT_EQ(RoadCheck("parts " + Quoted(sent[i]) + " " + Quoted(*captured) + " " +
                        (cases[i].added ? "1 " : "0 ") + Quoted(kPhrase)),
              "ok");
  }
}

TEST_F(MailRoadE2E, FileHostMakesTheMessageTheMilterMakes) {
  // attachment-5mb: a body the milter collects and hands back in many chunks.
  const char* const kinds[] = {"plain", "html", "alternative-image", "cp1252-no-charset",
                               "nested-31", "attachment-5mb"};
  for (const char* kind : kinds) {
    SCOPED_TRACE(kind);
    const std::string token = std::string("same-") + kind;
    const fs::path file = Sent(kind, token, "anna@example.com");
    const auto captured = road_->Captured(token);
    ASSERT_TRUE(captured) << "not delivered";
    const fs::path result = road_->Root() / (token + ".out");
    const FileHostRun run = RunFileHost("--from anna@example.com --to b@y.test", file, result);
    ASSERT_EQ(run.exit, 0) << run.report;
    EXPECT_EQ(RoadCheck("same " + Quoted(*captured) + " " + Quoted(result)), "ok");
  }
}

// Ordinary restarts never put the engine into its stopped state: each SIGTERM stops the daemon
// through its stop path (exit 0, "Overall run count" back to 0), so after 20 of them mail still
// gets its disclaimer and every start was counted as a clean one.
TEST(MailRoadRestartE2E, TwentySigtermRestartsLeaveTheEngineRunning) {
  RoadHost road({"example.com"}, 6);
  ASSERT_TRUE(road.Ok()) << "the private Postfix with drelm-milter did not start";
  constexpr char16_t kStatus[] = u"Software\\Hollinar\\Drelm Disclaimer\\Status";
  constexpr char16_t kStatistics[] = u"Software\\Hollinar\\Drelm Disclaimer\\Statistics";
  auto dword = [](const char16_t* key, const char16_t* name) {
    return common::RegReadDword(platform::registry::HKEY_LOCAL_MACHINE, key, name, 99);
  };
  const uint32_t startsBefore = dword(kStatistics, u"Disclaimer run count");
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE("restart " + std::to_string(i + 1));
    const int status = road.Host().StopMilter();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(dword(kStatus, u"Overall run count"), 0u);
    ASSERT_TRUE(road.Host().StartMilter());
  }
  EXPECT_EQ(dword(kStatus, u"Overall run count"), 1u) << "the running engine counts its one start";
  EXPECT_EQ(dword(kStatistics, u"Disclaimer run count"), startsBefore + 20);
  const fs::path file = road.Root() / "after-restarts.eml";
  MakeRoadMessage("plain", "after-restarts", file);
  ASSERT_EQ(road.Send(file, "anna@example.com"), 250);
  const auto captured = road.Captured("after-restarts");
  ASSERT_TRUE(captured) << "not delivered";
  EXPECT_EQ(RoadCheck("parts " + Quoted(file) + " " + Quoted(*captured) + " 1 " + Quoted(kPhrase)), "ok");
}

// The bad-mail procedure: Postfix keeps the message in its hold queue and delivers nothing.
TEST(MailRoadBadMailE2E, FailedMessageWaitsInTheHoldQueue) {
  RoadHost road({"example.com"}, 8);
  ASSERT_TRUE(road.Ok()) << "the private Postfix with drelm-milter did not start";
  const fs::path file = road.Root() / "held.eml";
  MakeRoadMessage("nested-31", "held", file);
  ASSERT_EQ(road.Send(file, "held-sender@example.com"), 250);
  const std::string queue = "postqueue -c " + Quoted(road.Host().Dir() / "etc") + " -j";
  std::string listing;
  for (int i = 0; i < 300; ++i) {
    listing = CommandOutput(queue);
    if (listing.find("held-sender@example.com") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(listing.find("\"queue_name\": \"hold\""), std::string::npos) << listing;
  EXPECT_NE(listing.find("held-sender@example.com"), std::string::npos) << listing;
  for (const auto& entry : fs::directory_iterator(road.Host().Dir() / "captured")) {
    EXPECT_EQ(ReadWhole(entry.path()).find("X-Road-Token: held"), std::string::npos)
        << "a held message was delivered";
  }
}

}  // namespace
}  // namespace drelm::mailhost::testing
