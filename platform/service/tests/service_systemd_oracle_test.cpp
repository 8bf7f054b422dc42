// systemd's own checker accepts the unit files we write.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/service/process.h"
#include "platform/service/service_systemd.h"

namespace drelm::platform::service {
namespace {

namespace fs = std::filesystem;

TEST(SystemdUnitOracleTest, SystemdAnalyzeVerifyAcceptsTheUnit) {
  char pattern[] = "/tmp/drelm-unit-XXXXXX";
  std::string dir = mkdtemp(pattern);
  ServiceConfig dep{"drelmdep", "Dependency", "", {"/bin/true"}, {}};
  // The arguments hold a space, a variable, a specifier and a backslash, which systemd would read
  // differently if they were written bare.
  ServiceConfig config{"drelmtest", "Drelm Disclaimer 100% \"quoted\"", "", {"/bin/echo", "a b", "$HOME", "%h", "\\"},
                       {"drelmdep"}, StartType::kAuto, {"drelmdep"}, {"postfix"}};
  // Both units go into one folder, where systemd-analyze finds drelmdep.service when it follows
  // Requires= from drelmtest.
  for (const ServiceConfig* c : {&dep, &config}) {
    std::string unit = SystemdUnitText(*c);
    ASSERT_FALSE(unit.empty());
    std::ofstream(dir + "/" + c->name + ".service") << unit;
  }
  std::string output;
  // sh -c takes the path as $0, so it needs no quoting inside the script.
  int status = RunAndCapture({"sh", "-c", "SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --man=no "
                                          "--recursive-errors=no \"$0\" 2>&1", dir + "/drelmtest.service"},
                             &output);
  EXPECT_EQ(status, 0) << output;
  // A warning can leave the exit status at 0, so the output must not name the unit either.
  EXPECT_EQ(output.find("drelmtest.service:"), std::string::npos) << output;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace drelm::platform::service
