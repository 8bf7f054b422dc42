// Every message of Python's email test corpus (Debian's libpython3.11-testsuite) through one
// private Postfix and drelm-milter with the engine sink; Python's email package judges what the
// capture server received. A message from a configured sender domain carries the default
// disclaimer exactly once in each text body it has, every text part decodes in the charset it
// declares, and every other part - attachments above all - is byte for byte what it was. A
// message the engine rightly leaves alone, or one from another domain, arrives byte for byte as
// it was sent; in a message with damaged parts only those arrive as they were. The messages go in over SMTP: Postfix would add missing header fields to a local
// submission (sendmail) and qualify its addresses, so none of those could arrive as sent.
#include <gtest/gtest.h>

#include <algorithm>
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

constexpr char kPhrase[] = "If you are not the intended recipient";
constexpr char kConfiguredSender[] = "corpus@example.com";
// The configured sender domains; elsewhere.test is not among them.
const char* const kDomains[] = {"ddd.com", "python.org", "digicool.com", "example.com"};

// The corpus messages the engine leaves as they are even from a configured domain, and why.
struct LeftAlone {
  const char* file;
  const char* why;
};
// The messages with damaged parts: the text bodies (numbered from 0 in the order the engine
// finds them) it leaves as they are, and why; the others carry the disclaimer.
struct PartlyLeftAlone {
  const char* file;
  const char* bodies;
  const char* why;
};
const PartlyLeftAlone kPartlyLeftAlone[] = {
    {"msg_38.txt", "0,1,2",
     "the boundaries of nested multiparts cross: the inner multipart and a part with no header "
     "block are damaged; the last text part is sound"},
};
const LeftAlone kLeftAlone[] = {
    {"msg_04.txt", "both text parts are named files (inline with a file name)"},
    {"msg_05.txt", "a delivery status report"},
    {"msg_06.txt", "the whole body is an attached message"},
    {"msg_11.txt", "the whole body is an attached message"},
    {"msg_15.txt", "a multipart nested in one with the same boundary, read otherwise by GMime"},
    {"msg_17.txt", "a multipart whose boundary never occurs: no parts"},
    {"msg_25.txt", "a delivery status report"},
    {"msg_28.txt", "a digest of attached messages"},
    {"msg_30.txt", "a digest of attached messages"},
    {"msg_31.txt", "a multipart whose boundary never occurs: no parts"},
    {"msg_33.txt", "a signed message"},
    {"msg_37.txt", "its text parts are text/x-one and text/x-two, not bodies"},
    {"msg_41.txt", "damaged MIME: a multipart without a boundary"},
    {"msg_43.txt", "a delivery status report"},
    {"msg_44.txt", "both text parts are named files (a name on the Content-Type)"},
    {"msg_45.txt", "a signed message"},
    {"msg_46.txt", "the whole body is an attached message"},
};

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

  static inline std::unique_ptr<RoadHost> road_;
};

// One message sent: its name, envelope, the bytes that went out and what is to arrive.
struct Sending {
  std::string name;
  std::string sender;
  std::string recipient;  // tells the delivered messages apart
  std::string leftAlone;  // why the message is to arrive as sent; empty: it gets the disclaimer
  fs::path file;
  std::string bodiesLeft;  // the text bodies that arrive as sent (kPartlyLeftAlone)
};

TEST_F(MilterEngineE2E, EveryCorpusMessageGetsTheDisclaimerOnceOrArrivesAsSent) {
  const std::vector<std::string> names = PythonCorpusNames();
  ASSERT_GT(names.size(), 40u) << "the corpus of libpython3.11-testsuite is missing";
  for (const LeftAlone& l : kLeftAlone) {
    EXPECT_NE(std::find(names.begin(), names.end(), l.file), names.end()) << l.file;
  }

  std::vector<Sending> sendings;
  for (const std::string& name : names) {
    const auto alone = std::find_if(std::begin(kLeftAlone), std::end(kLeftAlone),
                                    [&](const LeftAlone& l) { return name == l.file; });
    const auto partly = std::find_if(std::begin(kPartlyLeftAlone), std::end(kPartlyLeftAlone),
                                     [&](const PartlyLeftAlone& l) { return name == l.file; });
    sendings.push_back({name, kConfiguredSender, name.substr(0, name.size() - 4) + "@y.test",
                        alone == std::end(kLeftAlone) ? "" : alone->why, {},
                        partly == std::end(kPartlyLeftAlone) ? "" : partly->bodies});
  }
  // Messages with attachments from a domain without a disclaimer.
  for (const char* name : {"msg_07.txt", "msg_21.txt"}) {
    sendings.push_back({name, "someone@elsewhere.test",
                        "other-" + std::string(name, 6) + "@y.test", "another domain", {}, ""});
  }
  for (Sending& s : sendings) {
    SCOPED_TRACE(s.recipient);
    s.file = road_->Root() / (s.recipient + ".eml");
    std::ofstream(s.file, std::ios::binary) << WithCrlf(ReadWhole(fs::path(kPythonCorpus) / s.name));
    ASSERT_EQ(road_->Send(s.file, s.sender, s.recipient), 250);
  }
  for (const Sending& s : sendings) {
    const bool added = s.leftAlone.empty();
    SCOPED_TRACE(s.name + " from " + s.sender +
                 (added ? ", disclaimed" : ", left alone: " + s.leftAlone));
    const auto captured = road_->CapturedFor(s.recipient);
    ASSERT_TRUE(captured) << "not delivered";
    EXPECT_EQ(RoadCheck("corpus " + Quoted(s.file) + " " + Quoted(*captured) + " " +
                        (added ? "1 " : "0 ") + Quoted(kPhrase) + " " + Quoted(s.bodiesLeft)),
              "ok");
  }
}

}  // namespace
}  // namespace drelm::mailhost::testing
