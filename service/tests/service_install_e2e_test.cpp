// Installing the service: a systemd unit that systemd-analyze accepts, and on a host without
// systemd a supervisor record that starts, serves and stops like the real thing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <sstream>

#include "common/registry.h"
#include "harnwick_fixture.h"

namespace drelm::service::testing {
namespace {

namespace fs = std::filesystem;
using platform::registry::HKEY_LOCAL_MACHINE;

TEST(ServiceInstallTest, TheSystemdUnitPassesSystemdAnalyzeVerify) {
  std::string root = MakeHarnwickRoot();
  std::string units = root + "/etc/systemd/system";
  fs::create_directories(units);
  // systemd does not run here: the reload after writing the unit fails, the unit is there.
  std::string out = RunShell("DRELM_SERVICE_MANAGER=systemd " + std::string(HARNWICK_PROGRAM) + " -install");
  std::string unit = units + "/HARNWICK.service";
  ASSERT_TRUE(fs::exists(unit)) << out;
  std::stringstream text;
  text << std::ifstream(unit).rdbuf();
  EXPECT_NE(text.str().find("Type=notify"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("Description=Drelm Disclaimer Com"), std::string::npos) << text.str();

  int status = -1;
  std::string verified = RunShell("systemd-analyze verify '" + unit + "'", &status);
  EXPECT_EQ(status, 0) << verified;
  EXPECT_EQ(verified.find("HARNWICK.service:"), std::string::npos) << verified;
}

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
  for (int i = 0; i < 200 && (answered = Request("V").status) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(answered, 0);

  out = RunShell(program + " -stop", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Drelm Disclaimer Com stopped."), std::string::npos) << out;
  EXPECT_EQ(common::RegReadDword(HKEY_LOCAL_MACHINE, u"Software\\Hollinar\\Drelm Disclaimer\\Status", u"Com up time", 1),
            0u);
  out = RunShell(program + " -remove", &status);
  EXPECT_EQ(status, 0) << out;
}

}  // namespace
}  // namespace drelm::service::testing
