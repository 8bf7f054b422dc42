// default_helpers.cpp - the console's server helpers bound to the setup and server helpers
// library's exports.
#include "common/directory/directory_info.h"
#include "console/core/console_module.h"
#include "platform/directory/directory.h"
#include "tessel.h"

namespace drelm::console {

ConsoleServerHelpers DefaultConsoleServerHelpers() {
  ConsoleServerHelpers h;
  h.create_folders = [] { return CreateFolders(); };
  h.set_service_state = [](int op, char* text, size_t size) {
    return SetServiceState(static_cast<uint32_t>(op), text, static_cast<int32_t>(size));
  };
  h.get_service_count = [](char* text, size_t size) { return GetServiceCount(text, static_cast<int32_t>(size)); };
  h.current_user_mail = [] {
    std::u16string mail;
    // Without a named directory server a search would only try this computer: not asked.
    if (platform::directory::DirectoryConfigured(platform::directory::DirectoryOptionsFromEnvironment())) {
      (void)common::GetCurrentUserAttribute(u"mail", &mail);
    }
    return mail;
  };
  return h;
}

}  // namespace drelm::console
