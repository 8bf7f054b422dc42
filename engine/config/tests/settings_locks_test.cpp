// The named settings and mail mutexes: kinds, "Allow mutex", recovery from a dead owner.
#include "engine/config/settings_locks.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/config/tests/config_fixture.h"
#include "platform/sync/named_mutex.h"

namespace drelm::engine::config {
namespace {

using SettingsLocksTest = testing::ConfigStoreTest;

TEST_F(SettingsLocksTest, OnlyTheTwoSettingsKindsLock) {
  EXPECT_TRUE(LockSettingsMutex(0, sink_));
  EXPECT_TRUE(LockSettingsMutex(1, sink_));
  EXPECT_FALSE(LockSettingsMutex(2, sink_));
  EXPECT_FALSE(LockSettingsMutex(-1, sink_));
  UnlockSettingsMutex(1, sink_);
  UnlockSettingsMutex(0, sink_);
  EXPECT_TRUE(sink_.events.empty());
  UnlockSettingsMutex(0, sink_);  // not owned any more
  EXPECT_TRUE(sink_.Has("Could not release the settings mutex."));
}

TEST_F(SettingsLocksTest, MailMutexOnlyWithAllowMutexTwo) {
  EngineSettings settings;
  settings.allowMutex = 1;
  EXPECT_EQ(LockMail(settings, sink_), 0u);
  UnlockMail(settings, sink_);
  settings.allowMutex = 2;
  ASSERT_EQ(LockMail(settings, sink_), 0u);
  // Another process waits for it while this one holds it.
  const pid_t child = fork();
  if (child == 0) {
    platform::sync::NamedMutex mail;
    _exit(mail.Open("MutexToProtectMail") && mail.Wait(200) == platform::sync::WaitResult::kTimeout
              ? 0
              : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  UnlockMail(settings, sink_);
  UnlockMail(settings, sink_);  // nothing held: nothing released, nothing reported
  EXPECT_TRUE(sink_.events.empty()) << sink_.events.front();
}

TEST_F(SettingsLocksTest, AMutexLeftByADeadOwnerIsRecovered) {
  const pid_t child = fork();
  if (child == 0) {
    platform::sync::NamedMutex settings;
    if (!settings.Open("MutexToProtectSettings") ||
        settings.Wait(1000) != platform::sync::WaitResult::kAcquired)
      _exit(1);
    _exit(0);  // ends holding it
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(LockSettingsMutex(0, sink_));
  EXPECT_TRUE(sink_.Has("2 Recovered the settings mutex"));
  UnlockSettingsMutex(0, sink_);
  EXPECT_TRUE(sink_.events.empty());
}

}  // namespace
}  // namespace drelm::engine::config
