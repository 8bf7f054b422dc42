// default_helpers.cpp - the console's server helpers bound to the setup and server helpers
// library's exports.
#include "console/core/console_module.h"
#include "tessel.h"

namespace drelm::console {

ConsoleServerHelpers DefaultConsoleServerHelpers() {
  ConsoleServerHelpers h;
  h.create_folders = [] { return CreateFolders(); };
  h.set_service_state = [](int op, char* text, size_t size) {
    return SetServiceState(static_cast<uint32_t>(op), text, static_cast<int32_t>(size));
  };
  h.get_service_count = [](char* text, size_t size) { return GetServiceCount(text, static_cast<int32_t>(size)); };
  return h;
}

}  // namespace drelm::console
