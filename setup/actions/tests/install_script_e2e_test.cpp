// scripts/install against a private Postfix whose master.cf is Debian's default (smtpd, pickup
// and cleanup chrooted into the queue folder), in a temporary DRELM_ROOT and prefix, with the
// services under the supervisor. With the default socket mail gets its disclaimer, the socket
// is for group postfix alone, and nothing listens beyond loopback; a socket that does not parse
// is refused before anything changes; installing twice changes nothing further, installing with
// another socket leaves no line of the first; the installer's own test message says whether it
// got its disclaimer; a resend comes back through the reinjection listener to its original
// envelope; removal stops the services and puts main.cf and master.cf back as they were (byte
// for byte when nothing else changed; otherwise with the administrator's later changes and
// milters kept), keeping the store and the logs unless purged, then or later. The installed
// command binds Postfix again without the source tree; a DKIM signer before our milter is
// warned about by where it listens. Also: where the installer puts the listener is
// where the engine sends to, the README shows the sample settings file whole, and tessel-setup
// reports a failing action on standard error.
#include <gtest/gtest.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
#include "setup/actions/tests/installed_copy.h"

namespace drelm::setup::actions {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using mailhost::testing::FreePort;
using testing::kRegtool;
using testing::kSettingsFile;
using testing::kSettingsKey;
using testing::Outputs;
using testing::ReadFile;
using testing::RunBoth;
using testing::RunTool;

constexpr char kListenerScript[] = DRELM_SOURCE_DIR "/scripts/reinjection-listener";

// ConnectAs - connect() to the unix socket at path as the user name (0, or the errno).
int ConnectAs(const fs::path& path, const char* user) {
  const passwd* account = getpwnam(user);
  if (account == nullptr) return -1;
  const uid_t uid = account->pw_uid;
  const gid_t gid = account->pw_gid;
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(255);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.string().copy(addr.sun_path, sizeof addr.sun_path - 1);
    _exit(connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// SocketInodes - the inodes of the sockets process pid holds.
std::set<std::string> SocketInodes(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code error;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = fs::read_symlink(fd.path(), error).string();
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  return inodes;
}

// TcpListeners - "ADDRESS:PORT" (hex, as /proc/net/tcp and tcp6 write it) of every TCP socket
// of process pid that listens.
std::set<std::string> TcpListeners(pid_t pid) {
  const std::set<std::string> inodes = SocketInodes(pid);
  std::set<std::string> found;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(ReadFile(table));
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state == "0A" && inodes.count(inode)) found.insert(local);
    }
  }
  return found;
}

// LoopbackOnly - every listener of TcpListeners on 127.0.0.0/8 or ::1.
bool LoopbackOnly(const std::set<std::string>& listeners) {
  for (const std::string& local : listeners) {
    const std::string address = local.substr(0, local.find(':'));
    const bool v4 = address.size() == 8 && address.substr(6, 2) == "7F";  // little-endian 127.x.x.x
    const bool v6 = address == "00000000000000000000000001000000";
    if (!v4 && !v6) return false;
  }
  return true;
}

// PortOf - the port of a TcpListeners entry.
int PortOf(const std::string& local) { return std::stoi(local.substr(local.find(':') + 1), nullptr, 16); }

// Volatile - the store's keys whose values change with every start of a service.
bool Volatile(const std::string& section) {
  return section.ends_with("\\Status]") || section.ends_with("\\Statistics]");
}

class InstallScriptTest : public testing::InstalledCopyTest {
 protected:
  // ListenerParameters - the -o parameters of master.cf's listener entry at listener_.
  [[nodiscard]] std::set<std::string> ListenerParameters() {
    std::set<std::string> found;
    std::istringstream lines(RunTool({"postconf", "-c", etc_.string(), "-P"}).output);
    const std::string prefix = listener_ + "/inet/";
    for (std::string line; std::getline(lines, line);)
      if (line.rfind(prefix, 0) == 0) found.insert(line.substr(prefix.size()));
    return found;
  }
  // StoreDump - the product's keys as regtool exports them, without the values that every
  // start of a service changes.
  [[nodiscard]] std::string StoreDump() {
    const fs::path file = postfix_.Dir() / "store.reg";
    std::string dump;
    for (const char* key : {"HKLM\\Software\\Hollinar", "HKLM\\SOFTWARE\\Drelm Mail Host"}) {
      if (RunTool({kRegtool, "export", key, file.string()}).exitCode != 0) return "export failed";
      const std::string bytes = ReadFile(file);
      std::u16string text;
      for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8));
      std::istringstream lines(platform::text::Utf16ToUtf8(text));
      bool skip = false;
      for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("[", 0) == 0) skip = Volatile(line);
        if (!skip) dump += line + "\n";
      }
    }
    return dump;
  }
};

