// config_fixture.cpp - see config_fixture.h.
#include "engine/config/tests/config_fixture.h"

#include <stdlib.h>

#include "common/disclaimer/disclaimer_record.h"
#include "common/registry/registry.h"
#include "engine/config/config_values.h"
#include "engine/config/settings_state.h"
#include "platform/registry/registry.h"
#include "platform/sync/named_mutex.h"

namespace drelm::engine::testing {

namespace reg = platform::registry;

void ConfigStoreTest::SetUp() {
  char dir[] = "/tmp/drelm-config-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  root_ = dir;
  ::setenv("DRELM_ROOT", root_.c_str(), 1);
  // The default place under DRELM_ROOT, so that child processes (regtool) use the same store.
  reg::RegUseStoreFile(reg::RegStore::kMachine, root_ / "var/lib/drelm/machine.db");
}

void ConfigStoreTest::TearDown() {
  config::ClearSettings();
  for (const char* name : {"MutexToProtectSettings", "MutexToProtectAccess", "MutexToProtectMail"})
    platform::sync::RemoveNamedMutex(name);
  reg::RegUseStoreFile(reg::RegStore::kMachine, {});
  ::unsetenv("DRELM_ROOT");
  std::filesystem::remove_all(root_);
}

static std::u16string Path(const std::u16string& subkey) {
  std::u16string path = config::kLiveKey;
  if (!subkey.empty()) path += u"\\" + subkey;
  return path;
}

void ConfigStoreTest::SetNumber(const std::u16string& subkey, const char16_t* name,
                                uint32_t value) {
  ASSERT_EQ(common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, Path(subkey).c_str(), name, value), 1);
}

void ConfigStoreTest::SetText(const std::u16string& subkey, const char16_t* name,
                              const std::u16string& text) {
  ASSERT_EQ(
      common::RegWriteString(reg::HKEY_LOCAL_MACHINE, Path(subkey).c_str(), name, text.c_str()), 1);
}

void ConfigStoreTest::Running() {
  SetNumber(u"", u"Status", 2);
  SetNumber(u"Status", u"Com up time", 1234);
}

void ConfigStoreTest::AddDisclaimers(int type, int count, const std::u16string& prefix) {
  reg::RegTransaction transaction;
  ASSERT_EQ(transaction.Begin(reg::HKEY_LOCAL_MACHINE), 0);
  for (int i = 0; i < count; ++i) {
    const std::u16string text = prefix + u" " + platform::text::W(std::to_string(i));
    ASSERT_TRUE(common::WriteDisclaimerRecord(type, i, false, u"", u"", text, text, 0, 0));
  }
  ASSERT_EQ(transaction.Commit(), 0);
}

config::SettingsPtr ConfigStoreTest::Load() {
  reg::RegSnapshot snapshot;
  EXPECT_EQ(snapshot.Load(reg::HKEY_LOCAL_MACHINE, config::kLiveKey), 0);
  return config::LoadEngineSettings(snapshot.Key(), {}, sink_);
}

}  // namespace drelm::engine::testing
