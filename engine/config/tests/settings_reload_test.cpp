// The per-message reload check: the update flag, the generation other processes raise, the
// once-a-second store check, forced updates off, group refreshes, and readers under a writer
// process.
#include "engine/config/settings_reload.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "common/registry/registry.h"
#include "engine/config/config_values.h"
#include "engine/config/settings_locks.h"
#include "engine/config/settings_state.h"
#include "engine/config/tests/config_fixture.h"
#include "platform/registry/registry.h"
#include "platform/text/utf.h"

extern char** environ;

namespace drelm::engine::config {
namespace {

namespace reg = platform::registry;

class SettingsReloadTest : public testing::ConfigStoreTest {
 protected:
  void SetUp() override {
    ConfigStoreTest::SetUp();
    Running();
    AddDisclaimers(0, 1, u"first");
    ClearSettings();
    ASSERT_TRUE(LoadSettings(false, sink_));
  }
  static uint32_t Stored(const char16_t* subkey, const char16_t* name) {
    const std::u16string path = std::u16string(kLiveKey) + u"\\" + subkey;
    return common::RegReadDwordOrZero(reg::HKEY_LOCAL_MACHINE, path.c_str(), name);
  }
  static std::u16string FirstBottom() {
    return CurrentSettings()->disclaimers.plainText.at(0).bottom.value_or(u"");
  }
  // EveryCheckAsks - hooks whose clock moves a second on at each reading, so that every check
  // asks the store: what a check does, apart from how often.
  static ReloadHooks EveryCheckAsks() {
    ReloadHooks hooks;
    auto ticks = std::make_shared<std::atomic<int64_t>>(0);
    const auto base = std::chrono::steady_clock::now() + std::chrono::hours(1);
    hooks.now = [ticks, base] { return base + kStoreCheckInterval * ticks->fetch_add(1); };
    return hooks;
  }
  ReloadHooks hooks_ = EveryCheckAsks();
};

TEST_F(SettingsReloadTest, UpdateFlagReloadsOnceAndRaisesTheGeneration) {
  const SettingsPtr held = CurrentSettings();  // a message in progress
  const uint32_t generation = Stored(u"Status", kGenerationValue);
  AddDisclaimers(0, 1, u"second");
  SetNumber(u"Settings", kUpdateValue, kUpdatePending);

  EXPECT_EQ(ReloadSettingsIfUpdated(sink_, hooks_), ReloadOutcome::kSettingsReloaded);
  EXPECT_EQ(FirstBottom(), u"second 0");
  EXPECT_EQ(Stored(u"Settings", kUpdateValue), kUpdateDone);
  EXPECT_EQ(Stored(u"Status", kGenerationValue), generation + 1);
  EXPECT_EQ(CurrentSettings()->generation, generation + 1);
  EXPECT_EQ(ReloadSettingsIfUpdated(sink_, hooks_), ReloadOutcome::kNothing);
  // The message still reads the record it started with.
  EXPECT_EQ(held->disclaimers.plainText.at(0).bottom, u"first 0");
  EXPECT_TRUE(sink_.Has("3 Reloading disclaimer configuration data"));
}

TEST_F(SettingsReloadTest, AProcessThatDidNotSeeTheFlagReloadsOnTheGeneration) {
  AddDisclaimers(0, 1, u"second");
  // Another engine process found "Update" 2 first: it wrote 1 and raised the generation.
  SetNumber(u"Settings", kUpdateValue, kUpdateDone);
  SetNumber(u"Status", kGenerationValue, Stored(u"Status", kGenerationValue) + 1);
  EXPECT_EQ(ReloadSettingsIfUpdated(sink_, hooks_), ReloadOutcome::kSettingsReloaded);
  EXPECT_EQ(FirstBottom(), u"second 0");
}

// The store is asked at most once a second, and the check that finds a change reloads at once:
// a change reaches the first message that starts a second after the last check before it, so
// at most a second after it was stored.
TEST_F(SettingsReloadTest, AChangeReachesTheFirstMessageASecondAfterItWasStored) {
  const auto base = std::chrono::steady_clock::now() + std::chrono::hours(2);
  auto at = base;
  ReloadHooks hooks;
  hooks.now = [&at] { return at; };
  EXPECT_EQ(ReloadSettingsIfUpdated(sink_, hooks), ReloadOutcome::kNothing);  // asks: no change
  AddDisclaimers(0, 1, u"second");
  SetNumber(u"Settings", kUpdateValue, kUpdatePending);
  for (const int ms : {100, 999}) {
    at = base + std::chrono::milliseconds(ms);
    EXPECT_EQ(ReloadSettingsIfUpdated(sink_, hooks), ReloadOutcome::kNothing) << ms;
    EXPECT_EQ(FirstBottom(), u"first 0") << ms;
  }
  at = base + std::chrono::milliseconds(1000);
  EXPECT_EQ(ReloadSettingsIfUpdated(sink_, hooks), ReloadOutcome::kSettingsReloaded);
  EXPECT_EQ(FirstBottom(), u"second 0");
  // After a quiet spell the first message after a change asks and reloads.
  AddDisclaimers(0, 1, u"third");
  SetNumber(u"Settings", kUpdateValue, kUpdatePending);
  at = base + std::chrono::seconds(60);
  EXPECT_EQ(ReloadSettingsIfUpdated(sink_, hooks), ReloadOutcome::kSettingsReloaded);
  EXPECT_EQ(FirstBottom(), u"third 0");
}

// An engine that adds nothing asks at every message: when its service or the engine itself
// starts, the very next message sees it, not one a second later.
TEST_F(SettingsReloadTest, AnEngineThatAddsNothingSeesItsStartAtTheNextMessage) {
  const auto base = std::chrono::steady_clock::now() + std::chrono::hours(3);
  auto at = base;
  ReloadHooks hooks;
  hooks.now = [&at] { return at; };
  const struct {
    const char* name;
    const char16_t* subkey;
    const char16_t* value;
    uint32_t stopped;
    uint32_t started;
  } starts[] = {{"service", u"Status", u"Com up time", 0, 1'700'000'000},
                {"engine", u"", u"Status", 0, 2}};
  for (const auto& start : starts) {
    SCOPED_TRACE(start.name);
    SetNumber(start.subkey, start.value, start.stopped);
    SetNumber(u"Settings", kUpdateValue, kUpdatePending);
    at += std::chrono::seconds(5);
    ASSERT_EQ(ReloadSettingsIfUpdated(sink_, hooks), ReloadOutcome::kSettingsReloaded);
    ASSERT_FALSE(CurrentSettings()->enabled);
    SetNumber(start.subkey, start.value, start.started);
    SetNumber(u"Settings", kUpdateValue, kUpdatePending);
    at += std::chrono::milliseconds(10);
    EXPECT_EQ(ReloadSettingsIfUpdated(sink_, hooks), ReloadOutcome::kSettingsReloaded);
    EXPECT_TRUE(CurrentSettings()->enabled);
    EXPECT_EQ(FirstBottom(), u"first 0");
  }
}

TEST_F(SettingsReloadTest, ForcedUpdatesOffNeverReload) {
  SetNumber(u"Settings", u"Allow forced updates", 1);
  ASSERT_TRUE(LoadSettings(false, sink_));
  AddDisclaimers(0, 1, u"second");
  SetNumber(u"Settings", kUpdateValue, kUpdatePending);
  EXPECT_EQ(ReloadSettingsIfUpdated(sink_, hooks_), ReloadOutcome::kNothing);
  EXPECT_EQ(FirstBottom(), u"first 0");
}

TEST_F(SettingsReloadTest, GroupsAreRefreshedAfterTheUpdateRate) {
  SetNumber(u"Settings", u"AD update rate", 0);
  ASSERT_TRUE(LoadSettings(false, sink_));
  int refreshes = 0;
  ReloadHooks hooks;
  hooks.loadGroups = [&] { return ++refreshes > 0; };
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a new second
  EXPECT_EQ(ReloadSettingsIfUpdated(sink_, hooks), ReloadOutcome::kGroupsReloaded);
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(ReloadSettingsIfUpdated(sink_, hooks), ReloadOutcome::kNothing);  // same second
}

TEST_F(SettingsReloadTest, AGroupRefreshHoldsNoLockAndRunsOnceAtATime) {
  SetNumber(u"Settings", u"AD update rate", 0);
  ASSERT_TRUE(LoadSettings(false, sink_));
  // Another thread holds the settings mutex throughout: a refresh must not wait for it.
  std::promise<void> held, letGo;
  std::thread holder([&] {
    SettingsMutexLock lock(SettingsMutex::kSettings, insert::NoOpSink());
    held.set_value();
    letGo.get_future().wait();
  });
  held.get_future().wait();

  std::promise<void> entered, finish;
  std::shared_future<void> finished = finish.get_future().share();
  std::atomic<int> refreshes{0};
  ReloadHooks hooks;
  hooks.loadGroups = [&] {
    if (++refreshes == 1) {
      entered.set_value();
      finished.wait();  // a slow directory
    }
    return true;
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a new second
  std::atomic<ReloadOutcome> first{ReloadOutcome::kNothing};
  std::thread refresher([&] { first = ReloadSettingsIfUpdated(insert::NoOpSink(), hooks); });
  entered.get_future().wait();
  // While it reads, the refresh is due again; other messages go on with the lists they have.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(ReloadSettingsIfUpdated(insert::NoOpSink(), hooks), ReloadOutcome::kNothing);
  finish.set_value();
  refresher.join();
  EXPECT_EQ(first.load(), ReloadOutcome::kGroupsReloaded);
  EXPECT_EQ(refreshes.load(), 1);
  letGo.set_value();
  holder.join();
}

// RegFile - one whole configuration of version k: (k % 7) + 30 disclaimers, each naming k, and
// "Maximum message size" k, written as the service restores a configuration.
std::string RegFile(int k) {
  const std::string live = "HKEY_LOCAL_MACHINE\\Software\\Hollinar\\Drelm Disclaimer";
  std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
  text += "[-" + live + "\\Disclaimers]\r\n\r\n";
  const int count = k % 7 + 30;
  char number[16];
  std::snprintf(number, sizeof number, "%08x", count);
  text += "[" + live + "\\Disclaimers\\PlainText]\r\n\"Count\"=dword:" + number + "\r\n\r\n";
  for (int i = 0; i < count; ++i) {
    text += "[" + live + "\\Disclaimers\\PlainText\\" + std::to_string(i) + "]\r\n";
    text += "\"Name\"=\"n" + std::to_string(i) + "\"\r\n";
    text += "\"Bottom disclaimer\"=\"v" + std::to_string(k) + "\"\r\n\r\n";
  }
  std::snprintf(number, sizeof number, "%08x", k);
  text += "[" + live + "\\Settings]\r\n\"Maximum message size\"=dword:" + number + "\r\n";
  text += "\"Update\"=dword:00000002\r\n";
  return text;
}

// Consistent - every part of the record comes from one version.
bool Consistent(const EngineSettings& s, std::string* why) {
  const uint32_t k = s.maximumMessageSizeKb;
  const auto& records = s.disclaimers.plainText;
  if (k == 0) return true;  // the fixture's own first configuration
  if (records.size() != k % 7 + 30) {
    *why = "version " + std::to_string(k) + " with " + std::to_string(records.size()) + " records";
    return false;
  }
  const std::u16string expected = u"v" + platform::text::W(std::to_string(k));
  for (const auto& record : records) {
    if (record.bottom != expected || s.richText.size() != records.size()) {
      *why = "version " + std::to_string(k) + " mixed with another";
      return false;
    }
  }
  return true;
}

TEST_F(SettingsReloadTest, ReadersNeverSeeAHalfLoadedConfigurationWhileAnotherProcessWrites) {
  const std::filesystem::path files = root_ / "configs";
  std::filesystem::create_directories(files);
  for (int k = 1; k <= 100; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "%03d.reg", k);
    std::ofstream(files / name, std::ios::binary) << RegFile(k);
  }
  const std::string regtool = std::string(DRELM_BINARY_DIR) + "/tools/regtool/regtool";
  const std::string script = "for f in \"$1\"/*.reg; do \"$0\" import \"$f\" || exit 1; done";
  std::vector<std::string> args{"/bin/sh", "-c", script, regtool, files.string()};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t writer = 0;
  ASSERT_EQ(posix_spawn(&writer, "/bin/sh", nullptr, nullptr, argv.data(), environ), 0);

  std::atomic<bool> writing{true};
  std::atomic<int> bad{0};
  std::atomic<uint32_t> highest{0};
  std::string firstProblem;
  std::mutex problemMutex;
  std::vector<std::thread> readers;
  const ReloadHooks everyCheckAsks = EveryCheckAsks();
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&] {
      do {
        (void)ReloadSettingsIfUpdated(insert::NoOpSink(), everyCheckAsks);
        const SettingsPtr s = CurrentSettings();
        std::string why;
        if (!Consistent(*s, &why)) {
          if (bad++ == 0) {
            std::lock_guard lock(problemMutex);
            firstProblem = why;
          }
        }
        uint32_t seen = highest.load();
        while (s->maximumMessageSizeKb > seen &&
               !highest.compare_exchange_weak(seen, s->maximumMessageSizeKb)) {
        }
      } while (writing.load());
    });
  }
  int status = -1;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  writing = false;
  for (auto& reader : readers) reader.join();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(bad.load(), 0) << firstProblem;

  // After the writer, one more check loads the last configuration.
  (void)ReloadSettingsIfUpdated(sink_, hooks_);
  EXPECT_EQ(CurrentSettings()->maximumMessageSizeKb, 100u);
  EXPECT_GT(highest.load(), 1u);  // the readers saw configurations change under them
}

}  // namespace
}  // namespace drelm::engine::config
