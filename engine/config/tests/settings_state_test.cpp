// The installed record: loads from the store, what messages keep, the exports.
#include "engine/config/settings_state.h"

#include <gtest/gtest.h>

#include "common/registry/registry.h"
#include "engine/config/config_values.h"
#include "engine/config/tests/config_fixture.h"
#include "platform/registry/registry.h"

namespace drelm::engine::config {
namespace {

namespace reg = platform::registry;

using SettingsStateTest = testing::ConfigStoreTest;

TEST_F(SettingsStateTest, WithoutAProductKeyTheEngineIsDisabled) {
  ClearSettings();
  EXPECT_FALSE(LoadSettings(false, sink_));
  EXPECT_FALSE(IsDisclaimerEnabled(sink_));
  EXPECT_TRUE(sink_.Has("Failed to get the server status"));
  EXPECT_TRUE(sink_.Has("3 Drelm Disclaimer is NOT enabled"));
}

TEST_F(SettingsStateTest, ExportsReadTheInstalledRecord) {
  Running();
  SetNumber(u"Settings", u"Convert RTF", 3);
  SetNumber(u"Settings", u"Remove duplicate disclaimers", 4);
  SetNumber(u"Settings", u"Convert plain text to HTML", 3);
  ASSERT_TRUE(LoadSettings(false, sink_));
  EXPECT_TRUE(IsDisclaimerEnabled(sink_));
  EXPECT_EQ(ConvertRTF(), 3u);
  EXPECT_EQ(GetRemoveOldEmbeddedImages(), 4u);
  EXPECT_EQ(ConvertPTToHTML(), 3u);
}

TEST_F(SettingsStateTest, ReleaseNeverFreesWhatAMessageHolds) {
  Running();
  AddDisclaimers(0, 1, u"kept");
  ASSERT_TRUE(LoadSettings(false, sink_));
  const SettingsPtr message = CurrentSettings();
  std::weak_ptr<const EngineSettings> watch = message;
  ReleaseSettings(sink_);
  EXPECT_TRUE(sink_.Has("3 Releasing the settings for Drelm Disclaimer"));
  EXPECT_FALSE(CurrentSettings()->enabled);
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ(message->disclaimers.plainText.at(0).bottom, u"kept 0");
  // A start load with "Update" 2 takes the flag: it is set back to 1.
  SetNumber(u"Settings", kUpdateValue, kUpdatePending);
  ASSERT_TRUE(LoadSettings(false, sink_));
  EXPECT_EQ(common::RegReadDwordOrZero(reg::HKEY_LOCAL_MACHINE,
                                       LiveKeyPath(ConfigKey::kSettings).c_str(), kUpdateValue),
            kUpdateDone);
}

}  // namespace
}  // namespace drelm::engine::config
