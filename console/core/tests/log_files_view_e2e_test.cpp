// log_files_view_e2e_test.cpp - the log list, view and delete against the real service.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "console/core/log_files_view.h"
#include "harnwick_fixture.h"
#include "platform/text/utf.h"
#include "transfer_fixture.h"

namespace drelm::console {
namespace {

using service::testing::LogFolder;
using testing::ConsoleTransferTest;
using testing::kDeadPipe;
using testing::kPipe;

// Builds the log name for the local day of a time. tm_year counts from 1900 and tm_mon from 0, so
// 1 December 2026 has 126 and 11 and gives "ds261201.log".
std::string DayName(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char name[32];
  std::snprintf(name, sizeof name, "ds%02d%02d%02d.log", local.tm_year % 100, local.tm_mon + 1, local.tm_mday);
  return name;
}

// Binary mode keeps the bytes as given, so sizes and texts can be compared exactly. The folder is
// created here because SetUp removes it.
void WriteLog(const std::string& name, const std::string& text) {
  std::filesystem::create_directories(LogFolder());
  std::ofstream(LogFolder() + "/" + name, std::ios::binary | std::ios::trunc) << text;
}

bool LogExists(const std::string& name) { return std::filesystem::exists(LogFolder() + "/" + name); }

// Read - the whole text a source gives, and what it answered.
std::string Read(const ConsoleHost::TextSource& source, bool* ok, size_t* pieces = nullptr) {
  std::string text;
  size_t count = 0;
  *ok = source([&](std::string_view piece) {
    text += piece;
    ++count;
    // True asks the source to go on; the reader that stops early is tested separately below.
    return true;
  });
  if (pieces) *pieces = count;
  return text;
}

class LogFilesViewTest : public ConsoleTransferTest {
 protected:
  void SetUp() override {
    ConsoleTransferTest::SetUp();
    // Each test starts without logs, so the exact counts below include only files it wrote itself.
    std::filesystem::remove_all(LogFolder());
    ASSERT_TRUE(module_.Start());  // the console's log folder: this computer's logs are listed there
  }
  void TearDown() override { module_.Stop(); }
};

TEST_F(LogFilesViewTest, TheServiceListsItsLogsByBaseName) {
  WriteLog("ds261201.log", std::string(3000, 'a'));
  WriteLog("ds261202.log", "b\n");
  WriteLog("sv261202.log", "the service's own\n");
  std::vector<LogFileEntry> logs;
  LogListFailure failure;
  ASSERT_TRUE(ListLogFiles(false, "", kPipe, &logs, &failure)) << platform::text::Utf16ToUtf8(failure.reason);
  // Three files were written, but the one starting with "sv" is not listed.
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].name, "ds261201.log") << "the folder the service names is not kept";
  EXPECT_EQ(logs[0].size, 3000u);
  EXPECT_EQ(logs[1].name, "ds261202.log");

  // With no service behind the pipe the call fails, and the step tells that the connection was the
  // cause.
  EXPECT_FALSE(ListLogFiles(false, "", kDeadPipe, &logs, &failure));
  EXPECT_EQ(platform::text::Utf16ToUtf8(failure.step), "connection");
}

TEST_F(LogFilesViewTest, AViewStreamsTheLogAsItIs) {
  std::string text;
  // Line ends of two characters and a two-byte letter would show any conversion or any loss where
  // two pieces meet.
  for (int i = 0; text.size() < 70000; ++i) text += "2026-12-01 10:00:00: line " + std::to_string(i) + " \xC3\xA9\r\n";
  WriteLog("ds261201.log", text);
  WriteLog("ds261130.log", "");
  bool ok = false;
  size_t pieces = 0;
  EXPECT_EQ(Read(LogFileSource(kPipe, "ds261201.log"), &ok, &pieces), text);
  EXPECT_TRUE(ok);
  // About 70000 bytes in more than 60 pieces means under 1200 bytes a piece on average, so the log
  // is not collected first and handed over whole.
  EXPECT_GT(pieces, 60u) << "shown piece by piece as it arrives";
  EXPECT_EQ(Read(LogFileSource(kPipe, "ds261130.log"), &ok), "");
  EXPECT_TRUE(ok) << "an empty log is an empty text";

  // The error message arrives through the same callback as the log's text; only the result tells
  // the two apart.
  const std::string missing = Read(LogFileSource(kPipe, "ds991231.log"), &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(missing.find("Failed to retrieve the log file (read error)."), std::string::npos) << missing;
  const std::string dead = Read(LogFileSource(kDeadPipe, "ds261201.log"), &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(dead.find("(connection error)"), std::string::npos) << dead;

  // A reader that goes away after the first piece ends the reading; the service serves on.
  size_t taken = 0;
  // The callback returns false on its first call, since 1 < 1 does not hold. The source still
  // answers true, because a reader that stops is not a failed reading.
  EXPECT_TRUE(LogFileSource(kPipe, "ds261201.log")([&](std::string_view) { return ++taken < 1; }));
  EXPECT_EQ(taken, 1u);
  // A new request must still be answered after the reading was broken off.
  EXPECT_EQ(service::testing::Request("V").status, 0);
}

TEST_F(LogFilesViewTest, TodaysLogIsNeverDeletedOthersAreAfterTheQuestion) {
  const std::time_t now = std::time(nullptr);
  // Three days back is a different local date even when the clocks change in between.
  const std::string today = DayName(now), old = DayName(now - 3 * 86400);
  WriteLog(today, "the engine writes here\n");
  WriteLog(old, "old\n");
  CLogFilesFolder folder(module_);
  (void)folder.OnShow(host_, true, 0);
  ASSERT_EQ(folder.GetChildCount(), 2);
  // The older date sorts first, so child 0 is the old log and child 1 is today's.
  CNodesBase* old_row = folder.GetChild(0);
  CNodesBase* today_row = folder.GetChild(1);

  EXPECT_EQ(today_row->OnDelete(host_), kSFalse);
  EXPECT_TRUE(LogExists(today));
  // The single box is the refusal; no question was asked before it.
  ASSERT_EQ(host_.boxes.size(), 1u);
  EXPECT_NE(platform::text::Utf16ToUtf8(host_.boxes[0].text).find("cannot be deleted"), std::string::npos);

  int32_t status = 0;
  std::string reply;
  // The return value says whether the exchange with the service worked, and status carries the
  // service's own answer, so a refused delete still returns 0.
  ASSERT_EQ(DeleteLogFile(kPipe, today, &status, &reply), 0u);
  // This is the Windows sharing violation, error 32 (0x20), in HRESULT form. The cast is needed
  // because status is signed.
  EXPECT_EQ(static_cast<uint32_t>(status), 0x80070020u) << "the service refuses it too: " << reply;
  EXPECT_TRUE(LogExists(today));

  host_.Answer(mb::kIdNo);
  // OnDelete answers kSOk for No as well as for Yes, so only the file on disk shows what happened.
  EXPECT_EQ(old_row->OnDelete(host_), kSOk);
  EXPECT_TRUE(LogExists(old)) << "No keeps it";
  host_.Answer(mb::kIdYes);
  EXPECT_EQ(old_row->OnDelete(host_), kSOk);
  EXPECT_FALSE(LogExists(old));
}

}  // namespace
}  // namespace drelm::console
