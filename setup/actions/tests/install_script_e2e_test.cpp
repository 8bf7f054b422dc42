// scripts/install against a private Postfix, in a temporary DRELM_ROOT and prefix: installing
// twice changes nothing further, the folders have their owners and modes, Postfix calls the
// milter while installed and has the reinjection listener, a resend comes back through that
// listener to its original envelope, and removal puts main.cf and master.cf back as they were
// (byte for byte when nothing else changed; otherwise with the administrator's later changes
// kept). Also: where the installer puts the listener is where the engine sends to, and
// tessel-setup reports a failing action on standard error.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/config/config_values.h"
#include "engine/resend/resend_send.h"
#include "engine/util/tests/recording_sink.h"
#include "mailhost/testing/mail_host_fixture.h"
#include "platform/mailmsg/memory_mail_msg.h"
#include "platform/registry/registry.h"
#include "platform/text/utf.h"
#include "setup/cluster/program_run.h"

namespace drelm::setup::actions {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using mailhost::testing::FreePort;
using mailhost::testing::MailHostFixture;

constexpr char kRegtool[] = DRELM_BINARY_DIR "/platform/registry/tool/regtool";
constexpr char kListenerScript[] = DRELM_SOURCE_DIR "/scripts/reinjection-listener";
constexpr char kSettingsKey[] = "HKLM\\Software\\Hollinar\\Drelm Disclaimer\\Settings";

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

// Outputs - a program's exit status and both of its outputs.
struct Outputs {
  int exitCode = -1;
  std::string out, err;
};

Outputs RunBoth(const std::vector<std::string>& argv) {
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

bool AcceptsUnix(const fs::path& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  path.string().copy(addr.sun_path, sizeof addr.sun_path - 1);
  const bool ok = fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

mailhost::testing::MailHostOptions WithoutListener() {
  mailhost::testing::MailHostOptions options;
  options.reinjectionListener = false;
  return options;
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
    // Postfix's smtpd (mail_owner) reaches the milter socket in the fixture's folder.
    chmod(postfix_.Dir().c_str(), 0755);
    // The listener on a port of its own: the default one may be taken on this machine.
    listener_ = "127.0.0.1:" + std::to_string(FreePort());
    ASSERT_EQ(RunTool({kRegtool, "set", kSettingsKey, "Reinjection listener", "sz", listener_}).exitCode, 0);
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
                               etc_.string(), "--milter-socket", postfix_.MilterSocket()});
    }
    const cluster::ProgramRun run = RunTool(argv);
    return run.outcome == cluster::ProgramRun::Outcome::kExited ? run.exitCode : -1;
  }
  [[nodiscard]] std::string Postconf(const char* name) {
    return RunTool({"postconf", "-c", etc_.string(), "-h", name}).output;
  }
  // ListenerParameters - the -o parameters of master.cf's listener entry at listener_.
  [[nodiscard]] std::set<std::string> ListenerParameters() {
    std::set<std::string> found;
    std::istringstream lines(RunTool({"postconf", "-c", etc_.string(), "-P"}).output);
    const std::string prefix = listener_ + "/inet/";
    for (std::string line; std::getline(lines, line);)
      if (line.rfind(prefix, 0) == 0) found.insert(line.substr(prefix.size()));
    return found;
  }
  // StoreDump - the product's keys as regtool exports them.
  [[nodiscard]] std::string StoreDump() {
    const fs::path file = postfix_.Dir() / "store.reg";
    std::string dump;
    for (const char* key : {"HKLM\\Software\\Hollinar", "HKLM\\SOFTWARE\\Drelm Mail Host"}) {
      if (RunTool({kRegtool, "export", key, file.string()}).exitCode != 0) return "export failed";
      dump += ReadFile(file);
    }
    return dump;
  }

  MailHostFixture postfix_{"", WithoutListener()};
  fs::path root_, prefix_, etc_;
  std::string listener_;
};

