// secured_folders.cpp - shared and private folders, keys under the store's access rule.
#include "common/security/secured_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/security/security.h"
#include "platform/text/last_error.h"

namespace drelm::common {
namespace reg = platform::registry;
namespace sec = platform::security;

uint32_t CreateSecuredDirectory(const std::string& path) {
  // Without the group (a machine the product was never installed on) the folder is the
  // creator's alone rather than anybody's.
  const bool have_group = sec::FindGroupId(kProductGroup).has_value();
  return sec::CreateDirectoryWithSecurity(path, have_group ? kSharedFolderMode : kPrivateFolderMode,
                                          have_group ? kProductGroup : nullptr);
}

uint32_t CreateTokenUserSecurity(const std::string& path) {
  if (uint32_t error = sec::CreateDirectoryWithSecurity(path, kPrivateFolderMode); error != 0) return error;
  // Root may change the mode of anybody's folder; the folder must also be ours.
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return platform::text::Win32FromErrno(errno);
  return st.st_uid == geteuid() ? 0 : 5;
}

uint32_t CreateKeyWithBuiltinAcl(reg::HKEY root, const char16_t* subkey) {
  if (subkey == nullptr) return 87;
  reg::HKEY key;
  const reg::LONG error = reg::RegCreateKeyEx(root, subkey, 0, nullptr, reg::REG_OPTION_NON_VOLATILE,
                                              reg::KEY_READ | reg::KEY_WRITE, nullptr, &key, nullptr);
  if (error != 0) return static_cast<uint32_t>(error);
  reg::RegCloseKey(key);
  const reg::RegStore store = root == reg::HKEY_CURRENT_USER ? reg::RegStore::kUser : reg::RegStore::kMachine;
  const bool have_group = sec::FindGroupId(kProductGroup).has_value();
  return sec::SetPathSecurity(reg::RegStorePath(store).string(), have_group ? kStoreFileMode : 0600,
                              have_group ? kProductGroup : nullptr);
}

}  // namespace drelm::common
