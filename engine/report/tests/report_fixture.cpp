// report_fixture.cpp - see report_fixture.h.
#include "engine/report/tests/report_fixture.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "common/log/daily_log.h"
#include "common/registry/registry.h"
#include "engine/config/config_values.h"
#include "engine/report/engine_log.h"
#include "engine/report/log_settings.h"
#include "engine/report/statistics.h"
#include "platform/eventlog/event_store.h"
#include "platform/registry/registry.h"

namespace drelm::engine::report::testing {

namespace reg = platform::registry;

void ReportTest::SetUp() {
  char dir[] = "/tmp/drelm-report-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  root_ = dir;
  logs_ = root_ / "var/log/drelm";
  ::setenv("DRELM_ROOT", root_.c_str(), 1);
  reg::RegUseStoreFile(reg::RegStore::kMachine, root_ / "var/lib/drelm/machine.db");
  reg::RegUseStoreFile(reg::RegStore::kUser, root_ / "var/lib/drelm/user.db");
  platform::eventlog::EventStoreUseFile(root_ / "var/lib/drelm/events.db");
  mails_ = std::make_shared<RecordingMailQueue>();
  SetEngineMailSubmitter(mails_);
  PublishLogSettings(LogSettings{});
  ResetLogMonitor();
  LoadStatistics();  // the fresh store's zeros
}

void ReportTest::TearDown() {
  common::CloseLogFile();
  common::SetLogBuild(common::LogBuild::kPlain);
  common::SetLogLevel(3);
  PublishLogSettings(LogSettings{});
  ResetLogMonitor();
  SetEngineMailSubmitter(nullptr);
  platform::eventlog::EventStoreUseFile({});
  reg::RegUseStoreFile(reg::RegStore::kMachine, {});
  reg::RegUseStoreFile(reg::RegStore::kUser, {});
  ::unsetenv("DRELM_ROOT");
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

static std::u16string LivePath(const std::u16string& subkey) {
  std::u16string path = config::kLiveKey;
  if (!subkey.empty()) path += u"\\" + subkey;
  return path;
}

void ReportTest::SetNumber(const std::u16string& subkey, const char16_t* name, uint32_t value) {
  ASSERT_EQ(common::RegWriteDword(reg::HKEY_LOCAL_MACHINE, LivePath(subkey).c_str(), name, value), 1);
}

void ReportTest::SetText(const std::u16string& subkey, const char16_t* name,
                         const std::u16string& text) {
  ASSERT_EQ(common::RegWriteString(reg::HKEY_LOCAL_MACHINE, LivePath(subkey).c_str(), name,
                                   text.c_str()),
            1);
}

void ReportTest::OpenLog() {
  ASSERT_TRUE(LoadLogSettings());
  ASSERT_TRUE(OpenEngineLog(nullptr));
}

std::string ReportTest::LogText(const std::filesystem::path& folder) const {
  std::string all;
  for (const std::string& name : FilesIn(folder.empty() ? logs_ : folder)) {
    if (name.rfind("ds", 0) != 0 || name.size() < 4 || name.substr(name.size() - 4) != ".log")
      continue;
    std::ifstream in((folder.empty() ? logs_ : folder) / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    all += text.str();
  }
  return all;
}

std::vector<std::string> ReportTest::FilesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace drelm::engine::report::testing
