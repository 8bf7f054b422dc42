// console_store.h - test fixture: temporary machine and user stores with DRELM_ROOT on the same
// folder (so no service socket of the machine is reached), and a recording host and module.
#pragma once

#include <cstdlib>
#include <string>

#include "common/registry/registry.h"
#include "console/core/console_module.h"
#include "platform/registry/tests/temp_store.h"
#include "recording_console_host.h"

namespace drelm::console::testing {

class ConsoleStoreTest : public platform::registry::testing::RootedStoreTest {
 protected:
  static uint32_t Dword(const std::u16string& key, const char16_t* name, uint32_t def = 0xFFFFFFFFu) {
    return common::RegReadDword(platform::registry::HKEY_LOCAL_MACHINE, key.c_str(), name, def);
  }
  static std::string Text(const std::u16string& key, const char16_t* name) {
    char text[512] = {};
    common::RegReadStringAOrEmpty(platform::registry::HKEY_LOCAL_MACHINE, key.c_str(), name, text, sizeof text);
    return text;
  }
  static bool KeyExists(const std::u16string& key) {
    return common::RegKeyExists(platform::registry::HKEY_LOCAL_MACHINE, key.c_str()) == 1;
  }

  RecordingConsoleHost host_;
  ConsoleModule module_{host_, ConsoleServerHelpers{}};
};

}  // namespace drelm::console::testing
