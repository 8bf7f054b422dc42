// mail_host_fixture.cpp - the private Postfix, milter daemon and capture server of the tests.
#include "mailhost/testing/mail_host_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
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

// AcceptsUnix - whether something listens on the unix socket at path.
bool AcceptsUnix(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  const bool ok = fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

// kLogTailLines - how much of the maillog a failed test shows.
constexpr size_t kLogTailLines = 60;

std::string FixtureScript() { return std::string(DRELM_SOURCE_DIR) + "/scripts/postfix-fixture"; }

}  // namespace

int FreePort() {
  // Below the kernel's range for ports it hands out itself: an outgoing connection of another
  // test (and there are thousands) never takes the port between this check and its use.
  int lowest = 32768;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); !(range >> lowest)) lowest = 32768;
  const int first = 10000;
  if (lowest - first < 1000) lowest = 65536;  // a machine that gives out nearly every port
  thread_local std::mt19937 pick(std::random_device{}() ^ static_cast<unsigned>(getpid()));
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int port = std::uniform_int_distribution<int>(first, lowest - 1)(pick);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    const sockaddr_in addr = Loopback(port);
    const bool free = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (free) return port;
  }
  return 0;
}

std::vector<CapturedDelivery> DeliveriesWith(const std::filesystem::path& folder,
                                              const std::string& token,
                                              std::chrono::milliseconds first,
                                              std::chrono::milliseconds settle) {
  std::vector<CapturedDelivery> found;
  auto scan = [&] {
    found.clear();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      if (entry.path().extension() != ".eml") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      if (bytes.str().find(token) == std::string::npos) continue;
      CapturedDelivery delivery{entry.path(), bytes.str(), {}};
      // The capture server writes the envelope beside the message, one "RCPT TO:" line a
      // recipient.
      std::ifstream envelope(std::filesystem::path(entry.path()).replace_extension(".env"));
      for (std::string line; std::getline(envelope, line);)
        if (line.rfind("RCPT TO:", 0) == 0) delivery.recipients.insert(line.substr(8));
      found.push_back(std::move(delivery));
    }
  };
  const auto deadline = std::chrono::steady_clock::now() + first;
  for (scan(); found.empty() && std::chrono::steady_clock::now() < deadline; scan())
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::this_thread::sleep_for(settle);
  scan();
  return found;
}

int ConnectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in addr = Loopback(port);
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

namespace {

// SmtpSession - the client's side of one SMTP connection: commands out, reply codes in.
class SmtpSession {
 public:
  explicit SmtpSession(int port) : fd_(ConnectLoopback(port)) {
    // As a mail client waits: a loaded machine's Postfix may take its time, but not forever.
    const timeval wait{300, 0};
    if (fd_ >= 0) {
      setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    }
  }
  ~SmtpSession() {
    if (fd_ >= 0) close(fd_);
  }
  SmtpSession(const SmtpSession&) = delete;
  SmtpSession& operator=(const SmtpSession&) = delete;

  [[nodiscard]] bool Connected() const { return fd_ >= 0; }
  // Send - bytes out; false when the connection failed.
  bool Send(const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // Reply - the code of the server's next reply (of its last line), 0 when none came.
  int Reply() {
    for (;;) {
      const size_t end = buffer_.find("\r\n");
      if (end == std::string::npos) {
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return 0;
        buffer_.append(chunk, static_cast<size_t>(n));
        continue;
      }
      const std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 2);
      if (line.size() < 3) return 0;
      if (line.size() > 3 && line[3] == '-') continue;  // a line of a reply that goes on
      return std::atoi(line.substr(0, 3).c_str());
    }
  }
  // Command - a command line and its reply's code.
  int Command(const std::string& line) { return Send(line + "\r\n") ? Reply() : 0; }

 private:
  int fd_;
  std::string buffer_;
};

// DataBlock - message as DATA carries it: a dot that starts a line (after a line feed) doubled,
// the bytes otherwise as they are (a bare CR or LF too, as Python's smtplib sends bytes), then
// CRLF if the message does not end with one, and the final dot.
std::string DataBlock(const std::string& message) {
  std::string data;
  data.reserve(message.size() + message.size() / 32 + 8);
  for (size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '.' && (i == 0 || message[i - 1] == '\n')) data += '.';
    data += message[i];
  }
  if (!data.ends_with("\r\n")) data += "\r\n";
  return data + ".\r\n";
}

}  // namespace

int SendMail(int port, const std::string& sender, const std::vector<std::string>& recipients,
             const std::string& message) {
  SmtpSession smtp(port);
  if (!smtp.Connected()) return 0;
  int code = smtp.Reply();
  if (code != 220) return code;
  if ((code = smtp.Command("EHLO localhost")) != 250) return code;
  if ((code = smtp.Command("MAIL FROM:<" + sender + ">")) != 250) return code;
  int refused = 0;
  size_t taken = 0;
  for (const std::string& recipient : recipients) {
    code = smtp.Command("RCPT TO:<" + recipient + ">");
    if (code == 250 || code == 251) {
      ++taken;
    } else if (refused == 0) {
      refused = code;
    }
  }
  if (taken == 0) return refused;
  if ((code = smtp.Command("DATA")) != 354) return code;
  code = smtp.Send(DataBlock(message)) ? smtp.Reply() : 0;
  (void)smtp.Command("QUIT");
  return code;
}

