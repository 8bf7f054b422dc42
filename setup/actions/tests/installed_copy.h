// installed_copy.h - scripts/install into a temporary DRELM_ROOT and prefix, bound to a private
// Postfix whose master.cf is Debian's default, the services under the own supervisor; for the
// end-to-end tests of the installed product.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mailhost/testing/mail_host_fixture.h"
#include "setup/cluster/program_run.h"

namespace drelm::setup::actions::testing {

namespace fs = std::filesystem;

inline constexpr char kRegtool[] = DRELM_BINARY_DIR "/tools/regtool/regtool";
inline constexpr char kSettingsFile[] = DRELM_SOURCE_DIR "/scripts/disclaimer.reg";
inline constexpr char kSettingsKey[] = "HKLM\\Software\\Hollinar\\Drelm Disclaimer\\Settings";
// kPhrase - a line of the sample settings' disclaimer (kSettingsFile).
inline constexpr char kPhrase[] = "If you are not the intended recipient";

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline cluster::ProgramRun RunTool(const std::vector<std::string>& argv) {
  cluster::ProgramOptions options;
  options.captureOutput = true;
  options.timeoutMs = 300000;
  return cluster::RunProgram(argv, options);
}

// Outputs - a program's exit status and both of its outputs.
struct Outputs {
  int exitCode = -1;
  std::string out, err;
};

inline Outputs RunBoth(const std::vector<std::string>& argv) {
  char dir[] = "/tmp/drelm-run.XXXXXX";
  Outputs run;
  if (mkdtemp(dir) == nullptr) return run;
  const std::string out = std::string(dir) + "/out", err = std::string(dir) + "/err";
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> args = argv;
  std::vector<char*> raw;
  for (std::string& arg : args) raw.push_back(arg.data());
  raw.push_back(nullptr);
  pid_t pid = -1;
  int status = 0;
  if (posix_spawn(&pid, raw[0], &files, nullptr, raw.data(), environ) == 0 &&
      waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    run.exitCode = WEXITSTATUS(status);
  posix_spawn_file_actions_destroy(&files);
  run.out = ReadFile(out);
  run.err = ReadFile(err);
  fs::remove_all(dir);
  return run;
}

inline mailhost::testing::MailHostOptions DebianPostfix() {
  mailhost::testing::MailHostOptions options;
  options.reinjectionListener = false;
  options.debianMaster = true;
  return options;
}

// InstalledCopyTest - the private Postfix, DRELM_ROOT and the supervisor for each test; what
// an installation left is removed after it.
class InstalledCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(postfix_.Ok()) << "the private Postfix did not start";
    root_ = postfix_.Dir() / "root";
    prefix_ = postfix_.Dir() / "prefix";
    etc_ = postfix_.Dir() / "etc";
    queue_ = postfix_.Dir() / "queue";
    setenv("DRELM_ROOT", root_.c_str(), 1);
    setenv("DRELM_SERVICE_MANAGER", "supervisor", 1);
    // The listener on a port of its own: the default one may be taken on this machine.
    listener_ = "127.0.0.1:" + std::to_string(mailhost::testing::FreePort());
    ASSERT_EQ(RunTool({kRegtool, "set", kSettingsKey, "Reinjection listener", "sz", listener_}).exitCode, 0);
  }
  void TearDown() override {
    // Whatever a failed test left running goes.
    if (fs::exists(root_ / "var/lib/drelm/install/manifest")) (void)Install({"--remove"});
    postfix_.keep = HasFailure();
    unsetenv("DRELM_ROOT");
    unsetenv("DRELM_SERVICE_MANAGER");
  }
  // Install - scripts/install with the build, the prefix and the private Postfix, and args.
  [[nodiscard]] Outputs Install(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {DRELM_SOURCE_DIR "/scripts/install", "--prefix", prefix_.string()};
    if (args.empty() || (args[0] != "--remove" && args[0] != "--check"))
      argv.insert(argv.end(), {"--no-build", "--build-dir", DRELM_BINARY_DIR, "--postfix", etc_.string()});
    argv.insert(argv.end(), args.begin(), args.end());
    return RunBoth(argv);
  }
  [[nodiscard]] std::string Postconf(const char* name) {
    return RunTool({"postconf", "-c", etc_.string(), "-h", name}).output;
  }
  // Installed - the installed program name.
  [[nodiscard]] std::string Installed(const char* name) const { return (prefix_ / "lib/drelm" / name).string(); }
  // ServicePid - the process of a supervised service, 0 when it does not run.
  [[nodiscard]] pid_t ServicePid(const char* name) {
    const Outputs run = RunBoth({Installed("drelm-service"), "status", name});
    const size_t at = run.out.find("(process ");
    return run.exitCode == 0 && at != std::string::npos ? std::stoi(run.out.substr(at + 9)) : 0;
  }
  // Send - (from any thread) a message from sender to ben@y.test with token in its subject and X-Install-Token
  // through Postfix's smtpd: the server's final reply code.
  [[nodiscard]] int Send(const std::string& token, const std::string& sender) {
    return mailhost::testing::SendMail(postfix_.SmtpPort(), sender, {"ben@y.test"},
                                       "From: <" + sender + ">\r\nTo: <ben@y.test>\r\nSubject: " + token +
                                           "\r\nX-Install-Token: " + token + "\r\n\r\nHello.\r\n");
  }
  // Deliveries - the delivered messages with token, waiting up to first for the first one.
  [[nodiscard]] std::vector<mailhost::testing::CapturedDelivery> Deliveries(const std::string& token,
                                                                          std::chrono::milliseconds first) {
    return mailhost::testing::DeliveriesWith(postfix_.Dir() / "captured", "X-Install-Token: " + token,
                                             first, std::chrono::milliseconds(0));
  }
  // Disclaimed - a message from sender through Postfix's smtpd: whether it arrived with the
  // disclaimer (empty text when it did not arrive at all).
  [[nodiscard]] std::string Disclaimed(const std::string& token, const std::string& sender) {
    if (const int reply = Send(token, sender); reply != 250) return "refused: " + std::to_string(reply) + "\n";
    const auto deliveries = Deliveries(token, std::chrono::seconds(60));
    if (deliveries.empty()) return "";
    return deliveries.front().content.find(kPhrase) != std::string::npos ? "with the disclaimer" : "without";
  }

  mailhost::testing::MailHostFixture postfix_{"", DebianPostfix()};
  fs::path root_, prefix_, etc_, queue_;
  std::string listener_;
};

}  // namespace drelm::setup::actions::testing