TEST_F(InstallScriptTest, InstallsTwiceAndRemovesKeepingTheStoreAndLogs) {
  // The installer, not the fixture, makes mail wait while the milter does not answer (Postfix's
  // own default is tempfail too, so the fixture starts from the other choice).
  ASSERT_EQ(RunTool({"postconf", "-c", etc_.string(), "-e", "milter_default_action=accept"}).exitCode, 0);
  const std::string mainCf = ReadFile(etc_ / "main.cf"), masterCf = ReadFile(etc_ / "master.cf");
  // The chrooted smtpd reaches the socket below its queue folder by its path relative to it.
  const std::string milter = "unix:drelm/milter.sock";
  const std::set<std::string> listener = {"milter_macro_daemon_name = drelm-reinject", "smtpd_milters = " + milter,
                                          "syslog_name = postfix/reinject"};
  std::string firstMain, firstMaster, firstStore;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const Outputs run = Install({"--no-test"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(Postconf("smtpd_milters"), milter + "\n");
    EXPECT_EQ(Postconf("non_smtpd_milters"), milter + "\n");
    EXPECT_EQ(Postconf("milter_default_action"), "tempfail\n");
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

  const group* found = getgrnam("drelm");
  ASSERT_NE(found, nullptr);
  const gid_t drelm = found->gr_gid;
  found = getgrnam("postfix");  // the same static record as before
  ASSERT_NE(found, nullptr);
  const gid_t postfix = found->gr_gid;
  struct Entry {
    fs::path path;
    unsigned mode;
    gid_t group;
  } entries[] = {
      {prefix_ / "lib/drelm", 0755, 0},
      {prefix_ / "lib/drelm/drelm-milter", 0755, 0},
      {root_ / "var/lib/drelm", 02770, drelm},
      {root_ / "var/lib/drelm/private", 0700, 0},
      {root_ / "var/log/drelm", 02770, drelm},
      {root_ / "var/spool/drelm/mail", 02770, drelm},
      {root_ / "run/drelm", 0750, drelm},
      {queue_ / "drelm", 0750, postfix},
      {queue_ / "drelm/milter.sock", 0660, postfix},
  };
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.path);
    struct stat st{};
    ASSERT_EQ(stat(e.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, e.mode);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, e.group);
  }
  for (const char* page : {"man8/drelm-milter.8.gz", "man8/drelm-install.8.gz", "man8/corvane-run.8.gz"})
    EXPECT_TRUE(fs::exists(prefix_ / "share/man" / page)) << page;
  EXPECT_TRUE(fs::is_symlink(prefix_ / "sbin/regtool"));
  const pid_t milterPid = ServicePid("drelm-milter");
  EXPECT_GT(milterPid, 0) << "the milter host does not run";
  EXPECT_GT(ServicePid("HARNWICK"), 0) << "the service does not run";
  const auto state = RunTool({(prefix_ / "lib/drelm/tessel-setup").string(), "GetServiceState"});
  EXPECT_EQ(state.exitCode, 0);
  EXPECT_TRUE(state.output.rfind("State=2\n", 0) == 0 || state.output.rfind("State=3\n", 0) == 0) << state.output;

  const Outputs removed = Install({"--remove"});
  ASSERT_EQ(removed.exitCode, 0) << removed.out << removed.err;
  EXPECT_EQ(ReadFile(etc_ / "main.cf"), mainCf);
  EXPECT_EQ(ReadFile(etc_ / "master.cf"), masterCf);
  EXPECT_FALSE(fs::exists(prefix_ / "lib/drelm"));
  EXPECT_FALSE(fs::exists(prefix_ / "share/man/man8/drelm-milter.8.gz"));
  EXPECT_FALSE(fs::exists(prefix_ / "sbin/regtool"));
  EXPECT_FALSE(fs::exists(queue_ / "drelm"));
  EXPECT_NE(kill(milterPid, 0), 0) << "the milter host still runs";
  // What the administrator made stays.
  EXPECT_TRUE(fs::exists(root_ / "var/lib/drelm/machine.db"));
  EXPECT_TRUE(fs::exists(root_ / "var/log/drelm"));
  EXPECT_EQ(RunTool({kRegtool, "query", kSettingsKey, "Reinjection listener"}).exitCode, 0);
}

