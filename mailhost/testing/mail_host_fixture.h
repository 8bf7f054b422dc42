// mail_host_fixture.h - a private Postfix with drelm-milter in front of a capture server, for
// the mail host's end-to-end tests and benchmark.
//
// MailHostFixture starts the milter daemon (unless no sink is named) on a unix socket
// and scripts/postfix-fixture in a fresh folder under /tmp; the destructor stops both and
// removes the folder (kept when keep is set, to read its maillog). Needs root and Postfix.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace drelm::mailhost::testing {

// FreePort - a loopback TCP port nobody listens on right now.
[[nodiscard]] int FreePort();
// ConnectLoopback - a connected socket to 127.0.0.1:port, or -1.
[[nodiscard]] int ConnectLoopback(int port);

class MailHostFixture {
 public:
  // sink: "pass", "test", or empty for Postfix without a milter.
  explicit MailHostFixture(const std::string& sink);
  ~MailHostFixture();
  MailHostFixture(const MailHostFixture&) = delete;
  MailHostFixture& operator=(const MailHostFixture&) = delete;

  [[nodiscard]] bool Ok() const noexcept { return ok_; }
  [[nodiscard]] int SmtpPort() const noexcept { return smtpPort_; }
  // ReinjectPort - the reinjection listener: the same milter, daemon name "drelm-reinject".
  [[nodiscard]] int ReinjectPort() const noexcept { return reinjectPort_; }
  // Dir - the fixture's folder: etc/ (postconf -c), captured/, maillog.
  [[nodiscard]] const std::filesystem::path& Dir() const noexcept { return dir_; }
  bool keep = false;

 private:
  std::filesystem::path dir_;
  int smtpPort_ = 0;
  int reinjectPort_ = 0;
  pid_t milter_ = -1;
  bool ok_ = false;
};

}  // namespace drelm::mailhost::testing
