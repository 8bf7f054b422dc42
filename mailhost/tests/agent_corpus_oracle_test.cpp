// Python's email package (Debian's, with its own test messages) judges what the routing agent's
// road made of every message of that corpus: each message still parses, each body handed over
// carries the disclaimer exactly once when one was added (and no more after a second pass), and
// every other part - attachments above all - is byte for byte what it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "mailhost/agent_standin_setup.h"
#include "standin_fixture.h"

namespace drelm::mailhost::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kCorpus[] = "/usr/lib/python3.11/test/test_email/data";
constexpr char kPhrase[] = "If you are not the intended recipient";

// The sender domains of the corpus, so that every message meets a disclaimer.
const char* const kDomains[] = {"python.org", "dom.ain", "example.com", "ddd.com", "digicool.com",
                                "zzz.org", "zinfandel.lacita.com", "xx.dk", "xcar.wooster.local",
                                "ucla.edu", "ietf.org", "example.net", "bar.baz", "example"};

std::string Check(const fs::path& original, const fs::path& first, const fs::path& second,
                  const std::string& result) {
  const std::string command = "/usr/bin/python3 " +
                              Quoted(std::string(DRELM_TEST_DIR) + "/agent_corpus_check.py") +
                              " " + Quoted(original) + " " + Quoted(first) + " " + Quoted(second) +
                              " " + result + " " + Quoted(kPhrase) + " 2>&1";
  return CommandOutput(command);
}

class AgentCorpus : public StandinTest {};

TEST_F(AgentCorpus, PythonsEmailPackageAcceptsEveryMessageTheAgentRoadWrote) {
  ASSERT_EQ(AgentStandinWriteDefaultConfiguration(kDomains, std::size(kDomains)), 0);
  int messages = 0, added = 0;
  for (const auto& entry : fs::directory_iterator(kCorpus)) {
    const std::string name = entry.path().filename();
    if (name.rfind("msg_", 0) != 0 || entry.path().extension() != ".txt") continue;
    SCOPED_TRACE(name);
    ++messages;
    const fs::path first = root_ / (name + ".1.eml");
    const fs::path second = root_ / (name + ".2.eml");
    const StandinRun run = Run("", entry.path(), first);
    ASSERT_EQ(run.exit, 0) << run.report;
    ASSERT_FALSE(run.result.empty()) << run.report;
    if (run.result == "0x00000000") ++added;
    const StandinRun again = Run("", first, second);
    ASSERT_EQ(again.exit, 0) << again.report;
    EXPECT_EQ(Check(entry.path(), first, second, run.result), "ok") << run.report;
  }
  ASSERT_GT(messages, 40) << "the corpus of libpython3.11-testsuite is missing";
  EXPECT_GT(added, messages / 2);
}

}  // namespace
}  // namespace drelm::mailhost::testing