// The first disclaimed mail on a stock Debian Postfix: a settings file imported with regtool,
// then the installation with the default socket, whose own test message gets the disclaimer.
TEST_F(InstallScriptTest, AStockDebianPostfixGetsDisclaimedMailAndNothingListensBeyondLoopback) {
  ASSERT_EQ(RunTool({kRegtool, "import", kSettingsFile}).exitCode, 0);
  Outputs run = Install({"--test-from", "anna@example.com"});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("the test message from <anna@example.com> got its disclaimer"), std::string::npos) << run.out;
  EXPECT_EQ(Postconf("smtpd_milters"), "unix:drelm/milter.sock\n");
  EXPECT_EQ(Disclaimed("first", "anna@example.com"), "with the disclaimer");
  EXPECT_EQ(Disclaimed("other", "anna@elsewhere.test"), "without");
  // Group postfix may connect to the socket, nobody else.
  const fs::path socket = queue_ / "drelm/milter.sock";
  EXPECT_EQ(ConnectAs(socket, "postfix"), 0);
  EXPECT_EQ(ConnectAs(socket, "nobody"), EACCES);
  for (const char* service : {"drelm-milter", "HARNWICK"}) {
    const pid_t pid = ServicePid(service);
    ASSERT_GT(pid, 0) << service;
    EXPECT_TRUE(TcpListeners(pid).empty()) << service << " listens on TCP";
  }

  // A socket that does not parse changes nothing.
  const std::string mainCf = ReadFile(etc_ / "main.cf"), masterCf = ReadFile(etc_ / "master.cf");
  run = Install({"--milter-socket", "inet:18891@127.0.0.1", "--no-test"});
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.err.find("libmilter's syntax"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(etc_ / "main.cf"), mainCf);
  EXPECT_EQ(ReadFile(etc_ / "master.cf"), masterCf);

  // Another socket: TCP on loopback, and nothing left of the unix socket.
  const int port = FreePort();
  run = Install({"--milter-socket", "inet:127.0.0.1:" + std::to_string(port), "--test-from", "anna@example.com"});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("got its disclaimer"), std::string::npos) << run.out;
  const std::string milter = "inet:127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(Postconf("smtpd_milters"), milter + "\n");
  EXPECT_EQ(Postconf("non_smtpd_milters"), milter + "\n");
  const std::string config = RunTool({"postconf", "-c", etc_.string(), "-n"}).output +
                             RunTool({"postconf", "-c", etc_.string(), "-M"}).output;
  EXPECT_EQ(config.find("drelm/milter.sock"), std::string::npos) << config;
  EXPECT_EQ(config.find("drelm-check"), std::string::npos) << "the test's listener stayed";
  EXPECT_FALSE(fs::exists(queue_ / "drelm"));
  const std::set<std::string> listening = TcpListeners(ServicePid("drelm-milter"));
  ASSERT_EQ(listening.size(), 1u);
  EXPECT_TRUE(LoopbackOnly(listening));
  EXPECT_EQ(PortOf(*listening.begin()), port);
  EXPECT_EQ(Disclaimed("second", "anna@example.com"), "with the disclaimer");

  // Purged: Postfix as it was, and the store and logs gone too.
  run = Install({"--remove", "--purge"});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(Postconf("smtpd_milters"), "\n");
  EXPECT_FALSE(fs::exists(root_ / "var/lib/drelm"));
  EXPECT_FALSE(fs::exists(root_ / "var/log/drelm"));
}

