// Mail through a private Postfix and drelm-milter with the engine sink: Python's email package
// judges what the capture server received. Messages from the configured sender domains carry
// the default disclaimer exactly once in their text bodies with every other part - attachments
// above all - byte for byte what it was; a message from another domain arrives unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail_road.h"
#include "mailhost/testing/mail_host_fixture.h"
#include "standin_fixture.h"

namespace drelm::mailhost::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kCorpus[] = "/usr/lib/python3.11/test/test_email/data";
constexpr char kPhrase[] = "If you are not the intended recipient";
// The configured sender domains; dom.ain and xcar.wooster.local are not among them.
const char* const kDomains[] = {"ddd.com", "python.org", "digicool.com", "example.com"};

// WithCrlf - text with every line ended by CRLF, as it goes over SMTP.
std::string WithCrlf(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

class MilterEngineE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    road_ = std::make_unique<RoadHost>(
        std::vector<std::string>(std::begin(kDomains), std::end(kDomains)), 6);
    ASSERT_TRUE(road_->Ok()) << "the private Postfix with drelm-milter did not start";
  }
  static void TearDownTestSuite() { road_.reset(); }

  static int Send(const fs::path& file, const std::string& sender) {
    return road_->Send(file, sender);
  }
  static std::optional<fs::path> Captured(const std::string& token) {
    return road_->Captured(token);
  }

  static inline std::unique_ptr<RoadHost> road_;
};

struct CorpusCase {
  const char* file;
  const char* sender;
  bool configured;
};

TEST_F(MilterEngineE2E, ConfiguredSendersGetTheDisclaimerInEveryTextBodyOnce) {
  const CorpusCase cases[] = {
      {"msg_01.txt", "bbb@ddd.com", true},         // plain text
      {"msg_07.txt", "barry@digicool.com", true},  // text with an image attachment
      {"msg_08.txt", "barry@python.org", true},    // plain and HTML parts in four charsets
      {"msg_13.txt", "barry@digicool.com", true},  // nested multipart with an image
      {"msg_22.txt", "b@example.com", true},       // text around two image attachments
      {"msg_26.txt", "father.time@xcar.wooster.local", false},  // with an attachment
      {"msg_21.txt", "aperson@dom.ain", false},    // a domain without a disclaimer
  };
  std::vector<fs::path> originals;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string token = std::string("X-Join-Token: engine-") + c.file;
    const fs::path original = road_->Root() / (std::string("sent-") + c.file);
    std::ofstream(original, std::ios::binary)
        << WithCrlf(token + "\n" + ReadWhole(fs::path(kCorpus) / c.file));
    ASSERT_EQ(Send(original, c.sender), 250);
    originals.push_back(original);
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].file);
    const auto captured = Captured(std::string("engine-") + cases[i].file);
    ASSERT_TRUE(captured) << "not delivered";
    const std::string verdict = CommandOutput(
        "/usr/bin/python3 " + Quoted(std::string(DRELM_TEST_DIR) + "/milter_engine_check.py") +
        " " + Quoted(originals[i]) + " " + Quoted(*captured) + " " +
        (cases[i].configured ? "1 " : "0 ") + Quoted(kPhrase) + " 2>&1");
    EXPECT_EQ(verdict, "ok");
  }
}

}  // namespace
}  // namespace drelm::mailhost::testing
