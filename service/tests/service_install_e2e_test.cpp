// Installing the service: a systemd unit that systemd-analyze accepts, and on a host without
// systemd a supervisor record that starts, serves and stops like the real thing.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <fstream>
#include <sstream>

#include "common/registry/registry.h"
#include "harnwick_fixture.h"

namespace drelm::service::testing {
namespace {

namespace fs = std::filesystem;
using platform::registry::HKEY_LOCAL_MACHINE;

TEST(ServiceInstallTest, TheSystemdUnitPassesSystemdAnalyzeVerify) {
  std::string root = MakeHarnwickRoot();
  std::string units = root + "/etc/systemd/system";
  // The units folder has to exist under the test root before the install, because the unit file is
  // looked for there afterwards.
  fs::create_directories(units);
  // systemd does not run here: the reload after writing the unit fails, the unit is there.
  std::string out = RunShell("DRELM_SERVICE_MANAGER=systemd " + std::string(HARNWICK_PROGRAM) + " -install");
  std::string unit = units + "/HARNWICK.service";
  ASSERT_TRUE(fs::exists(unit)) << out;
  std::stringstream text;
  text << std::ifstream(unit).rdbuf();
  EXPECT_NE(text.str().find("Type=notify"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("Description=Drelm Disclaimer Com"), std::string::npos) << text.str();

  // The status starts at -1, so a command that never reports one cannot pass for success.
  int status = -1;
  std::string verified = RunShell("systemd-analyze verify '" + unit + "'", &status);
  EXPECT_EQ(status, 0) << verified;
  // The verifier can print a warning about a unit and still exit with 0, so its output must not
  // mention this unit either.
  EXPECT_EQ(verified.find("HARNWICK.service:"), std::string::npos) << verified;
}

// The steps build on each other: install, start, serve, stop, remove. The first two are asserted,
// since nothing after them means anything if they fail, while a failed stop still lets the removal
// run.
TEST(ServiceInstallTest, TheSupervisorRecordStartsServesAndStops) {
  MakeHarnwickRoot();
  const std::string program = HARNWICK_PROGRAM;
  int status = -1;
  std::string out = RunShell(program + " -install", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Drelm Disclaimer Com installed."), std::string::npos) << out;
  out = RunShell(program + " -start", &status);
  ASSERT_EQ(status, 0) << out;
  // The supervisor reports the process; it serves once its socket listens.
  int32_t answered = -1;
  // Up to 200 tries with pauses of 50 ms give the service about ten seconds, plus the time of the
  // requests. The count is tested first, so after the last try the variable still holds the last
  // failing status for the check below.
  for (int i = 0; i < 200 && (answered = Request("V").status) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(answered, 0);

  out = RunShell(program + " -stop", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Drelm Disclaimer Com stopped."), std::string::npos) << out;
  // The fallback is 1, so a missing value fails the test: the stop has to leave a real 0 behind.
  EXPECT_EQ(common::RegReadDword(HKEY_LOCAL_MACHINE, u"Software\\Hollinar\\Drelm Disclaimer\\Status", u"Com up time", 1),
            0u);
  out = RunShell(program + " -remove", &status);
  EXPECT_EQ(status, 0) << out;
}

TEST(ServiceInstallTest, RunAsTheServiceItTellsSystemdWhenItIsReadyAndWhenItStops) {
  std::string root = MakeHarnwickRoot();
  std::string path = root + "/notify.sock";
  // The test plays systemd's part with a datagram socket. It is bound before the service starts,
  // so the first notification already finds a receiver.
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // One byte less than the field is copied into a zeroed address, so the path stays terminated
  // even when it is cut.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Notifications until one holds the wanted line (30 s at most).
  auto wait_for = [&](const std::string& wanted) {
    // Each call starts with empty text and stops reading once the wanted line is seen. Later
    // datagrams stay queued in the socket for the next call, but what was already read is not seen
    // again.
    std::string seen;
    for (int i = 0; i < 300; ++i) {
      pollfd p{fd, POLLIN, 0};
      // A quiet 100 ms uses up one of the 300 tries, which is what bounds the wait.
      if (poll(&p, 1, 100) != 1) continue;
      char buffer[512] = {};
      ssize_t n = recv(fd, buffer, sizeof buffer - 1, 0);
      if (n > 0) seen += std::string(buffer, static_cast<size_t>(n));
      if (seen.find(wanted) != std::string::npos) break;
    }
    return seen;
  };

  // The variable is set just around the start, so programs run later do not inherit it. The result
  // is kept and asserted after the variable is removed, because a failed assertion leaves the test
  // at once.
  setenv("NOTIFY_SOCKET", path.c_str(), 1);
  HarnwickProcess service;
  bool started = service.Start({});
  unsetenv("NOTIFY_SOCKET");
  ASSERT_TRUE(started) << service.Output();
  std::string ready = wait_for("READY=1");
  EXPECT_NE(ready.find("READY=1\nSTATUS=Drelm Disclaimer Com"), std::string::npos) << ready;

  kill(service.Pid(), SIGTERM);
  std::string stopping = wait_for("STOPPING=1");
  EXPECT_NE(stopping.find("STOPPING=1"), std::string::npos) << stopping;
  // An exit status of 0 shows that SIGTERM was handled as an orderly stop; a process killed by the
  // signal would give another status.
  EXPECT_EQ(service.WaitExit(), 0);
  EXPECT_NE(service.Output().find("Drelm Disclaimer Com has stopped."), std::string::npos) << service.Output();
  EXPECT_EQ(common::RegReadDword(HKEY_LOCAL_MACHINE, u"Software\\Hollinar\\Drelm Disclaimer\\Status", u"Com up time", 1),
            0u);
  close(fd);
}

}  // namespace
}  // namespace drelm::service::testing
