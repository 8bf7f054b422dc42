// A console on another computer: the service's pipe carried over SSH by "harnwick -proxy",
// through a private sshd on a loopback port with its own host key and key authentication.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/service/pipe_client.h"
#include "harnwick_suite.h"
#include "platform/text/last_error.h"

namespace drelm::service::testing {
namespace {

namespace fs = std::filesystem;
// Drives the client side against the local service through an sshd that the suite runs for itself.
// Set-up starts the service, writes the keys and the sshd configuration into the shared root and
// starts sshd last; teardown stops sshd before the service. UseKey decides which key the next call
// presents, so each test calls it before it uses the remote pipe. One key is authorised and must
// work, the other must end in a logon failure.
constexpr char kRemotePipe[] = "\\\\127.0.0.1\\pipe\\harnwick";

// FreePort - a loopback port nobody listens on now.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0, so the kernel picks a free port, and getsockname below reads which.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Whether a TCP connection to the port succeeds; set-up uses it to tell when sshd listens.
bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

class RemotePipeTest : public HarnwickSuite {
 protected:
  // Hides the base suite's static function of the same name, so that one must be called here for
  // the service to start.
  static void SetUpTestSuite() {
    HarnwickSuite::SetUpTestSuite();
    root_ = MakeHarnwickRoot();

    ssh_ = root_ + "/ssh";
    fs::create_directories(ssh_);
    fs::create_directories(root_ + "/etc/drelm");
    fs::create_directories("/run/sshd");  // sshd's privilege separation folder
    for (const char* key : {"host_key", "client_key", "stranger_key"})
      RunShell("ssh-keygen -q -t ed25519 -N '' -f '" + ssh_ + "/" + key + "'");
    // stranger_key stays out of the list so that its logon is refused.
    fs::copy_file(ssh_ + "/client_key.pub", ssh_ + "/authorized_keys");
    chmod((ssh_ + "/authorized_keys").c_str(), 0600);

    port_ = FreePort();
    std::string program_folder = fs::path(HARNWICK_PROGRAM).parent_path();
    // The temporary stream closes at the end of the statement, so the file is complete before sshd
    // reads it. Sessions do not inherit the test's environment, hence SetEnv with the same
    // DRELM_ROOT.
    std::ofstream(ssh_ + "/sshd_config")
        << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << ssh_ << "/host_key\n"
        << "PidFile " << ssh_ << "/sshd.pid\nAuthorizedKeysFile " << ssh_ << "/authorized_keys\n"
        << "PermitRootLogin prohibit-password\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
        << "UsePAM no\nStrictModes no\n"
        << "SetEnv DRELM_ROOT=" << root_ << " PATH=" << program_folder << ":/usr/sbin:/usr/bin:/sbin:/bin\n";
    sshd_ = fork();
    if (sshd_ == 0) {
      std::string config = ssh_ + "/sshd_config";
      std::string log = ssh_ + "/sshd.log";
      // -D keeps sshd in the foreground, so the forked pid is the one that teardown must signal
      // and reap.
      execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-f", config.c_str(), "-E", log.c_str(), nullptr);
      // exit would run the handler from MakeHarnwickRoot and delete the root that the parent is
      // using.
      _exit(127);
    }
    for (int i = 0; i < 200 && !Accepts(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(Accepts(port_)) << "sshd did not start";
  }

  static void TearDownTestSuite() {
    // sshd_ is -1 before the fork or when it failed, and kill with -1 would signal every process
    // it may reach.
    if (sshd_ > 0) {
      kill(sshd_, SIGTERM);
      waitpid(sshd_, nullptr, 0);
    }
    HarnwickSuite::TearDownTestSuite();
  }

  // UseKey - the installation's SSH client settings, logging on with the named key.
  static void UseKey(const std::string& key) {
    // The port is set here because the pipe name carries none. IdentitiesOnly keeps ssh from
    // offering an agent's keys, which could let the stranger's logon succeed.
    std::ofstream(root_ + "/etc/drelm/ssh_config")
        << "Host *\n  Port " << port_ << "\n  User root\n  IdentityFile " << ssh_ << "/" << key
        << "\n  IdentitiesOnly yes\n  StrictHostKeyChecking no\n  UserKnownHostsFile /dev/null\n  LogLevel ERROR\n";
  }

  static std::string root_, ssh_;
  static int port_;
  static pid_t sshd_;
};

std::string RemotePipeTest::root_, RemotePipeTest::ssh_;
int RemotePipeTest::port_ = 0;
pid_t RemotePipeTest::sshd_ = -1;

TEST_F(RemotePipeTest, AConsoleElsewhereReachesTheServiceThroughSsh) {
  UseKey("client_key");
  std::string out = RunShell(std::string(HARNWICK_PROGRAM) + " -client -S127.0.0.1 V");
  EXPECT_NE(out.find("Client received: 0:Drelm Disclaimer Version 4.1.0"), std::string::npos) << out;

  // A whole configuration travels as one long message.
  std::string request = "HREADSoftware\\Hollinar\\Drelm Disclaimer";
  request.resize(260, '\0');
  std::vector<unsigned char> blob;
  ASSERT_EQ(common::PipeCommandWithData(kRemotePipe, request.data(), request.size(), &blob), 1);
  // Guards the two reads below and keeps blob.size() - 12 from wrapping below zero.
  ASSERT_GE(blob.size(), 12u);
  uint32_t size = 0, crc = 0;
  std::memcpy(&size, blob.data(), 4);
  std::memcpy(&crc, blob.data() + 4, 4);
  EXPECT_EQ(size, blob.size() - 12);
  // In a 112-byte blob, size is 100 and the checksum covers bytes 8 to 107.
  EXPECT_EQ(crc, static_cast<uint32_t>(crc32(0, blob.data() + 8, size)));
}

TEST_F(RemotePipeTest, ARefusedLogonIsReportedAsALogonFailure) {
  UseKey("stranger_key");
  std::array<char, 1024> reply{};
  size_t length = 0;
  const char command[] = "V";
  // sizeof counts the terminating zero, so 2 bytes go out, as Request would send them.
  EXPECT_EQ(common::CallNamedPipe(kRemotePipe, command, sizeof command, reply.data(), reply.size(), &length, 30000),
            platform::text::kErrorLogonFailure);
  std::string out = RunShell(std::string(HARNWICK_PROGRAM) + " -client -S127.0.0.1 V");
  EXPECT_NE(out.find("client failed to call the pipe. Logon failure: unknown user name or bad password."),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace drelm::service::testing
