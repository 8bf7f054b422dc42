// The raw archive of the sample messages of Python's email tests: every archive reads back
// byte for byte, Python's email package reads the same headers and parts from it as from the
// message, and the archive is named after the Subject that Python finds.
#include "engine/archive/message_archive.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include "archive_fixture.h"
#include "engine/report/log_settings.h"
#include "engine/report/message_files.h"
#include "engine/report/unique_file.h"
#include "platform/text/utf.h"
#include "python_run.h"

namespace drelm::engine::archive {
namespace {

using testing::FromHex;
using platform::text::Utf16ToUtf8;

constexpr const char* kSampleDir = "/usr/lib/python3.11/test/test_email/data";

// Reading - Python's lines for one file (its path line left out) and its Subject, if any.
struct Reading {
  std::string lines;
  std::optional<std::string> subject;
};

// ReadWithPython - Python's reading of every file, by path.
std::map<std::string, Reading> ReadWithPython(const std::vector<std::string>& files) {
  std::string args = engine::testing::Quoted(std::string(DRELM_SOURCE_DIR) +
                                             "/engine/message/tests/email_headers.py");
  for (const std::string& file : files) args += " " + engine::testing::Quoted(file);
  int exit = -1;
  std::istringstream text(engine::testing::RunPython(args, &exit));
  EXPECT_EQ(exit, 0);
  std::map<std::string, Reading> out;
  Reading* current = nullptr;
  std::string line;
  while (std::getline(text, line)) {
    const size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
    const std::string kind = line.substr(0, tab1), key = line.substr(tab1 + 1, tab2 - tab1 - 1);
    if (kind == "file") {
      current = &out[FromHex(line.substr(tab2 + 1))];
      continue;
    }
    if (current == nullptr) break;
    current->lines += line + "\n";
    if (kind == "header" && key == "Subject") current->subject = FromHex(line.substr(tab2 + 1));
  }
  return out;
}

class ArchiveOracleTest : public testing::ArchiveTest {};

TEST_F(ArchiveOracleTest, SampleMessagesArchiveWholeAndReadTheSame) {
  std::vector<std::string> samples;
  for (const auto& entry : std::filesystem::directory_iterator(kSampleDir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("msg_", 0) == 0 && entry.path().extension() == ".txt")
      samples.push_back(entry.path().string());
  }
  std::sort(samples.begin(), samples.end());
  ASSERT_GE(samples.size(), 40u);

  // Each message through the export, into a folder of its own so that its file is known.
  std::vector<std::string> archives;
  for (size_t i = 0; i < samples.size(); ++i) {
    const std::string bytes = ReadFile(samples[i]);
    auto settings = *report::CurrentLogSettings();
    settings.archiveFolder = (archive_ / std::to_string(i)).u16string();
    report::PublishLogSettings(settings);
    std::filesystem::create_directories(archive_ / std::to_string(i));
    ASSERT_EQ(ArchiveMessage(bytes.data(), static_cast<uint32_t>(bytes.size()), 3), 0) << samples[i];
    const auto names = FilesIn(archive_ / std::to_string(i));
    ASSERT_EQ(names.size(), 1u) << samples[i];
    archives.push_back((archive_ / std::to_string(i) / names[0]).string());
    EXPECT_EQ(ReadFile(archives.back()), bytes) << samples[i];
  }

  std::vector<std::string> all = samples;
  all.insert(all.end(), archives.begin(), archives.end());
  const std::map<std::string, Reading> readings = ReadWithPython(all);
  const std::regex time_stamp("20[0-9]{12}\\.eml");
  int named = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const Reading& message = readings.at(samples[i]);
    const Reading& archive = readings.at(archives[i]);
    EXPECT_FALSE(message.lines.empty()) << samples[i];
    EXPECT_EQ(archive.lines, message.lines) << samples[i];

    const std::string name = std::filesystem::path(archives[i]).filename().string();
    std::string base;
    if (message.subject) {
      std::u16string wide = platform::text::AnsiToWide(*message.subject);
      wide.resize(std::min(wide.size(), kMaxSubjectChars));
      base = report::SubjectFileBase(wide);
    }
    if (base.empty()) {
      EXPECT_TRUE(std::regex_match(name, time_stamp)) << samples[i] << ": " << name;
    } else {
      EXPECT_EQ(name, std::string(report::FitFileName(base, 4)) + ".eml") << samples[i];
      ++named;
    }
  }
  EXPECT_GT(named, 20);
}

}  // namespace
}  // namespace drelm::engine::archive
