// mail_road.cpp - see mail_road.h.
#include "mail_road.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "common/registry/registry.h"
#include "mailhost/agent_standin_setup.h"
#include "platform/registry/registry.h"
#include "standin_fixture.h"

namespace drelm::mailhost::testing {

// Runs messages through a mail host and hands the results to the tests. Messages are made and
// judged by a Python script run in a shell, and they travel either through the command-line host
// in RunFileHost or over SMTP into a RoadHost. A RoadHost points the process-wide registry store
// and DRELM_ROOT at a temporary folder, writes its settings there and then starts the mail host.
// After Send, the Captured calls poll the host's capture folder until the message turns up. The
// list of corpus names is sorted because directory order is unspecified, and comes back empty if
// the folder cannot be opened.
std::vector<std::string> PythonCorpusNames() {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(kPythonCorpus, error)) {
    const std::string name = entry.path().filename();
    if (name.rfind("msg_", 0) == 0 && entry.path().extension() == ".txt") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// args reaches the shell as it is, so callers quote each value themselves. Standard error is
// joined to the result, so a Python traceback shows up in the failed comparison with "ok".
std::string RoadCheck(const std::string& args) {
  return CommandOutput("/usr/bin/python3 " +
                       Quoted(std::string(DRELM_TEST_DIR) + "/mail_road_check.py") + " " + args +
                       " 2>&1");
}

void MakeRoadMessage(const std::string& kind, const std::string& token,
                     const std::filesystem::path& out) {
  // A failed ASSERT leaves only this function; the calling test runs on.
  ASSERT_EQ(RoadCheck("make " + Quoted(kind) + " " + Quoted(token) + " " + Quoted(out)), "ok");
}

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int SendOverSmtp(int port, const std::string& sender, const std::filesystem::path& file,
                 const std::string& recipient) {
  // atoi gives 0 for output that does not start with a number, so a script that breaks down never
  // looks like a 250 reply.
  return std::atoi(
      CommandOutput("/usr/bin/python3 " +
                    Quoted(std::string(DRELM_SOURCE_DIR) + "/mailhost/milter/tests/send_mail.py") +
                    " " + std::to_string(port) + " " + Quoted(sender) + " " + Quoted(recipient) +
                    " " + Quoted(file))
          .c_str());
}

namespace {

// CapturedWhere - the first message of the capture folder whose file with extension (".eml"
// the message, ".env" its envelope) holds text, waiting up to a minute for it.
std::optional<std::filesystem::path> CapturedWhere(const std::filesystem::path& folder,
                                                   const char* extension, const std::string& text) {
  for (int i = 0; i < 600; ++i) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      // The .eml file drives the search even when the text is sought in the .env: the envelope is
      // written first, so it is already there to read. A file that cannot be opened reads as empty
      // and does not match.
      if (entry.path().extension() != ".eml") continue;
      std::filesystem::path holder = entry.path();
      if (ReadWhole(holder.replace_extension(extension)).find(text) != std::string::npos) {
        return entry.path();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> CapturedWith(const std::filesystem::path& folder,
                                                  const std::string& token) {
  return CapturedWhere(folder, ".eml", token);
}

std::optional<std::filesystem::path> CapturedFor(const std::filesystem::path& folder,
                                                 const std::string& recipient) {
  // smtp-capture writes the envelope before the message, one "RCPT TO:" line a recipient.
  return CapturedWhere(folder, ".env", "RCPT TO:" + recipient + "\n");
}

FileHostRun RunFileHost(const std::string& args, const std::filesystem::path& input,
                        const std::filesystem::path& output) {
  // The report lies beside the input, so a second run on the same input overwrites it.
  const std::filesystem::path report = input.string() + ".report";
  const std::string command =
      Quoted(CORVANE_RUN) + " " + args + " " + Quoted(input) +
      (output.empty() ? std::string(" >/dev/null") : " --out " + Quoted(output)) + " 2>" +
      Quoted(report);
  FileHostRun run;
  const int status = std::system(command.c_str());
  // -1 stands for a shell that did not exit normally, which no real exit status (0 to 255) can
  // equal.
  run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.report = ReadWhole(report);
  return run;
}

namespace reg = platform::registry;

RoadHost::RoadHost(const std::vector<std::string>& domains, uint32_t errorProcedure,
                   const std::u16string& exemptMailer) {
  constexpr char16_t kSettingsKey[] = u"Software\\Hollinar\\Drelm Disclaimer\\Settings";
  char dir[] = "/tmp/drelm-road-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return;
  root_ = dir;
  ::setenv("DRELM_ROOT", root_.c_str(), 1);
  reg::RegUseStoreFile(reg::RegStore::kMachine, root_ / "var/lib/drelm/machine.db");
  // These pointers borrow from domains and hold only while it is unchanged.
  std::vector<const char*> names;
  for (const auto& d : domains) names.push_back(d.c_str());
  // Success is 0 for the configuration call but 1 for the registry writes. Any failure returns
  // with host_ empty, and Send and the Captured calls need it set.
  if (AgentStandinWriteDefaultConfiguration(names.data(), static_cast<int>(names.size())) != 0 ||
      common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, kSettingsKey, u"Error procedure",
                            errorProcedure) != 1 ||
      (!exemptMailer.empty() &&
       common::RegWriteString(reg::HKEY_LOCAL_MACHINE, kSettingsKey, u"Exempt mailer",
                              exemptMailer.c_str()) != 1)) {
    return;
  }
  host_ = std::make_unique<MailHostFixture>("engine");
}

RoadHost::~RoadHost() {
  // A suite's host is stopped after its tests, when no test is current any more.
  const bool failed = ::testing::Test::HasFailure() ||
                      ::testing::UnitTest::GetInstance()->failed_test_count() > 0;
  // This must be set before the reset below, which destroys the host. The host goes before its
  // store and folder do.
  if (host_) host_->keep = failed;
  host_.reset();
  reg::RegUseStoreFile(reg::RegStore::kMachine, {});
  ::unsetenv("DRELM_ROOT");
  std::error_code ignored;
  // After a failure the folder stays for inspection. The error code keeps a failed removal from
  // throwing out of the destructor.
  if (!failed && !root_.empty()) std::filesystem::remove_all(root_, ignored);
}

int RoadHost::Send(const std::filesystem::path& file, const std::string& sender,
                   const std::string& recipient) {
  return SendOverSmtp(host_->SmtpPort(), sender, file, recipient);
}

std::optional<std::filesystem::path> RoadHost::Captured(const std::string& token) {
  return CapturedWith(host_->Dir() / "captured", token);
}

std::optional<std::filesystem::path> RoadHost::CapturedFor(const std::string& recipient) {
  // The qualifier is needed because the member of the same name hides the free function.
  return testing::CapturedFor(host_->Dir() / "captured", recipient);
}

}  // namespace drelm::mailhost::testing
