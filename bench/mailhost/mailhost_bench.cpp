// mailhost_bench.cpp - messages per second that a private Postfix accepts over SMTP, plain and
// with drelm-milter (pass-through and test sink) in smtpd_milters. Postfix's 250 after DATA
// comes only once the milter answered, so the difference is the milter host's cost per
// message. Needs root and Postfix (scripts/postfix-fixture), like the end-to-end tests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

namespace fs = std::filesystem;

namespace {

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// SmtpSession - one connection to Postfix; Reply reads one (possibly multi-line) reply.
class SmtpSession {
 public:
  explicit SmtpSession(int port) : fd_(Connect(port)) { Reply(); }
  ~SmtpSession() {
    if (fd_ >= 0) {
      Command("QUIT\r\n");
      close(fd_);
    }
  }
  [[nodiscard]] bool Ok() const { return fd_ >= 0; }
  int Command(const std::string& line) {
    if (send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return -1;
    return Reply();
  }

 private:
  int Reply() {
    for (;;) {
      const size_t eol = buffer_.find("\r\n");
      if (eol != std::string::npos) {
        const std::string line = buffer_.substr(0, eol);
        buffer_.erase(0, eol + 2);
        if (line.size() >= 4 && line[3] == '-') continue;
        return std::atoi(line.c_str());
      }
      char chunk[4096];
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return -1;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  int fd_;
  std::string buffer_;
};

// Mailhost - Postfix, the capture server and (unless sink is empty) the milter daemon.
class Mailhost {
 public:
  explicit Mailhost(const std::string& sink) {
    char tmpl[] = "/tmp/drelm-bench-mailhost.XXXXXX";
    dir_ = mkdtemp(tmpl);
    port_ = FreePort();
    std::string milter = "-";
    if (!sink.empty()) {
      const int milterPort = FreePort();
      milter = "inet:127.0.0.1:" + std::to_string(milterPort);
      pid_ = fork();
      if (pid_ == 0) {
        const std::string daemon = std::string(DRELM_BINARY_DIR) + "/mailhost/drelm-milter";
        const std::string socket = "inet:" + std::to_string(milterPort) + "@127.0.0.1";
        execl(daemon.c_str(), daemon.c_str(), "--socket", socket.c_str(), "--sink", sink.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
      }
      for (int i = 0, fd; i < 300 && (fd = Connect(milterPort)) < 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (fd >= 0) close(fd);
      }
    }
    const std::string start = std::string(DRELM_SOURCE_DIR) + "/scripts/postfix-fixture start " +
                              dir_.string() + " " + std::to_string(port_) + " " + milter + " " +
                              std::to_string(FreePort());
    ok_ = std::system(start.c_str()) == 0;
  }
  ~Mailhost() {
    std::system((std::string(DRELM_SOURCE_DIR) + "/scripts/postfix-fixture stop " + dir_.string()).c_str());
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }
  [[nodiscard]] bool Ok() const { return ok_; }
  [[nodiscard]] int Port() const { return port_; }

 private:
  fs::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool ok_ = false;
};

// A reply of about 4 KiB with a few header fields, as most business mail is.
std::string SampleMessage() {
  std::string m =
      "From: a@x.test\r\nTo: b@y.test\r\nSubject: figures for May\r\n"
      "Date: Sat, 12 Dec 2026 10:00:00 +0000\r\nMessage-ID: <bench@x.test>\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n\r\n";
  while (m.size() < 4096) m += "The figures for May are attached; please check the totals.\r\n";
  return m + ".\r\n";
}

void AcceptMessages(benchmark::State& state, const std::string& sink) {
  Mailhost host(sink);
  if (!host.Ok()) {
    state.SkipWithError("the Postfix fixture did not start");
    return;
  }
  SmtpSession smtp(host.Port());
  if (!smtp.Ok() || smtp.Command("EHLO bench.test\r\n") != 250) {
    state.SkipWithError("no SMTP session");
    return;
  }
  const std::string message = SampleMessage();
  for (auto _ : state) {
    if (smtp.Command("MAIL FROM:<a@x.test>\r\n") != 250 || smtp.Command("RCPT TO:<b@y.test>\r\n") != 250 ||
        smtp.Command("DATA\r\n") != 354 || smtp.Command(message) != 250) {
      state.SkipWithError("a message was not accepted");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PostfixPlain(benchmark::State& state) { AcceptMessages(state, ""); }
void BM_PostfixMilterPass(benchmark::State& state) { AcceptMessages(state, "pass"); }
void BM_PostfixMilterTestSink(benchmark::State& state) { AcceptMessages(state, "test"); }

BENCHMARK(BM_PostfixPlain)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_PostfixMilterPass)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_PostfixMilterTestSink)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
