// crash_platform_test.cpp - the handler-safe pieces checked against the C library: text
// formatting against snprintf, local dates against localtime_r, module lookup against the
// program's own path, and the helper start's exit, failure and time-out results.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/crash/crash_files.h"
#include "platform/crash/helper_spawn.h"
#include "platform/crash/module_map.h"
#include "platform/crash/safe_clock.h"
#include "platform/crash/signal_safe_text.h"

namespace drelm::platform::crash {
namespace {

TEST(SafeText, NumbersMatchSnprintf) {
  const struct {
    uint64_t value;
    int width;
  } cases[] = {{0, 0}, {0, 8}, {0xB, 8}, {0xDEADBEEF, 4}, {0x7FFD73D1BD70, 8}, {UINT64_MAX, 0}, {42, 2}, {7, 4}};
  for (const auto& c : cases) {
    char ours[64];
    char theirs[64];
    SafeText(ours, sizeof ours).AppendHex(c.value, c.width);
    std::snprintf(theirs, sizeof theirs, "%0*llX", c.width, static_cast<unsigned long long>(c.value));
    EXPECT_STREQ(ours, theirs);
    SafeText(ours, sizeof ours).AppendHex(c.value, c.width, false);
    std::snprintf(theirs, sizeof theirs, "%0*llx", c.width, static_cast<unsigned long long>(c.value));
    EXPECT_STREQ(ours, theirs);
    SafeText(ours, sizeof ours).AppendDecimal(c.value, c.width);
    std::snprintf(theirs, sizeof theirs, "%0*llu", c.width, static_cast<unsigned long long>(c.value));
    EXPECT_STREQ(ours, theirs);
  }
}

TEST(SafeText, StopsAtTheBufferAndSaysSo) {
  char buffer[8];
  SafeText t(buffer, sizeof buffer);
  t.Append("abcd").AppendHex(0x1234, 4);
  EXPECT_STREQ(buffer, "abcd123");
  EXPECT_TRUE(t.Truncated());
  EXPECT_FALSE(SafeCopy(buffer, sizeof buffer, "123456789"));
  EXPECT_TRUE(SafeCopy(buffer, sizeof buffer, "1234567"));
}

TEST(SafeLocalDate, MatchesLocaltimeInAFixedZone) {
  const char* old_tz = std::getenv("TZ");
  const std::string saved = old_tz != nullptr ? old_tz : "";
  for (const char* zone : {"UTC0", "<+0530>-5:30", "<-0930>9:30"}) {
    ::setenv("TZ", zone, 1);
    RefreshLocalTimeOffset();
    // 1969-12-31, the epoch, a leap day, the turn of 2100, now.
    for (std::time_t t : {std::time_t{-1}, std::time_t{0}, std::time_t{951782400}, std::time_t{4107542399},
                          std::time_t{4107542400}, std::time(nullptr)}) {
      std::tm expected{};
      localtime_r(&t, &expected);
      const SafeDate d = SafeLocalDate(t);
      EXPECT_EQ(d.year, expected.tm_year + 1900) << zone << " " << t;
      EXPECT_EQ(d.month, expected.tm_mon + 1) << zone << " " << t;
      EXPECT_EQ(d.day, expected.tm_mday) << zone << " " << t;
      EXPECT_EQ(d.weekday, expected.tm_wday) << zone << " " << t;
      EXPECT_EQ(d.hour, expected.tm_hour) << zone << " " << t;
      EXPECT_EQ(d.minute, expected.tm_min) << zone << " " << t;
      EXPECT_EQ(d.second, expected.tm_sec) << zone << " " << t;
    }
  }
  if (old_tz != nullptr) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  RefreshLocalTimeOffset();
}

TEST(FindModuleOfAddress, NamesTheMappedFile) {
  char module[4096];
  uintptr_t base = 0;
  const auto own = reinterpret_cast<uintptr_t>(&FindModuleOfAddress);
  ASSERT_TRUE(FindModuleOfAddress(own, module, sizeof module, &base));
  EXPECT_EQ(std::string(module), std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_LT(base, own);
  ASSERT_TRUE(FindModuleOfAddress(reinterpret_cast<uintptr_t>(&::write), module, sizeof module, nullptr));
  EXPECT_NE(std::string(module).find("libc"), std::string::npos) << module;
  int local = 0;
  ASSERT_TRUE(FindModuleOfAddress(reinterpret_cast<uintptr_t>(&local), module, sizeof module, nullptr));
  EXPECT_STREQ(module, "[stack]");
  EXPECT_FALSE(FindModuleOfAddress(0, module, sizeof module, nullptr));
}

TEST(CrashFiles, CreatedPrivateAndNamedInTurn) {
  char folder[] = "/tmp/drelm-crash-files-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const SafeDate date{2026, 3, 4, 3, 5, 6, 7};
  const uint16_t version[4] = {1, 0, 12, 3};
  const ::mode_t old_mask = ::umask(0);
  for (const char* expected : {"/e00_2603040506_10123.dmp", "/e01_2603040506_10123.dmp"}) {
    char name[4096];
    int fd = -1;
    int error = 0;
    ASSERT_EQ(CreateCrashFile(name, sizeof name, folder, 'e', date, version, ".dmp", &fd, &error), CrashFileResult::kCreated);
    ::close(fd);
    EXPECT_EQ(std::string(name), std::string(folder) + expected);
    struct stat st {};
    ASSERT_EQ(::stat(name, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  ::umask(old_mask);
  char name[4096];
  int fd = -1;
  int error = 0;
  EXPECT_EQ(CreateCrashFile(name, sizeof name, "/nonexistent-folder", 't', date, nullptr, ".txt", &fd, &error),
            CrashFileResult::kFailed);
  EXPECT_EQ(error, ENOENT);
  std::filesystem::remove_all(folder);
}

TEST(RunCrashHelper, ReportsExitFailureAndTimeOut) {
  char true_path[] = "/bin/true";
  char* true_argv[] = {true_path, nullptr};
  int status = RunCrashHelper(true_path, true_argv, STDERR_FILENO, 30);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  char missing[] = "/nonexistent/drelm-crash-helper";
  char* missing_argv[] = {missing, nullptr};
  status = RunCrashHelper(missing, missing_argv, STDERR_FILENO, 30);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 127);

  char sleep_path[] = "/bin/sleep";
  char seconds[] = "30";
  char* sleep_argv[] = {sleep_path, seconds, nullptr};
  EXPECT_EQ(RunCrashHelper(sleep_path, sleep_argv, STDERR_FILENO, 1), kHelperTimedOut);

  // The helper's standard error is the descriptor given (the crashing process's log).
  char log_path[] = "/tmp/drelm-crash-helper-log-XXXXXX";
  const int log_fd = ::mkstemp(log_path);
  ASSERT_GE(log_fd, 0);
  char ls_path[] = "/bin/ls";
  char nothing[] = "/nonexistent-entry";
  char* ls_argv[] = {ls_path, nothing, nullptr};
  status = RunCrashHelper(ls_path, ls_argv, log_fd, 30);
  ::close(log_fd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
  std::ifstream in(log_path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("nonexistent-entry"), std::string::npos);
  ::unlink(log_path);
}

}  // namespace
}  // namespace drelm::platform::crash
