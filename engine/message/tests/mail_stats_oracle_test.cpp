// "MailStats.csv" read back by Python's csv module, in both encodings, and appended to by
// several processes at once.
#include "engine/message/mail_stats.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/util/tests/recording_sink.h"
#include "platform/text/utf.h"
#include "python_run.h"

namespace drelm::engine::message {
namespace {

namespace fs = std::filesystem;
using Row = std::vector<std::string>;

// ReadCsv - the rows Python's csv module reads from path in encoding (strict quoting).
std::vector<Row> ReadCsv(const fs::path& path, const std::string& encoding) {
  const std::string script =
      "import csv, sys\n"
      "with open(sys.argv[1], newline='', encoding=sys.argv[2]) as f:\n"
      "    for row in csv.reader(f, strict=True):\n"
      "        sys.stdout.buffer.write('\\x1f'.join(row).encode('utf-8') + b'\\x1e')\n";
  int exit = 0;
  const std::string out = testing::RunPython(
      "-c " + testing::Quoted(script) + " " + testing::Quoted(path) + " " + encoding, &exit);
  EXPECT_EQ(exit, 0) << "python could not read " << path;
  std::vector<Row> rows;
  std::istringstream records(out);
  std::string record;
  while (std::getline(records, record, '\x1e')) {
    Row row;
    std::istringstream fields(record);
    std::string field;
    while (std::getline(fields, field, '\x1f')) row.push_back(field);
    if (!record.empty() && record.back() == '\x1f') row.emplace_back();
    rows.push_back(row);
  }
  return rows;
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class MailStatsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mailstats-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  MailStatsOptions Options(uint32_t mode) const {
    MailStatsOptions options;
    options.saveMailDetails = mode;
    options.folder = platform::text::Utf8ToUtf16(dir_.string());  // no trailing slash
    return options;
  }
  fs::path File() const { return dir_ / "MailStats.csv"; }

  fs::path dir_;
};

const Row kHeader = {"Date", "Time", "From", "To", "CC", "BCC", "Subject", "Size"};

const std::string kFirst =
    "From: Ann <ann@example.com>\r\n"
    "To: bob@example.com\r\n"
    "Cc: Carl <carl@example.com>\r\n"
    "Subject: Say \"hi\", =?utf-8?q?caf=C3=A9=0D=0Anext?=\r\n"
    "\r\n"
    "body\r\n";
const std::string kSecond = "To: x@example.com\r\n\r\nno sender, no subject\r\n";

TEST_F(MailStatsFile, BothEncodingsReadBackWithTheExactColumns) {
  for (const uint32_t mode : {kMailStatsUtf16, 0u, 2u}) {
    SCOPED_TRACE(mode);
    fs::remove(File());
    // The envelope copy to carl is in Cc already; dave is a hidden recipient.
    ASSERT_EQ(SaveMessageDetails(kFirst, "bob@example.com, CARL@example.com,dave@example.com",
                                 Options(mode), insert::NoOpSink()),
              0);
    ASSERT_EQ(SaveMessageDetails(kSecond, nullptr, Options(mode), insert::NoOpSink()), 0);

    const std::string bytes = ReadBytes(File());
    const bool utf16 = mode == kMailStatsUtf16;
    EXPECT_EQ(bytes.substr(0, 2) == "\xFF\xFE", utf16);
    const std::vector<Row> rows = ReadCsv(File(), utf16 ? "utf-16" : "utf-8");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], kHeader);
    ASSERT_EQ(rows[1].size(), 8u);
    EXPECT_EQ(Row(rows[1].begin() + 2, rows[1].end()),
              (Row{"ann@example.com", "bob@example.com", "carl@example.com", "dave@example.com",
                   "Say 'hi', caf\xC3\xA9  next", std::to_string(kFirst.size())}));
    EXPECT_EQ(Row(rows[2].begin() + 2, rows[2].end()),
              (Row{"[NO FROM]", "x@example.com", "", "", "[NO SUBJECT]",
                   std::to_string(kSecond.size())}));
    // Time as %H:%M:%S; every line ends in CR LF.
    EXPECT_EQ(rows[1][1].size(), 8u);
    EXPECT_EQ(rows[1][1][2], ':');
    const std::string lineEnd = utf16 ? std::string("\r\0\n\0", 4) : std::string("\r\n");
    EXPECT_EQ(bytes.substr(bytes.size() - lineEnd.size()), lineEnd);
  }
}

TEST_F(MailStatsFile, ModeOneWritesNoFileAndTheLogLineFollowsItsSetting) {
  MailStatsOptions options = Options(kMailStatsNone);
  options.logMailProcessed = 3;
  testing::RecordingSink sink;
  ASSERT_EQ(SaveMessageDetails(kFirst, "dave@example.com", options, sink), 0);
  EXPECT_FALSE(fs::exists(File()));
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_EQ(sink.lines[0],
            "0 Processing mail from:ann@example.com to:bob@example.com cc:carl@example.com "
            "bcc:dave@example.com subject:Say \"hi\", caf\xC3\xA9  next");

  testing::RecordingSink quiet;
  options.logMailProcessed = 4;
  ASSERT_EQ(SaveMessageDetails(kSecond, nullptr, options, quiet), 0);
  EXPECT_TRUE(quiet.lines.empty());
}

TEST_F(MailStatsFile, FailuresAreReported) {
  testing::RecordingSink sink;
  EXPECT_EQ(SaveMessageDetails("", nullptr, Options(0), sink), 0);
  EXPECT_TRUE(sink.Has("1 Message content is invalid for logging mail procesed"));

  MailStatsOptions options = Options(0);
  options.folder += u"/missing";
  EXPECT_EQ(SaveMessageDetails(kFirst, nullptr, options, sink), ENOENT);
  EXPECT_TRUE(sink.Has("Failed to open the CSV file '" + dir_.string() + "/missing/MailStats.csv' (2)"));
}

TEST_F(MailStatsFile, ProcessesAppendingAtOnceWriteWholeLines) {
  constexpr int kProcesses = 4;
  constexpr int kLines = 50;
  std::string big = "From: p@example.com\r\nTo: ";
  for (int i = 0; i < 200; ++i) big += "r" + std::to_string(i) + "@example.com, ";
  big += "last@example.com\r\nSubject: many\r\n\r\nbody\r\n";
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < kLines; ++i)
        failures += SaveMessageDetails(big, nullptr, Options(kMailStatsUtf16), insert::NoOpSink()) != 0;
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::vector<Row> rows = ReadCsv(File(), "utf-16");
  ASSERT_EQ(rows.size(), 1u + kProcesses * kLines);
  EXPECT_EQ(rows[0], kHeader);
  for (size_t i = 1; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 8u) << "row " << i;
    EXPECT_TRUE(rows[i][3].ends_with(",last@example.com")) << "row " << i;
  }
}

}  // namespace
}  // namespace drelm::engine::message
