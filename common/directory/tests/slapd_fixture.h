// slapd_fixture.h - a private slapd for the directory tests and benchmarks, started and
// stopped through scripts/slapd-fixture, with the directory helpers pointed at it.
//
// Start() picks two free loopback ports (directory and global catalogue), loads the LDIF
// files and sets DRELM_LDAP_URI; the destructor stops the server by its pid, so a test that
// fails or throws still stops it. Header-only so the benchmarks can use it too.
#pragma once

#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace drelm::common::testing {

class SlapdFixture {
 public:
  SlapdFixture() = default;
  SlapdFixture(const SlapdFixture&) = delete;
  SlapdFixture& operator=(const SlapdFixture&) = delete;
  ~SlapdFixture() { Stop(); }

  // Start - true once the server answers on both ports.
  bool Start(const std::vector<std::string>& ldif_files) {
    char pattern[] = "/tmp/drelm-slapd-XXXXXX";
    if (!mkdtemp(pattern)) return false;
    dir_ = pattern;
    port_ = FreePort();
    gc_port_ = FreePort();
    std::vector<std::string> argv{Script(), "start", dir_, std::to_string(port_),
                                  std::to_string(gc_port_)};
    argv.insert(argv.end(), ldif_files.begin(), ldif_files.end());
    started_ = Run(argv) == 0;
    if (started_) setenv("DRELM_LDAP_URI", Uri().c_str(), 1);
    return started_;
  }

  void Stop() {
    if (dir_.empty()) return;
    Run({Script(), "stop", dir_});
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    dir_.clear();
    started_ = false;
  }

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] int gc_port() const { return gc_port_; }
  [[nodiscard]] std::string Uri() const { return "ldap://127.0.0.1:" + std::to_string(port_); }

 private:
  static std::string Script() { return std::string(DRELM_SOURCE_DIR) + "/scripts/slapd-fixture"; }

  // FreePort - a port the kernel has just handed out on loopback (free when we use it, unless
  // another program takes it in between, which these tests accept).
  static int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port = ntohs(addr.sin_port);
    if (fd >= 0) close(fd);
    return port;
  }

  static int Run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string dir_;
  int port_ = 0;
  int gc_port_ = 0;
  bool started_ = false;
};

}  // namespace drelm::common::testing