// Our milter goes before a DKIM signer, so that the signer signs the message with its
// disclaimer; one the administrator put before ours stays there, with a warning.
TEST_F(InstallScriptTest, RemovalKeepsLaterChangesOfTheAdministrator) {
  const std::string signer = "inet:127.0.0.1:8891";  // OpenDKIM's usual socket
  fs::create_directories(root_ / "etc");
  std::ofstream(root_ / "etc/opendkim.conf") << "Socket inet:8891@localhost\n";
  ASSERT_EQ(RunTool({"postconf", "-c", etc_.string(), "-e", "smtpd_milters=" + signer}).exitCode, 0);
  const std::string milters = Postconf("smtpd_milters");
  Outputs run = Install({"--no-test"});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(Postconf("smtpd_milters"), "unix:drelm/milter.sock, " + signer + "\n");
  EXPECT_EQ(run.err.find("DKIM"), std::string::npos) << run.err;
  ASSERT_EQ(RunTool({"postconf", "-c", etc_.string(), "-e", "smtpd_milters=" + signer + ", unix:drelm/milter.sock"})
                .exitCode,
            0);
  run = Install({"--no-test"});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(Postconf("smtpd_milters"), signer + ", unix:drelm/milter.sock\n");
  EXPECT_NE(run.err.find("smtpd_milters runs " + signer + " before the disclaimer milter"), std::string::npos) << run.err;
  ASSERT_EQ(RunTool({"postconf", "-c", etc_.string(), "-e", "myhostname=changed.example"}).exitCode, 0);
  ASSERT_EQ(RunTool({"postconf", "-c", etc_.string(), "-M", "bounce/unix=bounce unix - - n - 1 bounce"}).exitCode, 0);
  const std::string master = RunTool({"postconf", "-c", etc_.string(), "-M"}).output;
  ASSERT_EQ(Install({"--remove"}).exitCode, 0);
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

// Stubs of getent, groupadd and groupdel that keep the group database in a file of their
// folder: the installation's own group, without the machine's groups.
class GroupStubs {
 public:
  explicit GroupStubs(const fs::path& dir) : dir_(dir), path_(getenv("PATH")) {
    fs::create_directories(dir_);
    const std::string db = (dir_ / "groups").string(), log = (dir_ / "log").string();
    const std::pair<const char*, std::string> stubs[] = {
        {"getent", "[ \"$1\" = group ] && grep -qx \"$2\" " + db + "\n"},
        {"groupadd", "echo \"groupadd $*\" >>" + log + "\necho \"${@: -1}\" >>" + db + "\n"},
        {"groupdel", "echo \"groupdel $*\" >>" + log + "\nsed -i \"/^$1\\$/d\" " + db + "\n"},
    };
    for (const auto& [name, body] : stubs) {
      std::ofstream(dir_ / name) << "#!/bin/bash\n" << body;
      fs::permissions(dir_ / name, fs::perms::owner_all);
    }
    std::ofstream(dir_ / "groups");
    setenv("PATH", (dir_.string() + ":" + path_).c_str(), 1);
  }
  ~GroupStubs() { setenv("PATH", path_.c_str(), 1); }
  // Log - the group commands run, one a line.
  [[nodiscard]] std::string Log() const { return ReadFile(dir_ / "log"); }

 private:
  fs::path dir_;
  std::string path_;
};

// A milter the administrator put after ours in both lists (a DKIM signer) survives a new
// binding by the installed command and the removal; a plain removal can be purged later by the
// source tree's script, and the group the installation made goes then. The test message's
// default sender is of Postfix's myorigin.
TEST_F(InstallScriptTest, RemovalKeepsForeignMiltersAndAPlainRemovalCanBePurgedLater) {
  const GroupStubs groups(postfix_.Dir() / "group-stubs");
  std::ofstream(postfix_.Dir() / "mailname") << "origin.example\n";
  ASSERT_EQ(RunTool({"postconf", "-c", etc_.string(), "-e", "myorigin=" + (postfix_.Dir() / "mailname").string()})
                .exitCode,
            0);
  Outputs run = Install({});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("the test message from <postmaster@origin.example>"), std::string::npos) << run.out;
  EXPECT_EQ(groups.Log(), "groupadd --system drelm\n");

  const std::string signer = "inet:127.0.0.1:" + std::to_string(FreePort());
  for (const char* list : {"smtpd_milters", "non_smtpd_milters"})
    ASSERT_EQ(RunTool({"postconf", "-c", etc_.string(), "-e", std::string(list) + "=unix:drelm/milter.sock, " + signer})
                  .exitCode,
              0);
  // The installed command, with no source tree, moves the milter to TCP.
  const std::string milter = "inet:127.0.0.1:" + std::to_string(FreePort());
  run = RunBoth({(prefix_ / "sbin/drelm-install").string(), "--postfix", etc_.string(), "--milter-socket", milter,
                 "--no-test"});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(Postconf("smtpd_milters"), milter + ", " + signer + "\n");
  EXPECT_EQ(Postconf("non_smtpd_milters"), milter + ", " + signer + "\n");
  EXPECT_GT(ServicePid("drelm-milter"), 0);

  // Another package's manual page stays.
  const fs::path foreignPage = prefix_ / "share/man/man1/postfix-tool.1.gz";
  fs::create_directories(foreignPage.parent_path());
  std::ofstream(foreignPage) << "page";
  run = Install({"--remove"});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("taking the disclaimer milter out of Postfix"), std::string::npos) << run.out;
  EXPECT_EQ(Postconf("smtpd_milters"), signer + "\n");
  EXPECT_EQ(Postconf("non_smtpd_milters"), signer + "\n");
  EXPECT_EQ(Postconf("milter_default_action"), "tempfail\n") << "the fixture's own setting";
  EXPECT_TRUE(fs::exists(foreignPage));
  EXPECT_FALSE(fs::exists(prefix_ / "share/man/man8/drelm-install.8.gz"));
  EXPECT_FALSE(fs::exists(prefix_ / "sbin/drelm-install"));
  EXPECT_TRUE(fs::exists(root_ / "var/lib/drelm/machine.db"));

  run = Install({"--purge"});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  for (const char* gone : {"var/lib/drelm", "var/log/drelm", "var/spool/drelm", "run/drelm"})
    EXPECT_FALSE(fs::exists(root_ / gone)) << gone;
  EXPECT_EQ(groups.Log(), "groupadd --system drelm\ngroupdel drelm\n");
  EXPECT_EQ(Postconf("smtpd_milters"), signer + "\n");
  EXPECT_NE(Install({"--purge"}).exitCode, 0) << "nothing is left to purge";
}