TEST_F(InstallScriptTest, InstallsTwiceAndRemovesWithoutATrace) {
  // The installer, not the fixture, makes mail wait while the milter does not answer (Postfix's
  // own default is tempfail too, so the fixture starts from the other choice).
  ASSERT_EQ(RunTool({"postconf", "-c", etc_.string(), "-e", "milter_default_action=accept"}).exitCode, 0);
  const std::string mainCf = ReadFile(etc_ / "main.cf"), masterCf = ReadFile(etc_ / "master.cf");
  const std::string milter = postfix_.MilterSocket() + "\n";
  const std::set<std::string> listener = {"milter_macro_daemon_name = drelm-reinject",
                                          "smtpd_milters = " + postfix_.MilterSocket(),
                                          "syslog_name = postfix/reinject"};
  std::string firstMain, firstMaster, firstStore;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(Install(), 0);
    EXPECT_EQ(Postconf("smtpd_milters"), milter);
    EXPECT_EQ(Postconf("non_smtpd_milters"), milter);
    EXPECT_EQ(Postconf("milter_default_action"), "tempfail\n");
    EXPECT_NE(RunTool({"postconf", "-c", etc_.string(), "-M", listener_ + "/inet"}).output, "");
    EXPECT_EQ(ListenerParameters(), listener);
    if (round == 0) {
      firstMain = ReadFile(etc_ / "main.cf");
      firstMaster = ReadFile(etc_ / "master.cf");
      firstStore = StoreDump();
    } else {
      EXPECT_EQ(ReadFile(etc_ / "main.cf"), firstMain);
      EXPECT_EQ(ReadFile(etc_ / "master.cf"), firstMaster);
      EXPECT_EQ(StoreDump(), firstStore);
    }
  }
  // The running Postfix took the new entry.
  const int port = std::stoi(listener_.substr(listener_.rfind(':') + 1));
  int fd = -1;
  for (int i = 0; i < 100 && (fd = mailhost::testing::ConnectLoopback(port)) < 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_GE(fd, 0) << "nothing listens on " << listener_;
  if (fd >= 0) close(fd);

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
  EXPECT_EQ(ReadFile(etc_ / "main.cf"), mainCf);
  EXPECT_EQ(ReadFile(etc_ / "master.cf"), masterCf);
  EXPECT_FALSE(fs::exists(prefix_ / "lib/drelm"));
  EXPECT_FALSE(fs::exists(root_ / "var/lib/drelm"));
  EXPECT_FALSE(fs::exists(root_ / "var/log/drelm"));
}

TEST_F(InstallScriptTest, RemovalKeepsLaterChangesOfTheAdministrator) {
  const std::string milters = Postconf("smtpd_milters");
  ASSERT_EQ(Install(), 0);
  ASSERT_EQ(RunTool({"postconf", "-c", etc_.string(), "-e", "myhostname=changed.example"}).exitCode, 0);
  ASSERT_EQ(RunTool({"postconf", "-c", etc_.string(), "-M", "bounce/unix=bounce unix - - n - 1 bounce"}).exitCode, 0);
  const std::string master = RunTool({"postconf", "-c", etc_.string(), "-M"}).output;
  ASSERT_EQ(Install(true), 0);
  EXPECT_EQ(Postconf("myhostname"), "changed.example\n");
  EXPECT_EQ(Postconf("smtpd_milters"), milters);
  EXPECT_EQ(Postconf("milter_default_action"), "tempfail\n") << "the fixture's own setting stays";
  // master.cf keeps the change, and loses only the listener.
  std::string expected;
  std::istringstream lines(master);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(listener_ + " ", 0) != 0) expected += line + "\n";
  EXPECT_EQ(RunTool({"postconf", "-c", etc_.string(), "-M"}).output, expected);
}

