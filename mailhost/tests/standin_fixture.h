// standin_fixture.h - runs the agent stand-in in a fresh DRELM_ROOT.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace drelm::mailhost::testing {

// StandinRun - what one run of the stand-in left: its exit status, its standard error and the
// result code it printed ("" when none).
struct StandinRun {
  int exit = -1;
  std::string report;
  std::string result;
};

// StandinTest - DRELM_ROOT is a new folder for each test and is removed after it.
class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Run - agent_standin with args (a shell text); the message goes to output when not empty.
  StandinRun Run(const std::string& args, const std::filesystem::path& input,
                 const std::filesystem::path& output = {});
  // SetSetting - a number or a text under the live key's Settings.
  static void SetSetting(const char16_t* name, uint32_t value);
  static void SetSettingText(const char16_t* name, const std::u16string& text);
  // Number - a number under a key below HKEY_LOCAL_MACHINE (fallback when missing).
  static uint32_t Number(const char16_t* key, const char16_t* name, uint32_t fallback);
  static void SetNumber(const char16_t* key, const char16_t* name, uint32_t value);
  // Write - a file in the root.
  std::filesystem::path Write(const std::string& name, const std::string& content) const;
  // Read - a whole file.
  static std::string Read(const std::filesystem::path& path);

  std::filesystem::path root_;
};

// CommandOutput - the standard output of a shell command, without its last line ends.
std::string CommandOutput(const std::string& command);

// Quoted - text in single quotes for the shell.
std::string Quoted(const std::string& text);

}  // namespace drelm::mailhost::testing
