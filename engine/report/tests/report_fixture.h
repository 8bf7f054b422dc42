// report_fixture.h - a fresh DRELM_ROOT per test: machine and user stores, the event store and
// the engine's log folder under it, a recording mail queue, and the engine log closed and its
// settings back to the defaults afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/report/mail_queue.h"

namespace drelm::engine::report::testing {

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // SetNumber / SetText - a value of the live key ("" for the product key itself).
  void SetNumber(const std::u16string& subkey, const char16_t* name, uint32_t value);
  void SetText(const std::u16string& subkey, const char16_t* name, const std::u16string& text);

  // OpenLog - loads the logging settings and opens the engine log in the logs folder.
  void OpenLog();
  // LogText - everything the engine log files in folder (default: the logs folder) hold.
  [[nodiscard]] std::string LogText(const std::filesystem::path& folder = {}) const;
  // FilesIn - the names of the files in a folder, sorted.
  [[nodiscard]] static std::vector<std::string> FilesIn(const std::filesystem::path& folder);

  std::filesystem::path root_;
  std::filesystem::path logs_;
  std::shared_ptr<RecordingMailQueue> mails_;
};

}  // namespace drelm::engine::report::testing
