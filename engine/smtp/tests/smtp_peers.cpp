// smtp_peers.cpp - the loopback SMTP servers of the client's tests.
#include "engine/smtp/tests/smtp_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "mailhost/testing/mail_host_fixture.h"

namespace drelm::engine::smtp::testing {

using mailhost::testing::ConnectLoopback;
using mailhost::testing::FreePort;

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::execv(args[0], args.data());
    ::_exit(127);
  }
}

bool ChildProcess::Ended() const noexcept {
  if (pid_ <= 0) return true;
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

bool WaitForPort(int port, std::chrono::seconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    const int fd = ConnectLoopback(port);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

CapturePeer::CapturePeer() {
  char tmpl[] = "/tmp/drelm-smtp-capture.XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return;
  dir_ = tmpl;
  const auto ready = dir_ / ".ready";
  for (int attempt = 0; attempt < 3 && !ok_; ++attempt) {
    port_ = FreePort();
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/python3", std::string(DRELM_SOURCE_DIR) + "/scripts/smtp-capture",
        std::to_string(port_), dir_.string(), ready.string()});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (process_->Running() && !std::filesystem::exists(ready) && !process_->Ended() &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ok_ = std::filesystem::exists(ready);
  }
}

CapturePeer::~CapturePeer() {
  process_.reset();
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

std::string CapturePeer::Message(int n, std::string* envelope, std::chrono::seconds timeout) const {
  char name[16];
  std::snprintf(name, sizeof name, "%06d", n);
  const auto eml = dir_ / (std::string(name) + ".eml");
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!std::filesystem::exists(eml) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto read = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  if (envelope != nullptr) *envelope = read(dir_ / (std::string(name) + ".env"));
  return read(eml);
}

SinkPeer::SinkPeer(const std::vector<std::string>& options) {
  port_ = FreePort();
  std::vector<std::string> argv{"/usr/sbin/smtp-sink"};
  if (::geteuid() == 0) argv.insert(argv.end(), {"-u", "nobody"});
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back("127.0.0.1:" + std::to_string(port_));
  argv.push_back("16");
  process_ = std::make_unique<ChildProcess>(argv);
  ok_ = process_->Running() && WaitForPort(port_);
}

ScriptedPeer::ScriptedPeer(std::vector<std::string> replies) : replies_(std::move(replies)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 1) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return;
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

ScriptedPeer::~ScriptedPeer() {
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
}

void ScriptedPeer::Serve() {
  const int fd = ::accept(listener_, nullptr, nullptr);
  if (fd < 0) return;
  size_t next = 0;
  auto reply = [&] {
    if (next >= replies_.size()) return false;
    const std::string& text = replies_[next++];
    (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    return true;
  };
  reply();
  char buffer[4096];
  for (bool open = true; open;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    for (ssize_t i = 0; i < got && open; ++i) {
      received_ += buffer[i];
      if (buffer[i] == '\n') open = reply();
    }
  }
  ::close(fd);
}

std::string ScriptedPeer::Received() {
  if (thread_.joinable()) thread_.join();
  return received_;
}

}  // namespace drelm::engine::smtp::testing
