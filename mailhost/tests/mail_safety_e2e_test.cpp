// Hostile and odd real-world mail through the private Postfix with drelm-milter and through the
// file host corvane-run, judged by Python's email package: one hand-written message per fault
// once mended (tests/safety/*.eml). Every leaf part a reader sees arrives in order; the text
// bodies the engine may rightly write into carry the disclaimer exactly once and say all they
// said; every other part - attachments, damaged parts, the remains of an unclosed multipart -
// decodes to the same bytes (SHA-256); the header fields on top keep their values. Then every
// message of Python's email test corpus through the engine ten times over: the tenth pass is
// the first byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "mail_road.h"
#include "mailhost/engine_sink.h"
#include "mailhost/milter/milter_message.h"
#include "mailhost/testing/mail_host_fixture.h"
#include "standin_fixture.h"

namespace drelm::mailhost::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kPhrase[] = "If you are not the intended recipient";
constexpr char kSender[] = "anna@example.com";

// Fixture - one message, the leaf parts (as Python numbers them, from 0) that get the
// disclaimer, and text those parts must still hold afterwards beyond what Python reads in the
// original ("-": nothing more).
struct Fixture {
  const char* file;
  const char* stamped;
  const char* kept;
  const char* fault;
};

const Fixture kFixtures[] = {
    // Python's decoder stops at the first "=", like GMime's: the last line says what was lost.
    {"base64-text-lines", "0", "the figures are attached.\n\nAnna",
     "a base64 body encoded line by line is read to its last byte"},
    {"bare-lf-before-delimiter", "0", "-", "a bare LF before a delimiter keeps the byte before it"},
    {"no-body", "0", "-", "no body and no final line end: the header block stays whole"},
    {"nul-in-header", "0", "-", "a NUL in a header field: the header block stays whole"},
    {"text-file-named-by-type", "0", "-", "a text file named by its Content-Type alone"},
    {"text-file-second-disposition", "0", "-", "a text file named by a second Content-Disposition"},
    {"missing-final-delimiter", "0", "-", "the remains after the last delimiter are no part"},
    {"damaged-attachment-header", "0,1", "-", "damaged part headers: the sound bodies are stamped"},
    {"unknown-charset-labels", "0,1,2", "-", "unknown charset labels: 7-bit text is US-ASCII"},
    {"text-without-subtype", "0", "-", "\"Content-Type: text\" is text/plain"},
};

fs::path FixturePath(const Fixture& f) {
  return fs::path(DRELM_TEST_DIR) / "safety" / (std::string(f.file) + ".eml");
}

// Judge - the fault check of what arrived; mta: it came through Postfix, which cuts a header
// field at a NUL whether a milter runs or not.
std::string Judge(const fs::path& sent, const fs::path& received, const Fixture& f, bool mta) {
  return RoadCheck("fault " + Quoted(sent) + " " + Quoted(received) + " " + Quoted(kPhrase) + " " +
                   f.stamped + " " + Quoted(f.kept) + (mta ? " mta" : ""));
}

class MailSafetyE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    road_ = std::make_unique<RoadHost>(
        std::vector<std::string>{"example.com", "ddd.com", "python.org", "digicool.com"}, 6);
    ASSERT_TRUE(road_->Ok()) << "the private Postfix with drelm-milter did not start";
  }
  static void TearDownTestSuite() { road_.reset(); }

  static inline std::unique_ptr<RoadHost> road_;
};

TEST_F(MailSafetyE2E, EachFaultFixtureThroughTheMilterAndTheFileHost) {
  for (const Fixture& f : kFixtures) {
    ASSERT_EQ(road_->Send(FixturePath(f), kSender, std::string(f.file) + "@y.test"), 250) << f.file;
  }
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(std::string(f.file) + ": " + f.fault);
    const fs::path result = road_->Root() / (std::string(f.file) + ".out");
    const FileHostRun run =
        RunFileHost(std::string("--from ") + kSender + " --to ben@y.test", FixturePath(f), result);
    ASSERT_EQ(run.exit, 0) << run.report;
    EXPECT_EQ(Judge(FixturePath(f), result, f, false), "ok") << "corvane-run";
    const auto captured = road_->CapturedFor(std::string(f.file) + "@y.test");
    ASSERT_TRUE(captured) << "not delivered";
    EXPECT_EQ(Judge(FixturePath(f), *captured, f, true), "ok") << "Postfix with drelm-milter";
  }
}

// The engine's own output taken again: old disclaimers go with everything their placing put
// in, so the message does not grow (the engine in this process, as corvane-run runs it).
TEST_F(MailSafetyE2E, TenthPassOverTheCorpusIsTheFirst) {
  std::string error;
  const std::unique_ptr<EngineSink> sink =
      EngineSink::Load(CORVANE_LIBRARY, &error, "re-stamping test started");
  ASSERT_TRUE(sink) << error;
  const std::vector<std::string> names = PythonCorpusNames();
  ASSERT_GT(names.size(), 40u) << "the corpus of libpython3.11-testsuite is missing";
  size_t stamped = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string original = ReadWhole(fs::path(kPythonCorpus) / name);
    std::string content = original;
    std::string first;
    for (int pass = 1; pass <= 10; ++pass) {
      auto message = MakeMessage(content, kSender, {"ben@y.test"});
      ASSERT_EQ(CallSink(*sink, *message), SinkOutcome::kDeliver) << "pass " << pass;
      content = std::string(message->Content());
      if (pass == 1) first = content;
    }
    EXPECT_EQ(content, first) << "the tenth pass differs from the first";
    if (first != original) ++stamped;
  }
  EXPECT_GT(stamped, names.size() / 2) << "most corpus messages have a text body";
}

}  // namespace
}  // namespace drelm::mailhost::testing
