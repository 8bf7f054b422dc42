// crash_handler_test.cpp - the handler bookkeeping in this process: shared signal ownership,
// stop requests, and a minute whose crash-file names are all taken.
#include "common/crash/crash_handler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>

#include "common/log/daily_log.h"
#include "platform/crash/crash_files.h"
#include "platform/crash/signal_table.h"
#include "common/testing/test_process.h"

namespace drelm::common {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;

// Checks the handler bookkeeping without crashing: crash-file names running out, signal and
// terminate handlers shared by two threads, and stop requests read back from the process. The
// tests run in the test process itself, so each removes the handlers it installs. Log output is
// caught by pointing the daily log at a file in a temporary folder, and the log is closed before
// that file is read.
TEST(CrashFiles, AMinuteWithAllNamesTakenGetsNoNewFile) {
  const std::string dir = testing::MakeTempDir();
  // Every name of this minute and the next is taken, so the minute may turn meanwhile.
  const std::time_t now = std::time(nullptr);
  // SafeLocalDate works from the stored offset, so it is refreshed before the names are built.
  platform::crash::RefreshLocalTimeOffset();
  for (std::time_t t : {now, now + 60}) {
    const platform::crash::SafeDate date = platform::crash::SafeLocalDate(t);
    for (int i = 0; i < platform::crash::kCrashFilesPerMinute; ++i) {
      char name[PATH_MAX];
      ASSERT_TRUE(platform::crash::CrashFileName(name, sizeof name, dir.c_str(), 't', i, date, nullptr, ".txt"));
      testing::WriteFileBytes(name, "");
    }
  }
  const std::string log_path = dir + "/capture.log";
  SetLogOutput(3, ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600), "", 0, 0, 0);
  char name[PATH_MAX];
  EXPECT_FALSE(SaveThreadDumpFile(dir.c_str(), name, sizeof name, nullptr));
  CloseLogFile();
  EXPECT_NE(ReadFileBytes(log_path).find(": Failed to generate a unique file name for thread dump\n"), std::string::npos);
  // Two minutes of 100 names each plus capture.log make 201, so this also fails when a stray file
  // is left behind or kCrashFilesPerMinute changes.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 201);
  fs::remove_all(dir);
}

TEST(CrashHandlers, ThreadInstallationsShareTheHandlersUntilTheLastIsRemoved) {
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGSEGV, nullptr, &before), 0);
  const std::terminate_handler terminate_before = std::get_terminate();
  ThreadHandlerRecord mine;
  ASSERT_TRUE(InstallThreadExceptionHandlers(kHandleSigsegv | kHandleTerminate, &mine));
  ThreadHandlerRecord other;
  std::atomic<int> step{0};
  // The handler mask is per thread, so the second installation needs a real thread, and step keeps
  // that thread alive until its own removal.
  std::thread worker([&] {
    InstallThreadExceptionHandlers(kHandleSigsegv | kHandleTerminate, &other);
    step = 1;
    while (step != 2) std::this_thread::yield();
    RemoveThreadExceptionHandlers(&other);
  });
  while (step != 1) std::this_thread::yield();
  EXPECT_EQ(platform::crash::SignalHolders(SIGSEGV), 2);

  // Removal belongs to the installing thread; elsewhere it is refused with a log line.
  const std::string dir = testing::MakeTempDir();
  const std::string log_path = dir + "/capture.log";
  SetLogOutput(3, ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600), "", 0, 0, 0);
  // The copy carries the worker's thread id, which differs from the caller's here; the worker
  // still needs its own record intact for the real removal.
  ThreadHandlerRecord copy = other;
  RemoveThreadExceptionHandlers(&copy);
  CloseLogFile();
  EXPECT_NE(ReadFileBytes(log_path).find("Trying to remove exception handlers for a different thread"), std::string::npos);
  EXPECT_EQ(platform::crash::SignalHolders(SIGSEGV), 2);
  fs::remove_all(dir);

  // One thread's removal leaves the other's handler in place; the last restores the old one.
  RemoveThreadExceptionHandlers(&mine);
  EXPECT_EQ(platform::crash::SignalHolders(SIGSEGV), 1);
  // The worker still holds the terminate handler, so the old one must not be back yet.
  EXPECT_NE(std::get_terminate(), terminate_before);
  step = 2;
  worker.join();
  EXPECT_EQ(platform::crash::SignalHolders(SIGSEGV), 0);
  EXPECT_EQ(std::get_terminate(), terminate_before);
  struct sigaction after {};
  ASSERT_EQ(sigaction(SIGSEGV, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(CrashHandlers, TermAndIntAreStopRequestsNotCrashes) {
  ProcessHandlerRecord record;
  ASSERT_TRUE(InstallProcessExceptionHandlers(kHandleSigterm | kHandleSigint, &record));
  // Nothing clears a recorded stop signal, so this holds only while no earlier test in the process
  // has raised one.
  EXPECT_EQ(StopRequested(), 0);
  ASSERT_EQ(::raise(SIGTERM), 0);
  ASSERT_EQ(::raise(SIGINT), 0);
  EXPECT_EQ(StopRequested(), SIGTERM);  // the first request is the one kept
  char byte = 0;
  // The handler writes one byte per signal, so two are waiting in the pipe; one is enough to show
  // the descriptor is readable.
  EXPECT_EQ(::read(StopRequestDescriptor(), &byte, 1), 1);
  RestoreProcessExceptionHandlers(&record);
  struct sigaction term {};
  ASSERT_EQ(sigaction(SIGTERM, nullptr, &term), 0);
  EXPECT_EQ(term.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace drelm::common
