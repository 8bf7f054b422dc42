// mail_road.h - the test messages of the mail road, their judge (mail_road_check.py, on
// Python's email package) and runs of the file host corvane-run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mailhost/testing/mail_host_fixture.h"

namespace drelm::mailhost::testing {

// kPythonCorpus - the sample messages of Debian's libpython3.11-testsuite.
inline constexpr char kPythonCorpus[] = "/usr/lib/python3.11/test/test_email/data";

// PythonCorpusNames - the file names of the corpus messages (msg_*.txt), sorted.
std::vector<std::string> PythonCorpusNames();

// RoadCheck - what mail_road_check.py prints for args (a shell text): "ok" or the fault.
std::string RoadCheck(const std::string& args);

// MakeRoadMessage - the test message kind with token in its X-Road-Token field, at out.
void MakeRoadMessage(const std::string& kind, const std::string& token,
                     const std::filesystem::path& out);

// ReadWhole - a whole file ("" when it cannot be read).
std::string ReadWhole(const std::filesystem::path& path);

// SendOverSmtp - the message in file from sender to recipient over SMTP to 127.0.0.1:port;
// the server's final reply code.
int SendOverSmtp(int port, const std::string& sender, const std::filesystem::path& file,
                 const std::string& recipient = "b@y.test");

// CapturedWith - the message in the capture folder holding token, waiting up to a minute for
// it to arrive.
std::optional<std::filesystem::path> CapturedWith(const std::filesystem::path& folder,
                                                  const std::string& token);

// CapturedFor - the message in the capture folder whose envelope names recipient, waiting up
// to a minute for it to arrive.
std::optional<std::filesystem::path> CapturedFor(const std::filesystem::path& folder,
                                                 const std::string& recipient);

// FileHostRun - one run of corvane-run: its exit status and its standard error.
struct FileHostRun {
  int exit = -1;
  std::string report;
};

// RunFileHost - corvane-run with args (a shell text), the message in input, the result to
// output (standard output is dropped without one).
FileHostRun RunFileHost(const std::string& args, const std::filesystem::path& input,
                        const std::filesystem::path& output = {});

// RoadHost - a DRELM_ROOT with the default configuration for the senders of domains, the
// "Error procedure" and, when not empty, the "Exempt mailer" list; then Postfix with the engine
// milter on it (the daemon and corvane-run inherit DRELM_ROOT). The destructor stops it and
// removes the folder unless a test failed.
class RoadHost {
 public:
  RoadHost(const std::vector<std::string>& domains, uint32_t errorProcedure,
           const std::u16string& exemptMailer = u"");
  ~RoadHost();
  RoadHost(const RoadHost&) = delete;
  RoadHost& operator=(const RoadHost&) = delete;

  [[nodiscard]] bool Ok() const { return host_ && host_->Ok(); }
  [[nodiscard]] const std::filesystem::path& Root() const { return root_; }
  [[nodiscard]] MailHostFixture& Host() { return *host_; }
  // Send - SendOverSmtp to this Postfix; Captured - CapturedWith its capture server;
  // CapturedFor - the same by the envelope recipient.
  int Send(const std::filesystem::path& file, const std::string& sender,
           const std::string& recipient = "b@y.test");
  std::optional<std::filesystem::path> Captured(const std::string& token);
  std::optional<std::filesystem::path> CapturedFor(const std::string& recipient);

 private:
  std::filesystem::path root_;
  std::unique_ptr<MailHostFixture> host_;
};

}  // namespace drelm::mailhost::testing
