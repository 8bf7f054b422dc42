// standin_fixture.cpp - see standin_fixture.h.
#include "standin_fixture.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>

#include "common/registry/registry.h"
#include "platform/registry/registry.h"

namespace drelm::mailhost::testing {

namespace reg = platform::registry;

constexpr char16_t kSettingsKey[] = u"Software\\Hollinar\\Drelm Disclaimer\\Settings";

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string CommandOutput(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    ::pclose(pipe);
  }
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

void StandinTest::SetUp() {
  char dir[] = "/tmp/drelm-standin-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  root_ = dir;
  ::setenv("DRELM_ROOT", root_.c_str(), 1);
  reg::RegUseStoreFile(reg::RegStore::kMachine, root_ / "var/lib/drelm/machine.db");
}

void StandinTest::TearDown() {
  reg::RegUseStoreFile(reg::RegStore::kMachine, {});
  ::unsetenv("DRELM_ROOT");
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

StandinRun StandinTest::Run(const std::string& args, const std::filesystem::path& input,
                            const std::filesystem::path& output) {
  const std::filesystem::path report = root_ / "standin.err";
  const std::string command = Quoted(AGENT_STANDIN) + " " + args + " " + Quoted(input) + " " +
                              (output.empty() ? std::string(">/dev/null") : Quoted(output)) +
                              " 2>" + Quoted(report);
  StandinRun run;
  const int status = std::system(command.c_str());
  run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.report = Read(report);
  std::smatch match;
  if (std::regex_search(run.report, match, std::regex("result (0x[0-9A-F]{8})"))) {
    run.result = match[1];
  }
  return run;
}

void StandinTest::SetSetting(const char16_t* name, uint32_t value) {
  ASSERT_EQ(common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, kSettingsKey, name, value), 1);
}

void StandinTest::SetSettingText(const char16_t* name, const std::u16string& text) {
  ASSERT_EQ(common::RegWriteString(reg::HKEY_LOCAL_MACHINE, kSettingsKey, name, text.c_str()), 1);
}

uint32_t StandinTest::Number(const char16_t* key, const char16_t* name, uint32_t fallback) {
  return common::RegReadDword(reg::HKEY_LOCAL_MACHINE, key, name, fallback);
}

void StandinTest::SetNumber(const char16_t* key, const char16_t* name, uint32_t value) {
  ASSERT_EQ(common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, key, name, value), 1);
}

std::filesystem::path StandinTest::Write(const std::string& name, const std::string& content) const {
  const std::filesystem::path path = root_ / name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

std::string StandinTest::Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace drelm::mailhost::testing
