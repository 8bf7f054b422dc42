// The library's log as the service and the console use it: a fixed file filters at level 2
// whatever level is asked for, two opens of one day append to one dated file, and the engine
// library loaded in the same process keeps a log of its own.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/registry/registry.h"
#include "platform/eventlog/event_store.h"
#include "platform/registry/registry.h"
#include "tessel.h"

namespace {

namespace fs = std::filesystem;

using OpenLogFn = decltype(&OpenLog);
using LogMsgFn = int32_t (*)(int32_t, const char*, ...);
using CloseLogFn = decltype(&CloseLog);

// Checks the library's log by loading the built library with dlopen, writing through its exports
// and reading back the files on disk. Each test gets its own temporary folder as DRELM_ROOT, so
// file counts and contents come from that test alone. The log must be closed before the library is
// unloaded, and the fixture's TearDown keeps that order even when a test stops early.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// DatedName - the daily file name of prefix for today.
std::string DatedName(const std::string& prefix) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char name[64];
  // Two digits each for year, month and day in local time, so prefix "sv" gives svYYMMDD.log.
  std::strftime(name, sizeof name, "%y%m%d.log", &local);
  return prefix + name;
}

// Loads the library afresh for each test and resolves the three log exports by name. The pointers
// start as null because a failed ASSERT leaves SetUp early and TearDown still runs, so it tests
// them before use.
class TesselLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/drelm-tessel-log-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    root_ = dir;
    ::setenv("DRELM_ROOT", root_.c_str(), 1);
    drelm::platform::registry::RegUseStoreFile(drelm::platform::registry::RegStore::kMachine, {});
    drelm::platform::eventlog::EventStoreUseFile({});
    // RTLD_LOCAL keeps this library's symbols out of the global scope. The engine library exports
    // a LogMsg too, and neither must bind to the other's.
    tessel_ = ::dlopen(TESSEL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(tessel_, nullptr) << ::dlerror();
    openLog_ = reinterpret_cast<OpenLogFn>(::dlsym(tessel_, "OpenLog"));
    logMsg_ = reinterpret_cast<LogMsgFn>(::dlsym(tessel_, "LogMsg"));
    closeLog_ = reinterpret_cast<CloseLogFn>(::dlsym(tessel_, "CloseLog"));
    ASSERT_TRUE(openLog_ && logMsg_ && closeLog_);
  }
  void TearDown() override {
    // Comes before dlclose, after which the function's code may no longer be mapped. A test that
    // has already closed the log gets a second close here.
    if (closeLog_ != nullptr) closeLog_();
    if (tessel_ != nullptr) ::dlclose(tessel_);
    ::unsetenv("DRELM_ROOT");
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path root_;
  void* tessel_ = nullptr;
  OpenLogFn openLog_ = nullptr;
  LogMsgFn logMsg_ = nullptr;
  CloseLogFn closeLog_ = nullptr;
};

TEST_F(TesselLogTest, FixedFileFiltersAtLevelTwoWhateverLevelIsAsked) {
  // Asks for level 5 but names a fixed file, so level 2 applies: the line at level 2 is kept and
  // those at 3 and 5 are dropped. The leading backslash of the name must not end up in the file
  // name.
  EXPECT_GT(openLog_(5, root_.c_str(), "", "Console", "4.1.0", "\\davovev.log"), 0);
  logMsg_(2, "warning %d", 2);
  logMsg_(3, "status %d", 3);
  logMsg_(5, "detail %d", 5);
  EXPECT_EQ(closeLog_(), 0);

  const std::string text = ReadAll(root_ / "davovev.log");
  // The header is written at level 0, so it passes the filter; its leading newline sets each run
  // apart from the one before.
  EXPECT_NE(text.find("\n# Console 4.1.0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[W]"), std::string::npos) << text;
  EXPECT_NE(text.find("warning 2"), std::string::npos) << text;
  EXPECT_EQ(text.find("status 3"), std::string::npos) << text;
  EXPECT_EQ(text.find("detail 5"), std::string::npos) << text;
}

TEST_F(TesselLogTest, TwoOpensOfOneDayAppendToOneDatedFile) {
  // A null fixed name selects the dated file, where the caller's level 3 does apply and lets the
  // status lines through.
  openLog_(3, root_.c_str(), "sv", "Service", "1", nullptr);
  logMsg_(3, "first run");
  closeLog_();
  openLog_(3, root_.c_str(), "sv", "Service", "2", nullptr);
  logMsg_(3, "second run");
  closeLog_();

  const std::string text = ReadAll(root_ / DatedName("sv"));
  const size_t first = text.find("first run");
  ASSERT_NE(first, std::string::npos) << text;
  // Searching from the first run's position proves the order as well: the second header and line
  // must follow the first run, so the second open did not truncate the file.
  EXPECT_NE(text.find("# Service 2", first), std::string::npos) << text;
  EXPECT_NE(text.find("second run", first), std::string::npos) << text;
  // One entry in the folder means that both opens used the same file and made no other.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

TEST_F(TesselLogTest, EngineLibraryInTheSameProcessKeepsItsOwnLog) {
  const fs::path ours = root_ / "service";
  fs::create_directories(ours);
  // A running engine opens its own log in its logs folder.
  ASSERT_EQ(drelm::common::RegWriteDword(drelm::platform::registry::HKEY_LOCAL_MACHINE,
                                         u"Software\\Hollinar\\Drelm Disclaimer", u"Status", 2),
            1);
  void* corvane = ::dlopen(CORVANE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(corvane, nullptr) << ::dlerror();
  auto start = reinterpret_cast<void (*)(const char*, const char*)>(
      ::dlsym(corvane, "StartDisclaimerEngine"));
  auto stop = reinterpret_cast<int32_t (*)()>(::dlsym(corvane, "StopDisclaimerEngine"));
  auto engineLog = reinterpret_cast<LogMsgFn>(::dlsym(corvane, "LogMsg"));
  ASSERT_TRUE(start && stop && engineLog);
  // Two different addresses show that each library resolved its own LogMsg; with a single shared
  // function the checks below would say nothing about separate logs.
  ASSERT_NE(reinterpret_cast<void*>(engineLog), reinterpret_cast<void*>(logMsg_));

  openLog_(3, ours.c_str(), "sv", "Service", "1", nullptr);
  // The engine starts while the service log is already open, so an open in one library that
  // replaced the other's output would show up in the lines that follow.
  start(nullptr, nullptr);
  logMsg_(1, "service line %d", 1);
  engineLog(1, "engine line %d", 2);
  stop();
  // Written after the engine's stop, to show that closing the engine's log leaves the service's
  // file open.
  logMsg_(1, "service after the engine stopped");
  closeLog_();
  ::dlclose(corvane);

  const std::string service = ReadAll(ours / DatedName("sv"));
  std::string engine;
  // Searches the whole tree, so the test does not depend on which folder below the root the engine
  // picks for its log.
  for (const auto& entry : fs::recursive_directory_iterator(root_))
    if (entry.path().filename() == DatedName("ds")) engine = ReadAll(entry.path());
  EXPECT_NE(service.find("service line 1"), std::string::npos) << service;
  EXPECT_NE(service.find("service after the engine stopped"), std::string::npos) << service;
  // Each file is checked for the other's line too, since a line written to both logs would pass
  // the positive checks.
  EXPECT_EQ(service.find("engine line"), std::string::npos) << service;
  EXPECT_NE(engine.find("engine line 2"), std::string::npos) << engine;
  EXPECT_EQ(engine.find("service line"), std::string::npos) << engine;
}

}  // namespace
