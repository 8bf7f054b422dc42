// mail_host_fixture.cpp - the private Postfix, milter daemon and capture server of the tests.
#include "mailhost/testing/mail_host_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace drelm::mailhost::testing {

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

std::string FixtureScript() { return std::string(DRELM_SOURCE_DIR) + "/scripts/postfix-fixture"; }

}  // namespace

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = Loopback(0);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) close(fd);
    return 0;
  }
  close(fd);
  return ntohs(addr.sin_port);
}

int ConnectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in addr = Loopback(port);
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

MailHostFixture::MailHostFixture(const std::string& sink) {
  char tmpl[] = "/tmp/drelm-mailhost.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return;
  dir_ = tmpl;
  smtpPort_ = FreePort();
  std::string milter = "-";
  if (!sink.empty()) {
    const int milterPort = FreePort();
    milter = "inet:127.0.0.1:" + std::to_string(milterPort);
    const std::string socketSpec = "inet:" + std::to_string(milterPort) + "@127.0.0.1";
    const std::string daemon = std::string(DRELM_BINARY_DIR) + "/mailhost/drelm-milter";
    milter_ = fork();
    if (milter_ < 0) return;
    if (milter_ == 0) {
      execl(daemon.c_str(), daemon.c_str(), "--socket", socketSpec.c_str(), "--sink", sink.c_str(),
            "--progress", "1", static_cast<char*>(nullptr));
      _exit(127);
    }
    int fd = -1;
    for (int i = 0; i < 300 && (fd = ConnectLoopback(milterPort)) < 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (fd < 0) return;
    close(fd);
  }
  const std::string start = FixtureScript() + " start " + dir_.string() + " " +
                            std::to_string(smtpPort_) + " " + milter + " " +
                            std::to_string(FreePort());
  ok_ = std::system(start.c_str()) == 0;
}

MailHostFixture::~MailHostFixture() {
  if (dir_.empty()) return;
  (void)std::system((FixtureScript() + " stop " + dir_.string()).c_str());
  if (milter_ > 0) {
    kill(milter_, SIGTERM);
    waitpid(milter_, nullptr, 0);
  }
  if (!keep) std::filesystem::remove_all(dir_);
}

}  // namespace drelm::mailhost::testing
