// Mail through a private Postfix and drelm-milter with the engine sink: Python's email package
// judges what the capture server received. Messages from the configured sender domains carry
// the default disclaimer exactly once in their text bodies with every other part - attachments
// above all - byte for byte what it was; a message from another domain arrives unchanged.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mailhost/agent_standin_setup.h"
#include "mailhost/testing/mail_host_fixture.h"
#include "platform/registry/registry.h"
#include "standin_fixture.h"

namespace drelm::mailhost::testing {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

constexpr char kCorpus[] = "/usr/lib/python3.11/test/test_email/data";
constexpr char kPhrase[] = "If you are not the intended recipient";
// The configured sender domains; dom.ain and xcar.wooster.local are not among them.
const char* const kDomains[] = {"ddd.com", "python.org", "digicool.com", "example.com"};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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
    char dir[] = "/tmp/drelm-milter-engine-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    root_ = dir;
    // The daemon inherits DRELM_ROOT and so reads the configuration written here.
    ::setenv("DRELM_ROOT", root_.c_str(), 1);
    reg::RegUseStoreFile(reg::RegStore::kMachine, root_ / "var/lib/drelm/machine.db");
    ASSERT_EQ(AgentStandinWriteDefaultConfiguration(kDomains, std::size(kDomains)), 0);
    host_ = std::make_unique<MailHostFixture>("engine");
    ASSERT_TRUE(host_->Ok()) << "the private Postfix with drelm-milter did not start";
  }

  static void TearDownTestSuite() {
    if (host_) host_->keep = ::testing::Test::HasFailure();
    host_.reset();
    reg::RegUseStoreFile(reg::RegStore::kMachine, {});
    ::unsetenv("DRELM_ROOT");
    std::error_code ignored;
    if (!::testing::Test::HasFailure()) fs::remove_all(root_, ignored);
  }

  // Send - the message in file from sender over SMTP; the final reply code.
  static int Send(const fs::path& file, const std::string& sender) {
    return std::atoi(CommandOutput("/usr/bin/python3 " +
                         Quoted(std::string(DRELM_SOURCE_DIR) + "/mailhost/milter/tests/send_mail.py") +
                         " " + std::to_string(host_->SmtpPort()) + " " + Quoted(sender) +
                         " b@y.test " + Quoted(file)).c_str());
  }

  // Captured - the captured message holding token, waiting up to a minute for it.
  static std::optional<fs::path> Captured(const std::string& token) {
    for (int i = 0; i < 600; ++i) {
      for (const auto& entry : fs::directory_iterator(host_->Dir() / "captured")) {
        if (entry.path().extension() == ".eml" &&
            ReadFile(entry.path()).find(token) != std::string::npos) return entry.path();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
  }

  static inline std::unique_ptr<MailHostFixture> host_;
  static inline fs::path root_;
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
    const fs::path original = root_ / (std::string("sent-") + c.file);
    std::ofstream(original, std::ios::binary)
        << WithCrlf(token + "\n" + ReadFile(fs::path(kCorpus) / c.file));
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
