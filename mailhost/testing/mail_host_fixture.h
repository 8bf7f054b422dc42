// mail_host_fixture.h - a private Postfix with drelm-milter in front of a capture server, for
// the mail host's end-to-end tests and benchmark.
//
// MailHostFixture starts the milter daemon (unless no sink is named) on a unix socket
// and scripts/postfix-fixture in a fresh folder under /tmp; the destructor stops both and
// removes the folder (kept when keep is set, to read its maillog, whose end it then prints). Needs root and Postfix.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace drelm::mailhost::testing {

// FreePort - a loopback TCP port nobody listens on right now, below the range the kernel picks
// ports from for connections.
[[nodiscard]] int FreePort();
// ConnectLoopback - a connected socket to 127.0.0.1:port, or -1.
[[nodiscard]] int ConnectLoopback(int port);

// SendMail - message over SMTP to 127.0.0.1:port from sender to recipients, as a mail client
// submits it (a dot that starts a line doubled, the bytes otherwise as they are): the server's
// final reply code, 250 when it took the message (for some recipients at least); otherwise the
// code of the refusal (the first recipient's when it refused them all), 0 when the connection
// failed. In the test's own process: a program started for every message costs more than the
// message.
[[nodiscard]] int SendMail(int port, const std::string& sender, const std::vector<std::string>& recipients,
                           const std::string& message);

// CapturedDelivery - one message the capture server took: its file, its bytes and the
// recipients of its envelope.
struct CapturedDelivery {
  std::filesystem::path file;
  std::string content;
  std::set<std::string> recipients;
};
// DeliveriesWith - every message in the capture folder holding token, waiting up to first for
// the first one and then settle for any later ones.
[[nodiscard]] std::vector<CapturedDelivery> DeliveriesWith(const std::filesystem::path& folder,
                                                           const std::string& token,
                                                           std::chrono::milliseconds first,
                                                           std::chrono::milliseconds settle);

// MailHostOptions - how the fixture starts its milter daemon and its Postfix.
struct MailHostOptions {
  // milterArgs - more arguments for drelm-milter (e.g. "--instance", "2").
  std::vector<std::string> milterArgs;
  // milterInPostfix - whether main.cf names the milter from the start (false: the daemon runs,
  // and whoever the test is puts it into Postfix's milter lists).
  bool milterInPostfix = true;
  // reinjectionListener - whether master.cf gets the reinjection listener (false: ReinjectPort
  // is 0, and whoever the test is writes it).
  bool reinjectionListener = true;
  // debianMaster - master.cf is Debian's default, smtpd and cleanup chrooted into the queue
  // folder (postfix-fixture --debian-master).
  bool debianMaster = false;
  // postfixSettings - more main.cf settings, "name=value" each, written last (postfix-fixture
  // --set).
  std::vector<std::string> postfixSettings;
  // milterProgram - another milter in drelm-milter's place (a benchmark's peer), run as
  // "PROGRAM SOCKET"; the sink name and milterArgs are then not used.
  std::string milterProgram;
};

class MailHostFixture {
 public:
  // sink: "pass", "test", or empty for Postfix without a milter (any name with
  // options.milterProgram).
  explicit MailHostFixture(const std::string& sink);
  MailHostFixture(const std::string& sink, const MailHostOptions& options);
  ~MailHostFixture();
  MailHostFixture(const MailHostFixture&) = delete;
  MailHostFixture& operator=(const MailHostFixture&) = delete;

  [[nodiscard]] bool Ok() const noexcept { return ok_; }
  [[nodiscard]] int SmtpPort() const noexcept { return smtpPort_; }
  // ReinjectPort - the reinjection listener: the same milter, daemon name "drelm-reinject".
  [[nodiscard]] int ReinjectPort() const noexcept { return reinjectPort_; }
  // Dir - the fixture's folder: etc/ (postconf -c), captured/, maillog.
  [[nodiscard]] const std::filesystem::path& Dir() const noexcept { return dir_; }
  // MilterSocket - the daemon's socket in Postfix's form ("unix:/tmp/.../milter.sock").
  [[nodiscard]] std::string MilterSocket() const { return "unix:" + (dir_ / "milter.sock").string(); }
  // MilterPid - the milter daemon's process, or -1 when none runs.
  [[nodiscard]] pid_t MilterPid() const noexcept { return milter_ > 0 ? milter_ : -1; }
  // StopMilter - SIGTERM to the milter daemon; its wait status once it ended (-1 when none ran).
  int StopMilter();
  // StartMilter - the milter daemon again, as at first; true once it takes connections.
  [[nodiscard]] bool StartMilter();
  bool keep = false;

 private:
  // PrintLogTail - the maillog's last lines on standard error.
  void PrintLogTail() const;
  std::filesystem::path dir_;
  std::vector<std::string> milterArgv_;
  int smtpPort_ = 0;
  int reinjectPort_ = 0;
  pid_t milter_ = -1;
  bool ok_ = false;
};

}  // namespace drelm::mailhost::testing
