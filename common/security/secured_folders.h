// secured_folders.h - folders and keys created with the product's access rules.
//
// On Windows these helpers create a folder or key "for everybody" (no access list, or one that
// gives Everyone full access) or for the process's own user. Here "everybody" means the
// product's processes and administrators, which share the group "drelm": such a folder is
// created mode 0770 group drelm, never writable by the world (the root service writes dumps
// and temporary files into these folders). A folder for the process's user is mode 0700 and
// owned by that user. Keys have no access list of their own: the store file is what is
// protected, mode 0660 group drelm. Results are Win32 codes (0 = success).
#pragma once

#include <cstdint>
#include <string>

#include "platform/registry/registry.h"

namespace drelm::common {

// The product's group and the modes of its shared and private folders.
inline constexpr char kProductGroup[] = "drelm";
inline constexpr unsigned kSharedFolderMode = 0770;
inline constexpr unsigned kPrivateFolderMode = 0700;
inline constexpr unsigned kStoreFileMode = 0660;

// CreateSecuredDirectory - create path (and missing parents) as a folder the product's group
// shares: mode 0770, group drelm (when that group exists). An existing folder gets the same.
[[nodiscard]] uint32_t CreateSecuredDirectory(const std::string& path);

// CreateTokenUserSecurity - create path (and missing parents) as a folder of this process's user
// alone: mode 0700, owned by that user. An existing folder of another owner is refused (5).
[[nodiscard]] uint32_t CreateTokenUserSecurity(const std::string& path);

// CreateKeyWithBuiltinAcl - create root\subkey and give the store that holds it the shared
// access rule: mode 0660, group drelm.
[[nodiscard]] uint32_t CreateKeyWithBuiltinAcl(platform::registry::HKEY root, const char16_t* subkey);

}  // namespace drelm::common
