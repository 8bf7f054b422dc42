// Tests of the daily log: the exact line forms, threshold, file names, rollover, truncation,
// callbacks, pieced lines and the three builds.
#include "common/log/daily_log.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/log/tests/daily_log_fixture.h"
#include "common/testing/scoped_env.h"
#include "platform/sync/named_mutex.h"

namespace drelm::common {
namespace {

using testing::At;
using testing::CaptureFd;
using testing::DailyLogTest;
using testing::ReadFile;

// Each row is one run of WritesTheExactLine. gtest appends name to the test's name, so names must
// be unique and hold only letters, digits and underscores.
struct LineCase {
  const char* name;
  int millis;
  int letters;
  const char* context;
  int number;
  int level;
  const char* format;
  const char* expected;  // the file after one LogPrintf(level, format, "arg")
};

class DailyLogLineTest : public DailyLogTest, public ::testing::WithParamInterface<LineCase> {};

// The threshold of 6 lets the levels of every row through, so a missing line means a formatting
// fault and not a dropped message. "arg" is passed even to formats without an insert, where it
// must leave no trace: "t" still gives "t".
TEST_P(DailyLogLineTest, WritesTheExactLine) {
  const LineCase& c = GetParam();
  Open(6, c.millis, c.letters, c.context, c.number);
  LogPrintf(c.level, c.format, "arg");
  EXPECT_EQ(Today(), c.expected);
}

const std::string kLongName(70, 'n');

// The fixture's clock stands at 13:14:15.678, so rows with millis 1 show ".678" and the others cut
// it off. A context replaces the colon after the stamp: level 1 with letter mode 2, "engine" and 7
// gives " [E] [engine][7] t". A text starting with "#", even after a line feed, gets no stamp,
// letter or context, although NumberSignBanner asks for all three. In the last row "%d" cannot
// take a string, so the format itself is written, with "%%" left doubled.
INSTANTIATE_TEST_SUITE_P(
    Forms, DailyLogLineTest,
    ::testing::Values(
        LineCase{"Plain", 0, 0, "", 0, 3, "text %s", "2012-05-10 13:14:15: text arg\n"},
        LineCase{"Milliseconds", 1, 0, "", 0, 3, "t", "2012-05-10 13:14:15.678: t\n"},
        LineCase{"LetterMode0Never", 0, 0, "", 0, 1, "t", "2012-05-10 13:14:15: t\n"},
        LineCase{"LetterMode1Error", 0, 1, "", 0, 1, "t", "2012-05-10 13:14:15 [E]: t\n"},
        LineCase{"LetterMode1NotWarning", 0, 1, "", 0, 2, "t", "2012-05-10 13:14:15: t\n"},
        LineCase{"LetterMode2Warning", 0, 2, "", 0, 2, "t", "2012-05-10 13:14:15 [W]: t\n"},
        LineCase{"LetterMode2NotLevel3", 0, 2, "", 0, 3, "t", "2012-05-10 13:14:15: t\n"},
        LineCase{"LetterMode3Level0", 1, 3, "", 0, 0, "t", "2012-05-10 13:14:15.678 [X]: t\n"},
        LineCase{"LetterMode3Level6", 0, 3, "", 0, 6, "t", "2012-05-10 13:14:15 [D]: t\n"},
        LineCase{"ContextName", 0, 0, "engine", 0, 3, "t", "2012-05-10 13:14:15 [engine] t\n"},
        LineCase{"ContextNameAndNumber", 0, 2, "engine", 7, 1, "t",
                 "2012-05-10 13:14:15 [E] [engine][7] t\n"},
        LineCase{"ContextNumberOnly", 0, 0, "", -3, 3, "t", "2012-05-10 13:14:15 [-3] t\n"},
        LineCase{"NumberSignBanner", 1, 3, "engine", 0, 3, "# %s", "# arg\n"},
        LineCase{"BannerWithEmptyLine", 0, 0, "", 0, 0, "\n# %s 1.0", "\n# arg 1.0\n"},
        LineCase{"CarriageReturnEndsTheLine", 0, 0, "", 0, 3, "t\r", "2012-05-10 13:14:15: t\r"},
        LineCase{"LineFeedNotDoubled", 0, 0, "", 0, 3, "t\n", "2012-05-10 13:14:15: t\n"},
        LineCase{"BadFormatIsKeptAsWritten", 0, 0, "", 0, 3, "%d%%", "2012-05-10 13:14:15: %d%%\n"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// A name alone may fill 64 bytes, but with a number after it only 56, so the same 70-byte name is
// cut differently in the two lines.
TEST_F(DailyLogTest, LongContextNamesAreCutToTheirColumn) {
  Open(6, 0, 0, std::string(70, 'n'));
  LogPrintf(3, "a");
  // Changes the context of the log that is already open, so the second line lands in the same
  // file.
  SetLogContext(std::string(70, 'n'), 1);
  LogPrintf(3, "b");
  EXPECT_EQ(Today(), "2012-05-10 13:14:15 [" + std::string(64, 'n') + "] a\n" +
                         "2012-05-10 13:14:15 [" + std::string(56, 'n') + "][1] b\n");
}

TEST_F(DailyLogTest, ThresholdDropsHigherLevelsAndLevelZeroAlwaysPasses) {
  Open(2);
  EXPECT_EQ(LogPrintf(3, "dropped"), 0);
  EXPECT_EQ(LogPrintf(0, "kept %d", 0), 7);  // "kept 0" and the line feed
  // A level equal to the threshold passes. The result counts the text and its line feed but not
  // the stamp: 4 + 1 = 5.
  EXPECT_EQ(LogPrintf(2, "kept"), 5);
  EXPECT_EQ(QueryLogLevel(), 2);
  EXPECT_EQ(Today(), "2012-05-10 13:14:15: kept 0\n2012-05-10 13:14:15: kept\n");
}

TEST_F(DailyLogTest, FolderSeparatorIsAddedOnlyWhenMissing) {
  // The file name is the prefix followed by the date as yymmdd. The later calls open a new file
  // without closing this one first.
  ASSERT_TRUE(OpenDailyLogFile(3, dir_.string(), "ds", {}, 0, 0, 0));
  LogPrintf(3, "a");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "ds120510.log"));
  // A folder ending in a backslash gets nothing added (on Linux that names a file beside it).
  ASSERT_TRUE(OpenDailyLogFile(3, (dir_ / "x\\").string(), "ds", {}, 0, 0, 0));
  LogPrintf(3, "b");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "x\\ds120510.log"));
  // A missing folder is not created; the open fails instead.
  EXPECT_FALSE(OpenDailyLogFile(3, (dir_ / "missing").string(), "ds", {}, 0, 0, 0));
}

// The clock moves without any reopening, so the change of file has to come from LogPrintf itself.
// The context and the milliseconds given to Open must carry over into each new file.
TEST_F(DailyLogTest, FirstLineAfterMidnightGoesToTheNextDaysFile) {
  Open(6, 1, 0, "engine", 2);
  testing::g_fake_now = At(2012, 5, 10, 23, 59, 59, 999);
  LogPrintf(3, "before");
  testing::g_fake_now = At(2012, 5, 11, 0, 0, 0, 1);
  LogPrintf(3, "after");
  testing::g_fake_now = At(2013, 1, 1, 0, 0, 0, 0);  // a later year with a smaller day number
  LogPrintf(3, "new year");
  EXPECT_EQ(Today(), "2012-05-10 23:59:59.999 [engine][2] before\n");
  EXPECT_EQ(ReadFile(dir_ / "sv120511.log"), "2012-05-11 00:00:00.001 [engine][2] after\n");
  EXPECT_EQ(ReadFile(dir_ / "sv130101.log"), "2013-01-01 00:00:00.000 [engine][2] new year\n");
}

TEST_F(DailyLogTest, FixedOutputNeverRollsOver) {
  const auto path = dir_ / "fixed.log";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // The log is handed a descriptor instead of a folder and prefix, so it has no dated name to move
  // on to. The second line therefore shows the new date in its stamp but stays in the same file.
  ASSERT_TRUE(SetLogOutput(2, fd, {}, 0, 2, 0));
  LogPrintf(2, "one");
  testing::g_fake_now = At(2012, 5, 11, 0, 0, 0);
  LogPrintf(1, "two");
  EXPECT_EQ(ReadFile(path), "2012-05-10 13:14:15 [W]: one\n2012-05-11 00:00:00 [E]: two\n");
}

TEST_F(DailyLogTest, OverlongTextIsCutWithAMarkerNotDropped) {
  Open();
  const std::string fits(1023, 'a');
  // A text of 1023 bytes is the longest that is kept whole; the line feed comes on top, which
  // makes the result 1024.
  EXPECT_EQ(LogPrintf(3, "%s", fits), 1024);
  // 1020 bytes and two 2-byte characters make 1024, one byte over the limit.
  const std::string too_long = std::string(1020, 'b') + "\xC3\xA9\xC3\xA9";  // 1,024 bytes
  LogPrintf(3, "%s", too_long);
  const std::string stamp = "2012-05-10 13:14:15: ";
  // The marker counts towards the 1023 bytes, so the text gives up the marker's length as well,
  // and here both accented characters fall away with it.
  const std::string cut = std::string(1023 - kLogCutMarker.size(), 'b') + std::string(kLogCutMarker);
  EXPECT_EQ(Today(), stamp + fits + "\n" + stamp + cut + "\n");

  // A cut never splits a UTF-8 sequence.
  CloseLogFile();
  // Opening appends to an existing file, so the first half's lines have to go before the file is
  // read as a single line.
  std::filesystem::remove(dir_ / "sv120510.log");
  Open();
  std::string accents;
  while (accents.size() < 1100) accents += "\xC3\xA9";
  LogPrintf(3, "x%s", accents);  // the 2-byte sequences start at odd offsets
  const std::string line = Today();
  // Takes off the stamp in front and the line feed at the end, leaving the cut text with its
  // marker.
  const std::string text = line.substr(stamp.size(), line.size() - stamp.size() - 1);
  // The text may be shorter than the limit, because a cut that would fall inside a character moves
  // back to that character's start.
  EXPECT_LE(text.size(), kMaxLogText);
  EXPECT_EQ(text.substr(text.size() - kLogCutMarker.size()), kLogCutMarker);
  // The last byte before the marker must be the second byte of an accented character; '\xC3' here
  // would mean that a sequence was split.
  EXPECT_EQ(text.substr(0, text.size() - kLogCutMarker.size()).back(), '\xA9');
}

// Lives at namespace scope because the callbacks below are lambdas without captures. The test
// clears it first, so a repeated run in one process starts empty.
std::vector<std::string> g_seen;

TEST_F(DailyLogTest, LineCallbackLastLineAndFailureCallbacks) {
  Open();
  g_seen.clear();
  // The tag is 0 for an ordinary LogPrintf, while LogFailure passes on its own code, here 42.
  SetLogLineCallback([](int tag, const char* line) { g_seen.push_back(std::to_string(tag) + "|" + line); });
  LogPrintf(3, "one");
  EXPECT_EQ(GetLastLogLine(), "2012-05-10 13:14:15: one\n");

  // The second argument comes back to the callback as arg, which is where the "!" in "first 42!"
  // comes from.
  ASSERT_EQ(AddLogExitCallback([](int tag, void* arg) { g_seen.push_back("first " + std::to_string(tag) + static_cast<const char*>(arg)); }, const_cast<char*>("!")), 0);
  ASSERT_EQ(AddLogExitCallback([](int tag, void*) { g_seen.push_back("second " + std::to_string(tag)); }, nullptr), 0);
  // LogFailure writes its line first, then runs the exit callbacks, the newest first, and returns
  // -1. The expected list below checks that order.
  EXPECT_EQ(LogFailure(42, "fatal %s", "stop"), -1);
  RunLogExitCallbacks(1);  // already run and removed
  EXPECT_EQ(g_seen, (std::vector<std::string>{"0|2012-05-10 13:14:15: one\n",
                                              "42|2012-05-10 13:14:15: fatal stop\n",
                                              "second 42", "first 42!"}));
}

// The second argument of LogAndPrint says which part of a line the call brings: 1 starts a line, 2
// ends it, 3 is a whole line. An open line is held back until it ends, so lines of other threads
// cannot land in its middle.
TEST_F(DailyLogTest, PiecedLinesAreWrittenWholeWhenTheyEnd) {
  Open(6, 0, 2);
  // The 18 bytes of "Checking mail ... " are counted without a line feed, as the line is still
  // open; the closing "done" below counts 4 + 1 = 5.
  EXPECT_EQ(LogAndPrint(1, 1, "Checking %s ... ", "mail"), 18);
  // The open line can already be read here with its stamp and letter, although the file does not
  // have it yet.
  EXPECT_EQ(GetLastLogLine(), "2012-05-10 13:14:15 [E]: Checking mail ... ");
  std::thread([] { LogPrintf(3, "other thread"); }).join();  // lands before the open line
  EXPECT_EQ(LogAndPrint(1, 2, "done"), 5);
  LogAndPrint(3, 3, "whole");
  LogAndPrint(3, 1, "left open");
  LogAndPrint(3, 1, "next");  // the open line is ended first
  // An empty closing piece only adds the line feed that ends "next".
  LogAndPrint(3, 2, "");
  EXPECT_EQ(Today(),
            "2012-05-10 13:14:15: other thread\n"
            "2012-05-10 13:14:15 [E]: Checking mail ... done\n"
            "2012-05-10 13:14:15: whole\n"
            "2012-05-10 13:14:15: left open\n"
            "2012-05-10 13:14:15: next\n");
}

// The echo carries the bare text and its line feed, without the stamp.
TEST_F(DailyLogTest, EchoCopiesTextsToStandardOutputWhileAFileIsOpen) {
  Open();
  SetLogEcho(1);
  EXPECT_EQ(CaptureFd(STDOUT_FILENO, [] { LogPrintf(3, "seen %d", 1); }), "seen 1\n");
  CloseLogFile();
  // With the file closed the echo setting is still 1, yet standard output must stay empty. The
  // inner capture keeps anything sent to standard error out of the test's own output.
  const std::string out = CaptureFd(STDOUT_FILENO, [] {
    (void)CaptureFd(STDERR_FILENO, [] { LogPrintf(3, "not echoed"); });
  });
  EXPECT_EQ(out, "");
}

TEST_F(DailyLogTest, ServiceBuildNeverOpensAndWritesToStandardError) {
  // The build has to be set before the open, since it decides that the open is refused. TearDown
  // puts the plain build back.
  SetLogBuild(LogBuild::kService);
  EXPECT_FALSE(OpenDailyLogFile(3, dir_.string(), "sv", {}, 0, 0, 0));
  const std::string err = CaptureFd(STDERR_FILENO, [] { LogPrintf(1, "to stderr"); });
  EXPECT_EQ(err, "2012-05-10 13:14:15: to stderr\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(DailyLogTest, WriteLogLineFollowsItsOwnLevelAndMode) {
  Open();
  const auto cwd = std::filesystem::current_path();
  // Mode 3 writes vell.log into the current folder, so the test moves into its own folder to find
  // it there and have it removed afterwards.
  std::filesystem::current_path(dir_);
  // An unknown mode is refused and reported as false.
  EXPECT_FALSE(SetDebugLogMode(5));
  ASSERT_TRUE(SetDebugLogMode(3));
  WriteLogLine("to file %d\n", 1);  // one trailing line feed is removed, one added
  SetDebugLogThreshold(3);          // debug level 2 is below it: nothing happens
  WriteLogLine("silent");
  SetDebugLogThreshold(0);
  ASSERT_TRUE(SetDebugLogMode(1));
  const std::string err = CaptureFd(STDERR_FILENO, [] { WriteLogLine("%s", std::string(300, 'z')); });
  // Goes back before TearDown deletes the folder, which would otherwise still be the current one.
  std::filesystem::current_path(cwd);
  EXPECT_EQ(ReadFile(dir_ / "vell.log"), "2012-05-10 13:14:15.678to file 1\n");
  // The limit of 255 bytes covers the stamp too. The stamp takes 23 bytes, so the text gets 255 -
  // 23 less the marker's length; the line feed is extra.
  const std::string cut = "2012-05-10 13:14:15.678" + std::string(255 - 23 - kLogCutMarker.size(), 'z') +
                          std::string(kLogCutMarker) + "\n";
  EXPECT_EQ(err, cut);
  // Both lines also reach the open daily file, once each and in WriteLogLine's own form:
  // milliseconds although Open asked for none, and nothing between stamp and text.
  EXPECT_EQ(Today(), "2012-05-10 13:14:15.678to file 1\n" + cut);
}

// The engine build's line lock, held by another live process or left by a dead one.
class EngineLogTest : public DailyLogTest {
 protected:
  std::optional<drelm::common::testing::ScopedEnv> root_env_;  // DRELM_ROOT, put back after
  void SetUp() override {
    DailyLogTest::SetUp();
    // dir_ exists only after the base SetUp, and the variable must point there before the engine
    // build writes its first line.
    root_env_.emplace("DRELM_ROOT", std::string(dir_.c_str()));
    SetLogBuild(LogBuild::kEngine);
    Open();
  }
  void TearDown() override {
    // The order matters: the mutex is removed while DRELM_ROOT still names the test folder, then
    // the variable is put back, and the folder is deleted last.
    platform::sync::RemoveNamedMutex(kLogMutexName);
    root_env_.reset();
    DailyLogTest::TearDown();
  }
};

TEST_F(EngineLogTest, LineLockHeldElsewhereTimesOutAndTheLineIsRefused) {
  // Two pipes keep the processes in step. The child writes a byte to held once it owns the lock;
  // the parent closes go to let it release. The child also closes its own copy of go's write end,
  // because its read would otherwise never see the end of the pipe.
  int held[2], go[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(20);
    platform::sync::NamedMutex m;
    if (!m.Open(kLogMutexName) || m.Wait(1000) != platform::sync::WaitResult::kAcquired) ::_exit(1);
    char c = 'h';
    (void)!::write(held[1], &c, 1);
    ::close(go[1]);
    (void)!::read(go[0], &c, 1);
    m.Release();
    ::_exit(0);
  }
  ::close(held[1]);
  ::close(go[0]);
  char c;
  // Blocks until the child owns the lock. As the parent has closed its own write end, a child that
  // fails early makes this read return 0 and the test fails instead of hanging.
  ASSERT_EQ(::read(held[0], &c, 1), 1);
  // The refused text is not written later either; the file gets only the unstamped timeout notice
  // in its place.
  EXPECT_EQ(LogPrintf(3, "blocked"), -1);
  ::close(go[1]);
  int status = 0;
  // Waiting for the child's end makes sure that the lock is free before the next line is logged.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(LogPrintf(3, "free again"), 11);
  EXPECT_EQ(Today(), "Timed out waiting for the previous log message to finish\n"
                     "2012-05-10 13:14:15: free again\n");
}

TEST_F(EngineLogTest, LineLockLeftByADeadWriterIsTakenOver) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // _exit runs no destructors, so the child ends while it still owns the mutex, just like a
    // writer that crashed.
    platform::sync::NamedMutex m;
    ::_exit(m.Open(kLogMutexName) && m.Wait(1000) == platform::sync::WaitResult::kAcquired ? 0 : 1);
  }
  int status = 0;
  // The owner must be dead before the parent logs, and exit status 0 proves that it did acquire
  // the lock.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The notice about the dead writer is not part of the result: 12 bytes of text and the line feed
  // make 13.
  EXPECT_EQ(LogPrintf(3, "still logged"), 13);
  // The lock is in order again after the takeover, so the notice appears once and not before this
  // line.
  EXPECT_EQ(LogPrintf(3, "and again"), 10);
  EXPECT_EQ(Today(), "The previous log message was cut short by a writer that ended\n"
                     "2012-05-10 13:14:15: still logged\n"
                     "2012-05-10 13:14:15: and again\n");
}

}  // namespace
}  // namespace drelm::common