MailHostFixture::MailHostFixture(const std::string& sink) : MailHostFixture(sink, MailHostOptions{}) {}

MailHostFixture::MailHostFixture(const std::string& sink, const MailHostOptions& options) {
  char tmpl[] = "/tmp/drelm-mailhost.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return;
  dir_ = tmpl;
  smtpPort_ = FreePort();
  std::string milter = "-";
  if (!sink.empty()) {
    // A unix socket, as Postfix milters usually listen: over TCP, libmilter's separate small
    // replies meet Nagle and delayed ACKs and cost some 40 ms for every edited message.
    // Postfix's smtpd runs as mail_owner: the folder lets it through, and the daemon gives the
    // socket to group postfix (mode 0660) itself.
    chmod(dir_.c_str(), 0755);
    milter = MilterSocket();
    const std::string daemon = std::string(DRELM_BINARY_DIR) + "/mailhost/drelm-milter";
    if (options.milterProgram.empty()) {
      milterArgv_ = {daemon, "--socket", milter, "--sink", sink, "--progress", "1"};
      milterArgv_.insert(milterArgv_.end(), options.milterArgs.begin(), options.milterArgs.end());
    } else {
      milterArgv_ = {options.milterProgram, milter};
    }
    if (!StartMilter()) return;
    if (!options.milterInPostfix) milter = "-";
  }
  // Three ports that differ: SMTP, the capture server and the reinjection listener. A port
  // another program took after it was picked fails the start; another set of ports is tried,
  // the failed start's log shown.
  for (int attempt = 1; attempt <= 3 && !ok_; ++attempt) {
    if (attempt > 1) {
      std::fprintf(stderr, "postfix-fixture: the start on port %d failed (try %d of 3)\n", smtpPort_, attempt - 1);
      PrintLogTail();
      (void)std::system((FixtureScript() + " stop " + dir_.string()).c_str());
      smtpPort_ = FreePort();
    }
    int capturePort = FreePort();
    while (capturePort == smtpPort_) capturePort = FreePort();
    if (options.reinjectionListener) {
      reinjectPort_ = FreePort();
      while (reinjectPort_ == smtpPort_ || reinjectPort_ == capturePort) reinjectPort_ = FreePort();
    }
    std::string start = FixtureScript() + " start " + (options.debianMaster ? "--debian-master " : "");
    for (const std::string& setting : options.postfixSettings) start += "--set '" + setting + "' ";
    start += dir_.string() + " " + std::to_string(smtpPort_) + " " + milter + " " + std::to_string(capturePort);
    if (reinjectPort_ != 0) start += " " + std::to_string(reinjectPort_);
    ok_ = std::system(start.c_str()) == 0;
  }
}

MailHostFixture::~MailHostFixture() {
  if (dir_.empty()) return;
  (void)std::system((FixtureScript() + " stop " + dir_.string()).c_str());
  (void)StopMilter();
  if (!keep && ok_) {
    std::filesystem::remove_all(dir_);
    return;
  }
  // A failed test, or a Postfix that did not start, keeps the folder; its log's end goes with
  // the test's output, which is all a CI run leaves behind.
  PrintLogTail();
}

void MailHostFixture::PrintLogTail() const {
  std::ifstream log(dir_ / "maillog");
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(std::move(line));
  const size_t from = lines.size() > kLogTailLines ? lines.size() - kLogTailLines : 0;
  std::fprintf(stderr, "--- the end of %s\n", (dir_ / "maillog").c_str());
  for (size_t i = from; i < lines.size(); ++i) std::fprintf(stderr, "%s\n", lines[i].c_str());
}

int MailHostFixture::StopMilter() {
  if (milter_ <= 0) return -1;
  int status = -1;
  kill(milter_, SIGTERM);
  if (waitpid(milter_, &status, 0) != milter_) status = -1;
  milter_ = -1;
  return status;
}

bool MailHostFixture::StartMilter() {
  if (milter_ > 0 || milterArgv_.empty()) return false;
  const std::string socketPath = (dir_ / "milter.sock").string();
  unlink(socketPath.c_str());
  std::vector<char*> argv;
  for (std::string& arg : milterArgv_) argv.push_back(arg.data());
  argv.push_back(nullptr);
  milter_ = fork();
  if (milter_ < 0) return false;
  if (milter_ == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  for (int i = 0; i < 300; ++i) {
    if (AcceptsUnix(socketPath)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace drelm::mailhost::testing
