// The text forms of the checks answer as Python's email package reads the sample corpus:
// check_oracle.py takes the addresses and header values with Python's own parser and applies
// the same configuration.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "engine/checks/exempt_checks.h"
#include "engine/checks/local_delivery.h"
#include "engine/checks/message_kind.h"
#include "engine/checks/sender_decisions.h"
#include "engine/checks/tests/checks_fixture.h"

namespace drelm::engine::checks::testing {
namespace {

// OracleAnswers - check_oracle.py's line per file name.
std::map<std::string, std::string> OracleAnswers(const std::vector<std::filesystem::path>& files) {
  std::string command = "/usr/bin/python3 " DRELM_TEST_DIR "/check_oracle.py";
  for (const auto& path : files) command += " " + path.string();
  FILE* pipe = popen(command.c_str(), "r");
  std::map<std::string, std::string> answers;
  if (!pipe) return answers;
  std::string out;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int status = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) answers[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return answers;
}

TEST(ChecksOracle, TextFormsAnswerAsPythonReadsTheSampleMessages) {
  const std::vector<std::filesystem::path> files = CorpusMessages();
  ASSERT_GE(files.size(), 40u) << "libpython3.11-testsuite is not installed";
  const std::map<std::string, std::string> oracle = OracleAnswers(files);
  ASSERT_EQ(oracle.size(), files.size());
  for (const auto& path : files) {
    const std::string content = ReadFile(path);
    ChecksFixture fixture;
    MeetCorpus(fixture);
    fixture.settings.addToStatus = insert::kNo;
    const CheckContext context = fixture.Context();
    MailDetails details;
    details.content = content;
    const int values[] = {IsReportMessage(context, details),
                          IsSignedMessage(context, details),
                          IsLocalDelivery(context, details),
                          CheckSenderDomain(context, details, SenderKind::kExternal),
                          CheckExemptSender(context, details),
                          IsExemptMailer(context, details),
                          CheckExemptRecipients(context, details),
                          CheckSenderValidity(context, details),
                          CheckSenderGroup(context, details, false)};
    std::string ours;
    for (const int value : values) ours += (ours.empty() ? "" : "\t") + std::to_string(value);
    EXPECT_EQ(ours, oracle.at(path.filename().string())) << path.filename();
  }
}

}  // namespace
}  // namespace drelm::engine::checks::testing
