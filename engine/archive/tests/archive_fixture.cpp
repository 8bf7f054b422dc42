// archive_fixture.cpp - see archive_fixture.h.
#include "archive_fixture.h"

#include <fstream>
#include <sstream>

namespace drelm::engine::archive::testing {

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

void ArchiveTest::SetUp() {
  ReportTest::SetUp();
  archive_ = root_ / "archive";
  SetNumber(u"", u"Log level", 3);
  SetNumber(u"Settings", u"Archive mail", 3);
  SetText(u"Settings", u"Archive folder", archive_.u16string());
  OpenLog();  // loads the settings, which creates the archive folder
  ASSERT_TRUE(std::filesystem::is_directory(archive_));
}

std::string ArchiveTest::ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void ArchiveTest::WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

}  // namespace drelm::engine::archive::testing
