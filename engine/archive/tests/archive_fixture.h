// archive_fixture.h - a fresh DRELM_ROOT (report_fixture.h) with the engine log at level 3,
// "Archive mail" 3 and the archive folder under the root.
#pragma once

#include <filesystem>
#include <string>

#include "engine/report/tests/report_fixture.h"

namespace drelm::engine::archive::testing {

// FromHex - the bytes that a Python helper printed as hex digits.
[[nodiscard]] std::string FromHex(const std::string& hex);

class ArchiveTest : public report::testing::ReportTest {
 protected:
  void SetUp() override;

  // ReadFile - the bytes of a file.
  [[nodiscard]] static std::string ReadFile(const std::filesystem::path& path);
  // WriteFile - a file holding bytes.
  static void WriteFile(const std::filesystem::path& path, const std::string& bytes);

  std::filesystem::path archive_;
};

}  // namespace drelm::engine::archive::testing