// A listener whose process bears a name: it takes connections and closes them at once.
class NamedListener {
 public:
  NamedListener(const char* name, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
      close(fd);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_NAME, name);
      for (;;) {
        const int connection = accept(fd, nullptr, nullptr);
        if (connection >= 0) close(connection);
      }
    }
    close(fd);
  }
  ~NamedListener() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  [[nodiscard]] bool Ok() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// A milter before ours is a DKIM signer when it listens where OpenDKIM or rspamd is set up to,
// or where such a process listens, whatever it is called; --check says so as the installation
// does.
TEST_F(InstallScriptTest, CheckWarnsOfADkimSignerBeforeOursByWhereItListens) {
  ASSERT_EQ(Install({"--no-test"}).exitCode, 0);
  std::string queue = Postconf("queue_directory");
  queue.pop_back();
  std::string ports[4];
  for (std::string& port : ports) port = std::to_string(FreePort());
  const std::pair<const char*, std::string> signers[] = {
      {"etc/opendkim.conf", "Socket  inet:" + ports[0] + "@localhost\n"},
      {"etc/default/opendkim", "SOCKET=\"local:" + queue + "/signing/sign.sock\"\n"},
      {"etc/rspamd/local.d/worker-proxy.inc", "bind_socket = \"localhost:" + ports[1] + "\";\n"},
  };
  for (const auto& [file, text] : signers) {
    fs::create_directories((root_ / file).parent_path());
    std::ofstream(root_ / file) << text;
  }
  const NamedListener opendkim("opendkim", std::stoi(ports[2])), other("smtp-relay", std::stoi(ports[3]));
  ASSERT_TRUE(opendkim.Ok() && other.Ok());
  const struct {
    const char* name;
    std::string entry;  // a milter before ours
    bool warned;
  } cases[] = {
      {"OpenDKIM's Socket", "inet:127.0.0.1:" + ports[0], true},
      {"OpenDKIM's default SOCKET", "unix:signing/sign.sock", true},
      {"rspamd's proxy", "inet:[::1]:" + ports[1], true},
      {"an OpenDKIM process listening", "inet:localhost:" + ports[2], true},
      {"another program listening", "inet:127.0.0.1:" + ports[3], false},
      {"a name alone", "unix:opendkim/opendkim.sock", false},
      {"the usual port alone", "inet:127.0.0.1:8891", false},
  };
  std::string milters;
  for (const auto& c : cases) milters += c.entry + ", ";
  ASSERT_EQ(RunTool({"postconf", "-c", etc_.string(), "-e", "smtpd_milters=" + milters + "unix:drelm/milter.sock"})
                .exitCode,
            0);
  const Outputs run = Install({"--check"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool warned = run.err.find("smtpd_milters runs " + c.entry + " before the disclaimer milter") != std::string::npos;
    EXPECT_EQ(warned, c.warned) << run.err;
  }
}

// Postfix's master ends when a listener it is told to open cannot bind, which a port that only
// an outgoing connection holds does. A check whose listener could not be opened says so, sends
// nothing, and leaves Postfix running without the listener.
TEST_F(InstallScriptTest, ACheckWhoseListenerCannotBindLeavesPostfixRunning) {
  ASSERT_EQ(Install({"--no-test"}).exitCode, 0);
  // An outgoing connection to this Postfix holds its local port.
  const int held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(held, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(postfix_.SmtpPort()));
  ASSERT_EQ(connect(held, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  sockaddr_in local{};
  socklen_t size = sizeof local;
  ASSERT_EQ(getsockname(held, reinterpret_cast<sockaddr*>(&local), &size), 0);
  // The installed check, told to take that port for its listener.
  std::string script = ReadFile(Installed("drelm-install"));
  const size_t from = script.find("\nfree_port() {\n");
  ASSERT_NE(from, std::string::npos);
  const size_t to_end = script.find("\n}\n", from);
  script.replace(from + 1, to_end + 2 - from, "free_port() { echo " + std::to_string(ntohs(local.sin_port)) + "; }");
  const fs::path copy = prefix_ / "lib/drelm/drelm-install-held-port";
  std::ofstream(copy) << script;
  fs::permissions(copy, fs::perms::owner_all);

  const Outputs run = RunBoth({copy.string(), "--check", "--postfix", etc_.string(), "--test-from", "anna@example.com"});
  close(held);
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.out.find("Postfix did not open the test's listener"), std::string::npos) << run.out << run.err;
  EXPECT_EQ(run.out.find("Postfix refused the test message"), std::string::npos) << run.out;
  EXPECT_EQ(RunTool({"postfix", "-c", etc_.string(), "status"}).exitCode, 0) << "Postfix does not run";
  EXPECT_EQ(RunTool({"postconf", "-c", etc_.string(), "-M"}).output.find("drelm-check"), std::string::npos)
      << "the test's listener stayed";
  EXPECT_EQ(Send("after", "anna@example.com"), 250);
}

TEST_F(InstallScriptTest, AnotherServiceOnTheListenerPortStopsTheInstallation) {
  const std::string port = listener_.substr(listener_.rfind(':') + 1);
  ASSERT_EQ(RunTool({"postconf", "-c", etc_.string(), "-M",
                     port + "/inet=" + port + " inet n - n - - smtpd -o content_filter="})
                .exitCode,
            0);
  const std::string mainCf = ReadFile(etc_ / "main.cf"), masterCf = ReadFile(etc_ / "master.cf");
  EXPECT_NE(Install({"--no-test"}).exitCode, 0);
  EXPECT_EQ(ReadFile(etc_ / "master.cf"), masterCf) << "the other service stays as it was";
  EXPECT_EQ(ReadFile(etc_ / "main.cf"), mainCf);
  EXPECT_EQ(Install({"--remove"}).exitCode, 0) << "what was installed can be removed";
}

// A type-1 resend of this process goes to the listener the installer made, drelm-milter (the
// installed service, as the bindings say) runs the installed engine on it, and it arrives once
// at its original envelope.
TEST_F(InstallScriptTest, AResendComesBackThroughTheInstalledListener) {
  ASSERT_EQ(Install({"--no-test"}).exitCode, 0);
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

  const auto deliveries = mailhost::testing::DeliveriesWith(postfix_.Dir() / "captured", token,
                                                            std::chrono::seconds(60), std::chrono::seconds(1));
  ASSERT_EQ(deliveries.size(), 1u) << "see " << postfix_.Dir() / "maillog";
  EXPECT_EQ(deliveries.front().recipients, envelope);
  EXPECT_EQ(Install({"--remove"}).exitCode, 0);
}

// The README's settings file is the one in the source tree, shown whole.
TEST(InstallReadme, ShowsTheSettingsFileWhole) {
  const std::string readme = ReadFile(DRELM_SOURCE_DIR "/README.md");
  std::string indented;
  std::istringstream lines(ReadFile(kSettingsFile));
  for (std::string line; std::getline(lines, line);) indented += line.empty() ? "\n" : "    " + line + "\n";
  EXPECT_NE(readme.find("## Install on a mail server"), std::string::npos);
  EXPECT_NE(readme.find(indented), std::string::npos) << "README.md does not show scripts/disclaimer.reg whole";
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