TEST_F(InstallScriptTest, AnotherServiceOnTheListenerPortStopsTheInstallation) {
  const std::string port = listener_.substr(listener_.rfind(':') + 1);
  ASSERT_EQ(RunTool({"postconf", "-c", etc_.string(), "-M",
                     port + "/inet=" + port + " inet n - n - - smtpd -o content_filter="})
                .exitCode,
            0);
  const std::string mainCf = ReadFile(etc_ / "main.cf"), masterCf = ReadFile(etc_ / "master.cf");
  EXPECT_NE(Install(), 0);
  EXPECT_EQ(ReadFile(etc_ / "master.cf"), masterCf) << "the other service stays as it was";
  EXPECT_EQ(ReadFile(etc_ / "main.cf"), mainCf);
  EXPECT_EQ(Install(true), 0) << "what was installed can be removed";
}

// A type-1 resend of this process goes to the listener the installer made, drelm-milter (the
// installed one, as the bindings say) runs the installed engine on it, and it arrives once at
// its original envelope.
TEST_F(InstallScriptTest, AResendComesBackThroughTheInstalledListener) {
  ASSERT_EQ(Install(), 0);
  const std::string milter = (prefix_ / "lib/drelm/drelm-milter").string();
  const pid_t daemon = fork();
  ASSERT_GE(daemon, 0);
  if (daemon == 0) {
    execl(milter.c_str(), milter.c_str(), "--socket", postfix_.MilterSocket().c_str(), "--sink", "bindings",
          "--instance", "1", static_cast<char*>(nullptr));
    _exit(127);
  }
  struct Stop {
    pid_t pid;
    ~Stop() {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  } stop{daemon};
  const fs::path socket = postfix_.Dir() / "milter.sock";
  for (int i = 0; i < 300 && !AcceptsUnix(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(AcceptsUnix(socket));

  reg::RegUseStoreFile(reg::RegStore::kMachine, root_ / "var/lib/drelm/machine.db");
  engine::resend::SetResendHooks({nullptr, 3, std::chrono::milliseconds(1000)});
  engine::testing::RecordingSink sink;
  const std::string token = "X-Install-Token: " + listener_;
  platform::mailmsg::MemoryMailMsg message(token +
                                           "\r\nFrom: sender@elsewhere.test\r\nTo: ann@example.org\r\n"
                                           "Subject: resend\r\n\r\nThe end.\r\n");
  ASSERT_EQ(message.PutStringA(platform::mailmsg::kPropSenderAddressSmtp, "sender@elsewhere.test"), 0);
  const std::set<std::string> envelope = {"ann@example.org", "bo@example.org"};
  for (const std::string& address : envelope) message.RecipientList().AddSmtp(address);
  const bool sent = engine::resend::ResendMessage(message, {}, sink);
  reg::RegUseStoreFile(reg::RegStore::kMachine, {});
  engine::resend::SetResendHooks({});
  ASSERT_TRUE(sent) << "see " << postfix_.Dir() / "maillog";

  // Captured messages holding the token, with their envelope recipients.
  std::vector<std::set<std::string>> deliveries;
  auto scan = [&] {
    deliveries.clear();
    for (const auto& entry : fs::directory_iterator(postfix_.Dir() / "captured")) {
      if (entry.path().extension() != ".eml" || ReadFile(entry.path()).find(token) == std::string::npos) continue;
      std::set<std::string> recipients;
      std::ifstream env(fs::path(entry.path()).replace_extension(".env"));
      for (std::string line; std::getline(env, line);)
        if (line.rfind("RCPT TO:", 0) == 0) recipients.insert(line.substr(8));
      deliveries.push_back(std::move(recipients));
    }
  };
  for (int i = 0; i < 600 && deliveries.empty(); ++i) {
    scan();
    if (deliveries.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  scan();
  ASSERT_EQ(deliveries.size(), 1u) << "see " << postfix_.Dir() / "maillog";
  EXPECT_EQ(deliveries.front(), envelope);
  EXPECT_EQ(Install(true), 0);
}

// The installer reads the store's "Reinjection listener" as the engine does: whatever the
// value, the listener it writes is where the engine's resends go.
TEST(ReinjectionListenerAddress, IsWhereTheEngineSends) {
  char dir[] = "/tmp/drelm-listener.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  setenv("DRELM_ROOT", dir, 1);
  const fs::path store = fs::path(dir) / "var/lib/drelm/machine.db";
  fs::create_directories(store.parent_path());
  reg::RegUseStoreFile(reg::RegStore::kMachine, store);
  const std::u16string settings = engine::config::LiveKeyPath(engine::config::ConfigKey::kSettings);
  struct Case {
    const char* value;  // nullptr: no value
    uint32_t type;
  } cases[] = {
      {nullptr, reg::REG_SZ},
      {"127.0.0.1:2526", reg::REG_SZ},
      {"localhost:00587", reg::REG_SZ},
      {"127.0.0.1:+2526", reg::REG_SZ},
      {"127.0.0.1: 2526", reg::REG_SZ},
      {"::1:2526", reg::REG_SZ},
      {"127.0.0.1:2526", reg::REG_EXPAND_SZ},
      {"127.0.0.1", reg::REG_SZ},
      {":2526", reg::REG_SZ},
      {"127.0.0.1:0", reg::REG_SZ},
      {"127.0.0.1:65536", reg::REG_SZ},
      {"127.0.0.1:2526 ", reg::REG_SZ},
      {"127.0.0.1:-2526", reg::REG_SZ},
      {"127.0.0.1:", reg::REG_SZ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(no value)");
    reg::UniqueHKey key;
    ASSERT_EQ(reg::RegCreateKeyEx(reg::HKEY_LOCAL_MACHINE, settings.c_str(), 0, nullptr, 0, reg::KEY_ALL_ACCESS,
                                  nullptr, key.put(), nullptr),
              0);
    const char16_t* name = engine::resend::kReinjectionListenerValue;
    if (c.value == nullptr) {
      (void)reg::RegDeleteValue(key.get(), name);
    } else {
      const std::u16string text = platform::text::Utf8ToUtf16(c.value);
      ASSERT_EQ(reg::RegSetValueEx(key.get(), name, 0, c.type, reinterpret_cast<const uint8_t*>(text.c_str()),
                                   static_cast<uint32_t>((text.size() + 1) * 2)),
                0);
    }
    engine::testing::RecordingSink sink;
    const engine::resend::ListenerAddress engine = engine::resend::ReadReinjectionListener(sink);
    const std::string host = engine.host.find(':') == std::string::npos ? engine.host : "[" + engine.host + "]";
    const Outputs run = RunBoth({kListenerScript, "address", kRegtool});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, host + ":" + std::to_string(engine.port) + "\n");
  }
  // A host that no master.cf entry could name is refused rather than written.
  {
    ASSERT_EQ(RunTool({kRegtool, "set", kSettingsKey, "Reinjection listener", "sz", "mail host:2526"}).exitCode, 0);
    const Outputs run = RunBoth({kListenerScript, "address", kRegtool});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("\"mail host\""), std::string::npos) << run.err;
  }
  reg::RegUseStoreFile(reg::RegStore::kMachine, {});
  unsetenv("DRELM_ROOT");
  fs::remove_all(dir);
}

// A run-time function that fails makes tessel-setup exit with 1 and say why on standard error.
TEST(TesselSetup, AFailingActionExitsOneWithItsMessageOnStandardError) {
  char dir[] = "/tmp/drelm-tessel.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  setenv("DRELM_ROOT", dir, 1);
  setenv("DRELM_SERVICE_MANAGER", "supervisor", 1);
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"SetServiceState", "Op=0"}, "Failed to register the disclaimer engine"},  // nothing installed
      {{"SetServiceState", "Op=99"}, "does not know the operation 99"},
      {{"ExecuteSetupAgentCommand", "Command=0"}, "Failed to run the setup agent"},
      {{"CreateFolders"}, "CreateFolders failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    std::vector<std::string> argv = {DRELM_BINARY_DIR "/setup/tessel-setup"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Outputs run = RunBoth(argv);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  unsetenv("DRELM_ROOT");
  unsetenv("DRELM_SERVICE_MANAGER");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace drelm::setup::actions
