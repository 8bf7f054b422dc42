// harnwick's command line and run as an administrator meets them: help and mistakes that start
// nothing, a second instance that finds the pipe taken, the stop signals and the log folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/registry/registry.h"
#include "harnwick_fixture.h"
#include "platform/eventlog/event_source.h"
#include "platform/eventlog/event_store.h"

namespace drelm::service::testing {
namespace {

namespace fs = std::filesystem;
using platform::registry::HKEY_LOCAL_MACHINE;

// Runs the real program as a child and judges it from outside: by exit status, printed text,
// socket, log folder, event store and two registry values. "Com up time" is non-zero while the
// service runs and 0 after a clean stop, and "Com run count" must not move when a run is refused.
// The tests share one root, so state that a test compares is recorded or cleared first.
constexpr char16_t kStatus[] = u"Software\\Hollinar\\Drelm Disclaimer\\Status";
constexpr char16_t kStatistics[] = u"Software\\Hollinar\\Drelm Disclaimer\\Statistics";

uint32_t ComUpTime() { return common::RegReadDword(HKEY_LOCAL_MACHINE, kStatus, u"Com up time", 0); }
uint32_t ComRunCount() { return common::RegReadDword(HKEY_LOCAL_MACHINE, kStatistics, u"Com run count", 0); }

TEST(HarnwickProgramTest, HelpAndRefusedCommandLinesStartNothing) {
  MakeHarnwickRoot();
  fs::remove_all(LogFolder());
  const uint32_t runs = ComRunCount();
  // Another test in this program may already have registered the source in the shared root, so its
  // absence is checked below only if it was absent here.
  const bool registered = !platform::eventlog::EventMessageFiles("HARNWICK").empty();
  struct Case {
    const char* args;
    int status;
    const char* says;
  } const cases[] = {
      {"--help", 0, "    -server [-pipe NAME] Runs the service in this console"},
      {"-h", 0, "    -install [<params>]  Installs the service"},
      {"/?", 0, "    <no args>            Runs the service normally"},
      {"--frobnicate", 2, "harnwick: unknown option '--frobnicate'\nusage: harnwick [-install"},
      {"status", 2, "harnwick: unknown option 'status'"},
      {"-proxy", 2, "usage: harnwick"},
  };
  for (const Case& c : cases) {
    int status = -1;
    const std::string out = RunShell(std::string(HARNWICK_PROGRAM) + " " + c.args, &status);
    EXPECT_EQ(status, c.status) << c.args << ": " << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << c.args << ": " << out;
  }
  EXPECT_FALSE(fs::exists(SocketPath()));
  EXPECT_FALSE(fs::exists(LogFolder())) << "no log folder made";
  EXPECT_EQ(ComRunCount(), runs) << "no run marks written";
  if (!registered) {
    EXPECT_TRUE(platform::eventlog::EventMessageFiles("HARNWICK").empty()) << "no event source registered";
  }
}

TEST(HarnwickProgramTest, ASecondInstanceFindsThePipeTakenAndLeavesTheMarksAlone) {
  MakeHarnwickRoot();
  HarnwickProcess first;
  ASSERT_TRUE(first.Start()) << first.Output();
  const uint32_t up = ComUpTime(), runs = ComRunCount();
  ASSERT_NE(up, 0u);
  // Starts at 0 so that a shell that could not be run fails the check for a non-zero status.
  int status = 0;
  // Runs the program directly, since HarnwickProcess::Start would unlink the first instance's
  // socket and disturb the conflict under test.
  const std::string out = RunShell(std::string(HARNWICK_PROGRAM) + " -server", &status);
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(out.find("Unable to create the named pipe."), std::string::npos) << out;
  EXPECT_EQ(ComUpTime(), up) << "the second instance must not say that the service stopped";
  EXPECT_EQ(ComRunCount(), runs);
  EXPECT_EQ(Request("V").status, 0);
}

TEST(HarnwickProgramTest, StopSignalsTakeTheStopPathAndWriteTheStopEvent) {
  MakeHarnwickRoot();
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    HarnwickProcess service;
    ASSERT_TRUE(service.Start({})) << service.Output();
    ASSERT_NE(ComUpTime(), 0u);
    kill(service.Pid(), signal);
    // WaitExit and not Stop, which would send its own SIGTERM and hide a SIGINT that had no
    // effect.
    const int status = service.WaitExit();
    // A process killed by the default action of SIGTERM gives raw status 15, for which WIFEXITED
    // is false, as it is for the -1 of a time-out.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ComUpTime(), 0u);
    std::vector<platform::eventlog::EventRecord> events;
    ASSERT_EQ(platform::eventlog::ReadEvents({{"HARNWICK"}, 0}, &events), 0u);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].event_id, 2u) << "the newest event is the stop";
  }
}

TEST(HarnwickProgramTest, TheLogFolderKeepsTheModeTheInstallerGaveIt) {
  MakeHarnwickRoot();
  struct Case {
    const char* name;
    bool made_before;
  } const cases[] = {{"made by the installer", true}, {"missing", false}};
  for (const Case& c : cases) {
    fs::remove_all(LogFolder());
    if (c.made_before) {
      fs::create_directories(LogFolder());
      // A separate chmod, because create_directories leaves the mode to the umask.
      ASSERT_EQ(chmod(LogFolder().c_str(), 02770), 0);
    }
    // Destroyed, and so stopped, at the end of each turn, before the next one removes the folder.
    HarnwickProcess service;
    ASSERT_TRUE(service.Start()) << service.Output();
    struct stat info {};
    ASSERT_EQ(stat(LogFolder().c_str(), &info), 0) << c.name;
    // The mask drops the file type: a directory's 042770 becomes 02770, the set-group-ID bit plus
    // full rights for owner and group.
    EXPECT_EQ(info.st_mode & 07777, 02770u) << c.name;
  }
}

}  // namespace
}  // namespace drelm::service::testing
