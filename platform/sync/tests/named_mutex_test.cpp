// Tests of the named mutexes across real processes: abandonment, time-outs, recursion and the
// per-root naming.
#include "platform/sync/named_mutex.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace drelm::platform::sync {
namespace {

// Each test gets its own root, so its objects never meet another run's.
class NamedMutexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = "/tmp/named-mutex-test." + std::to_string(::getpid()) + "." +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ::setenv("DRELM_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    RemoveNamedMutex(kName);
    ::unsetenv("DRELM_ROOT");
  }

  // Fork - runs body in a child process whose exit code is body's result; alarm bounds it.
  static pid_t Fork(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(20);
      ::_exit(body());
    }
    return pid;
  }

  // ExitCode - waits for a child and returns its exit code (-1 when it did not exit normally).
  static int ExitCode(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  // ChildWaitResult - in a fresh process, the result of a zero-time wait for the mutex.
  static WaitResult ChildWaitResult() {
    const pid_t pid = Fork([] {
      NamedMutex m;
      if (!m.Open(kName)) return 100;
      return static_cast<int>(m.Wait(0));
    });
    return static_cast<WaitResult>(ExitCode(pid));
  }

  static constexpr const char* kName = "MutexUnderTest";
  std::string root_;
};

TEST_F(NamedMutexTest, OwnerThatDiesLeavesItAbandonedAndTheNextWaiterOwnsIt) {
  const pid_t pid = Fork([] {
    NamedMutex m;
    if (!m.Open(kName) || m.Wait(1000) != WaitResult::kAcquired) return 1;
    return 0;  // exits holding the mutex
  });
  ASSERT_EQ(ExitCode(pid), 0);

  NamedMutex m;
  ASSERT_TRUE(m.Open(kName));
  EXPECT_EQ(m.Wait(1000), WaitResult::kAbandoned);
  // The mutex is consistent again: it works normally from here on.
  EXPECT_TRUE(m.Release());
  EXPECT_EQ(m.Wait(1000), WaitResult::kAcquired);
  EXPECT_TRUE(m.Release());
  EXPECT_EQ(ChildWaitResult(), WaitResult::kAcquired);
}

TEST_F(NamedMutexTest, TimedWaitTimesOutWhileAnotherProcessHoldsIt) {
  int held[2];
  int go[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t pid = Fork([&] {
    ::close(held[0]);
    ::close(go[1]);
    NamedMutex m;
    if (!m.Open(kName) || m.Wait(1000) != WaitResult::kAcquired) return 1;
    char c = 'h';
    if (::write(held[1], &c, 1) != 1) return 2;
    (void)::read(go[0], &c, 1);  // returns when the parent closes its end
    return m.Release() ? 0 : 3;
  });
  ::close(held[1]);
  ::close(go[0]);
  char c = 0;
  ASSERT_EQ(::read(held[0], &c, 1), 1);

  NamedMutex m;
  ASSERT_TRUE(m.Open(kName));
  EXPECT_EQ(m.Wait(0), WaitResult::kTimeout);
  EXPECT_EQ(m.Wait(150), WaitResult::kTimeout);
  {
    NamedMutexLock lock(m, 100);
    EXPECT_FALSE(lock.OwnsLock());
  }

  ::close(go[1]);
  ::close(held[0]);
  EXPECT_EQ(m.Wait(10000), WaitResult::kAcquired);
  EXPECT_TRUE(m.Release());
  EXPECT_EQ(ExitCode(pid), 0);
}

TEST_F(NamedMutexTest, RecursiveOwnershipNeedsOneReleasePerWait) {
  NamedMutex m;
  ASSERT_TRUE(m.Open(kName));
  ASSERT_EQ(m.Wait(0), WaitResult::kAcquired);
  {
    NamedMutexLock inner(m, 0);
    EXPECT_EQ(inner.Result(), WaitResult::kAcquired);
  }
  EXPECT_EQ(ChildWaitResult(), WaitResult::kTimeout);  // still held once
  ASSERT_TRUE(m.Release());
  EXPECT_EQ(ChildWaitResult(), WaitResult::kAcquired);
  EXPECT_FALSE(m.Release());  // not owned any more
}

TEST_F(NamedMutexTest, RootsAndNamesGiveDistinctObjects) {
  NamedMutex m;
  ASSERT_TRUE(m.Open(kName));
  ASSERT_EQ(m.Wait(0), WaitResult::kAcquired);

  const std::string here = NamedMutexObjectName(kName);
  ::setenv("DRELM_ROOT", (root_ + ".other").c_str(), 1);
  EXPECT_NE(NamedMutexObjectName(kName), here);
  EXPECT_EQ(ChildWaitResult(), WaitResult::kAcquired);  // another root: another mutex
  RemoveNamedMutex(kName);
  ::setenv("DRELM_ROOT", root_.c_str(), 1);

  // Separators and other bytes are encoded, so different names never share an object.
  EXPECT_NE(NamedMutexObjectName("Global\\a/b"), NamedMutexObjectName("Global_a_b"));
  EXPECT_EQ(NamedMutexObjectName("a/b").find('/', 1), std::string::npos);
  EXPECT_LT(NamedMutexObjectName(std::string(1000, 'x')).size(), 255u);
  EXPECT_TRUE(m.Release());
}

TEST_F(NamedMutexTest, UnopenedHandleFails) {
  NamedMutex m;
  EXPECT_EQ(m.Wait(0), WaitResult::kFailed);
  EXPECT_FALSE(m.Release());
}

}  // namespace
}  // namespace drelm::platform::sync
