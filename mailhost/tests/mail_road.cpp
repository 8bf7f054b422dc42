// mail_road.cpp - see mail_road.h.
#include "mail_road.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "standin_fixture.h"

namespace drelm::mailhost::testing {

std::string RoadCheck(const std::string& args) {
  return CommandOutput("/usr/bin/python3 " +
                       Quoted(std::string(DRELM_TEST_DIR) + "/mail_road_check.py") + " " + args +
                       " 2>&1");
}

void MakeRoadMessage(const std::string& kind, const std::string& token,
                     const std::filesystem::path& out) {
  ASSERT_EQ(RoadCheck("make " + Quoted(kind) + " " + Quoted(token) + " " + Quoted(out)), "ok");
}

FileHostRun RunFileHost(const std::string& args, const std::filesystem::path& input,
                        const std::filesystem::path& output) {
  const std::filesystem::path report = input.string() + ".report";
  const std::string command =
      Quoted(CORVANE_RUN) + " " + args + " " + Quoted(input) +
      (output.empty() ? std::string(" >/dev/null") : " --out " + Quoted(output)) + " 2>" +
      Quoted(report);
  FileHostRun run;
  const int status = std::system(command.c_str());
  run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(report, std::ios::binary);
  run.report.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return run;
}

}  // namespace drelm::mailhost::testing
