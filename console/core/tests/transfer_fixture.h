// transfer_fixture.h - the console's transfer tests against the real service: a live
// configuration to move, the console's module over a recording host, and hivexml's view of a
// key tree. Header only: the unit tests do not link the service's fixture.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/registry/registry.h"
#include "common/registry/registry_hive.h"
#include "console/core/console_keys.h"
#include "platform/text/utf.h"

#include "console/core/console_module.h"
#include "harnwick_suite.h"
#include "recording_console_host.h"

namespace drelm::console::testing {

using platform::registry::HKEY_CURRENT_USER;
using platform::registry::HKEY_LOCAL_MACHINE;

using service::testing::kPipe;

// The pipe of a computer where nothing answers.
inline constexpr char kDeadPipe[] = "\\\\.\\pipe\\nobody";

// ResetConfiguration - the live key filled with a small configuration (machine-only entries
// among them), the working copy, the staging keys and the user's Remote key removed.
void ResetConfiguration();

// HiveListing - the key tree as hivexml reads it from a saved hive, one sorted line per key
// and value (the hive test's flattener).
std::string HiveListing(const std::u16string& key);

std::string Text(const std::u16string& key, const char16_t* name);
uint32_t Dword(const std::u16string& key, const char16_t* name, uint32_t def = 0xFFFFFFFFu);
void SetText(const std::u16string& key, const char16_t* name, const char* text);
void SetDword(const std::u16string& key, const char16_t* name, uint32_t value);
bool KeyExists(const std::u16string& key);

// ConsoleTransferTest - a suite sharing one running service; each test begins with the
// configuration of ResetConfiguration and a fresh host and module.
class ConsoleTransferTest : public service::testing::HarnwickSuite {
 protected:
  void SetUp() override {
    HarnwickSuite::SetUp();
    ResetConfiguration();
  }

  RecordingConsoleHost host_;
  int folders_made_ = 0;
  std::vector<int> state_ops_;
  ConsoleModule module_{host_, Helpers()};

 private:
  ConsoleServerHelpers Helpers();
};

// ---- definitions ----
inline void ResetConfiguration() {
  for (const char16_t* key : {kProductKey, kWorkingKey, kLocalUpdateStagingKey, kImportStagingKey}) {
    (void)common::RegDeleteKeyTree(HKEY_LOCAL_MACHINE, key);
  }
  (void)common::RegDeleteKeyTree(HKEY_CURRENT_USER, kRemoteKey);
  const std::u16string product = kProductKey;
  SetText(product, u"Installation path", "/opt/local");
  SetText(product, u"Version", "1.0");
  SetText(product, u"Other", "live");
  SetDword(product, u"Full installation", 1);
  SetText(product + u"\\Statistics", u"Mails", "5");
  SetText(product + u"\\Status", u"Mark", "local");
  SetDword(product + u"\\Domains", u"Count", 1);
  SetText(product + u"\\Domains\\0", u"DomainName", "live.example");
  SetDword(product + u"\\Settings", u"Log level", 2);
}

inline std::string HiveListing(const std::u16string& key) {
  std::string file = std::string(std::getenv("DRELM_ROOT")) + "/listing-" + std::to_string(getpid()) + ".hive";
  if (common::RegSaveKeyToFile(HKEY_LOCAL_MACHINE, platform::text::Utf16ToUtf8(key).c_str(), file.c_str()) != 0) {
    return "cannot save";
  }
  std::string listing = service::testing::RunShell("hivexml '" + file + "' | /usr/bin/python3 '" DRELM_SOURCE_DIR
                                                   "/platform/hive/tests/hivexml_flatten.py'");
  unlink(file.c_str());
  return listing;
}

inline std::string Text(const std::u16string& key, const char16_t* name) {
  char text[512] = {};
  common::RegReadStringAOrEmpty(HKEY_LOCAL_MACHINE, key.c_str(), name, text, sizeof text);
  return text;
}

inline uint32_t Dword(const std::u16string& key, const char16_t* name, uint32_t def) {
  return common::RegReadDword(HKEY_LOCAL_MACHINE, key.c_str(), name, def);
}

inline void SetText(const std::u16string& key, const char16_t* name, const char* text) {
  ASSERT_EQ(common::RegWriteStringA(HKEY_LOCAL_MACHINE, key.c_str(), name, text), 1);
}

inline void SetDword(const std::u16string& key, const char16_t* name, uint32_t value) {
  ASSERT_EQ(common::RegWriteDword(HKEY_LOCAL_MACHINE, key.c_str(), name, value), 1);
}

inline bool KeyExists(const std::u16string& key) { return common::RegKeyExists(HKEY_LOCAL_MACHINE, key.c_str()) == 1; }

inline ConsoleServerHelpers ConsoleTransferTest::Helpers() {
  ConsoleServerHelpers helpers;
  helpers.create_folders = [this] {
    ++folders_made_;
    return 0;
  };
  helpers.set_service_state = [this](int op, char* text, size_t size) {
    state_ops_.push_back(op);
    std::strncpy(text, "The engine was paused.", size - 1);
    return 0;
  };
  return helpers;
}


}  // namespace drelm::console::testing
