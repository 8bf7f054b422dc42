// daily_log_fixture.h - a fresh daily log for each test: its own temporary folder, the plain
// build, a fixed clock in UTC, and helpers to read files and capture standard streams.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "common/log/daily_log.h"

namespace drelm::common::testing {

// FakeClock - the time the log sees.
inline std::atomic<std::chrono::system_clock::time_point> g_fake_now{};

inline std::chrono::system_clock::time_point FakeNow() { return g_fake_now.load(); }

// At - a UTC time with milliseconds.
inline std::chrono::system_clock::time_point At(int year, int month, int day, int hour, int min,
                                                int sec, int millis = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  return std::chrono::system_clock::from_time_t(timegm(&tm)) + std::chrono::milliseconds(millis);
}

// ReadFile - the whole file ("" when it does not exist).
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// CaptureFd - what body writes to a standard descriptor (1 or 2).
inline std::string CaptureFd(int fd, const std::function<void()>& body) {
  char path[] = "/tmp/daily-log-capture.XXXXXX";
  const int tmp = ::mkstemp(path);
  const int saved = ::dup(fd);
  ::dup2(tmp, fd);
  body();
  ::dup2(saved, fd);
  ::close(saved);
  ::close(tmp);
  std::string out = ReadFile(path);
  ::unlink(path);
  return out;
}

class DailyLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    dir_ = std::filesystem::temp_directory_path() /
           ("daily-log-test." + std::to_string(::getpid()) + "." +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    g_fake_now = At(2012, 5, 10, 13, 14, 15, 678);
    SetLogClock(&FakeNow);
    SetLogBuild(LogBuild::kPlain);
    SetLogEcho(0);
    SetLogLineCallback(nullptr);
    SetLogLevel(3);
  }
  void TearDown() override {
    CloseLogFile();
    SetLogClock(nullptr);
    SetLogBuild(LogBuild::kPlain);
    SetLogLineCallback(nullptr);
    std::filesystem::remove_all(dir_);
  }

  // Open - today's "sv" file in the test folder.
  void Open(int level = 6, int millis = 0, int letters = 0, std::string_view name = {},
            int number = 0) {
    ASSERT_TRUE(OpenDailyLogFile(level, dir_.string(), "sv", name, millis, letters, number));
  }

  std::string Today() const { return ReadFile(dir_ / "sv120510.log"); }

  std::filesystem::path dir_;
};

}  // namespace drelm::common::testing
