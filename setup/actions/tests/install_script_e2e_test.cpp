// scripts/install against a private Postfix, in a temporary DRELM_ROOT and prefix: installing
// twice changes nothing further, the folders have their owners and modes, Postfix calls the
// milter while installed, and removal puts main.cf back as it was (byte for byte when nothing
// else changed; otherwise with the administrator's later changes kept).
#include <gtest/gtest.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "mailhost/testing/mail_host_fixture.h"
#include "setup/cluster/program_run.h"

namespace drelm::setup::actions {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

cluster::ProgramRun RunTool(const std::vector<std::string>& argv) {
  cluster::ProgramOptions options;
  options.captureOutput = true;
  options.timeoutMs = 120000;
  return cluster::RunProgram(argv, options);
}

class InstallScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(postfix_.Ok()) << "the private Postfix did not start";
    root_ = postfix_.Dir() / "root";
    prefix_ = postfix_.Dir() / "prefix";
    etc_ = postfix_.Dir() / "etc";
    setenv("DRELM_ROOT", root_.c_str(), 1);
    setenv("DRELM_SERVICE_MANAGER", "supervisor", 1);
  }
  void TearDown() override {
    unsetenv("DRELM_ROOT");
    unsetenv("DRELM_SERVICE_MANAGER");
  }
  [[nodiscard]] int Install(bool remove = false) {
    std::vector<std::string> argv = {DRELM_SOURCE_DIR "/scripts/install"};
    if (remove) {
      argv.push_back("--remove");
    } else {
      argv.insert(argv.end(), {"--no-build", "--build-dir", DRELM_BINARY_DIR, "--prefix", prefix_.string(), "--postfix",
                               etc_.string(), "--milter-socket", "unix:" + (postfix_.Dir() / "milter.sock").string()});
    }
    const cluster::ProgramRun run = RunTool(argv);
    return run.outcome == cluster::ProgramRun::Outcome::kExited ? run.exitCode : -1;
  }
  [[nodiscard]] std::string Postconf(const char* name) {
    return RunTool({"postconf", "-c", etc_.string(), "-h", name}).output;
  }

  mailhost::testing::MailHostFixture postfix_{""};
  fs::path root_, prefix_, etc_;
};

TEST_F(InstallScriptTest, InstallsTwiceAndRemovesWithoutATrace) {
  const std::string original = ReadFile(etc_ / "main.cf");
  const std::string milter = "unix:" + (postfix_.Dir() / "milter.sock").string() + "\n";
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(Install(), 0) << "round " << round;
    EXPECT_EQ(Postconf("smtpd_milters"), milter) << "round " << round;
    EXPECT_EQ(Postconf("non_smtpd_milters"), milter) << "round " << round;
    EXPECT_EQ(Postconf("milter_default_action"), "tempfail\n") << "round " << round;
  }
  const group* drelm = getgrnam("drelm");
  ASSERT_NE(drelm, nullptr);
  struct Folder {
    fs::path path;
    unsigned mode;
    bool groupDrelm;
  } folders[] = {
      {prefix_ / "lib/drelm", 0755, false},       {root_ / "var/lib/drelm", 02770, true},
      {root_ / "var/log/drelm", 02770, true},     {root_ / "var/spool/drelm/mail", 02770, true},
      {root_ / "run/drelm", 0750, true},
  };
  for (const Folder& f : folders) {
    struct stat st{};
    ASSERT_EQ(stat(f.path.c_str(), &st), 0) << f.path;
    EXPECT_EQ(st.st_mode & 07777, f.mode) << f.path;
    EXPECT_EQ(st.st_uid, 0u) << f.path;
    if (f.groupDrelm) {
      EXPECT_EQ(st.st_gid, drelm->gr_gid) << f.path;
    }
  }
  const auto state = RunTool({(prefix_ / "lib/drelm/tessel-setup").string(), "GetServiceState"});
  EXPECT_EQ(state.exitCode, 0);
  EXPECT_EQ(state.output.rfind("State=3\n", 0), 0u) << state.output;

  ASSERT_EQ(Install(true), 0);
  EXPECT_EQ(ReadFile(etc_ / "main.cf"), original);
  EXPECT_FALSE(fs::exists(prefix_ / "lib/drelm"));
  EXPECT_FALSE(fs::exists(root_ / "var/lib/drelm"));
  EXPECT_FALSE(fs::exists(root_ / "var/log/drelm"));
}

TEST_F(InstallScriptTest, RemovalKeepsLaterChangesOfTheAdministrator) {
  const std::string milters = Postconf("smtpd_milters");
  ASSERT_EQ(Install(), 0);
  ASSERT_EQ(RunTool({"postconf", "-c", etc_.string(), "-e", "myhostname=changed.example"}).exitCode, 0);
  ASSERT_EQ(Install(true), 0);
  EXPECT_EQ(Postconf("myhostname"), "changed.example\n");
  EXPECT_EQ(Postconf("smtpd_milters"), milters);
  EXPECT_EQ(Postconf("milter_default_action"), "tempfail\n") << "the fixture's own setting stays";
}

}  // namespace
}  // namespace drelm::setup::actions
