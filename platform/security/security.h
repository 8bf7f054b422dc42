// security.h - owners, groups and modes of files and folders in place of access lists.
//
// Windows access-control entries become POSIX ownership and mode bits here:
// granting an account access to a file makes that account the file's owner (a user) or group
// (a group) and gives that class the rights asked for. Nothing here ever sets a world bit: a
// mode that asks for one is refused (87), so no folder or file the product creates is
// world-writable. Results are Win32 codes (0 = success) unless stated; GetAccountSid returns an
// HRESULT as its interface says.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/text/hresult.h"

namespace drelm::platform::security {

// The object kinds of GrantAccessToNamedObject.
enum class ObjectType { kFile, kRegistryKey };

// The access modes; only set-access (replace the class's rights) and grant-access (add to
// them) have a POSIX meaning.
enum class AccessMode { kGrant = 1, kSet = 2 };

// An account: a user or a group and its numeric id.
struct AccountId {
  bool is_group = false;
  uint32_t id = 0;
};

inline constexpr uint32_t kGenericAllFileRights = 0x101FFFFF;
inline constexpr uint32_t kKeyAllAccess = 0xF003F;
using text::kEFail;
using text::kEInvalidArg;
using text::kEOutOfMemory;

// GetAccountSid - look up a user (first) or a group by name; S_OK (0), E_INVALIDARG for a
// null name or result, E_FAIL (0x80004005) when no such account exists, the mapped errno
// (0x8007xxxx) when the lookup itself fails.
[[nodiscard]] int32_t GetAccountSid(const char* account, AccountId* out);

// GrantAccessToNamedObject - give account the rights on object (a file or folder path):
// the rights' generic read/write/execute bits become the owner's or group's mode bits
// (generic all = rwx); 87 for a null object name, 1332 for an unknown account, 50 for a
// registry key (the store has no per-key lists: its file mode protects it as a whole).
[[nodiscard]] uint32_t GrantAccessToNamedObject(const char* object, ObjectType type, const char* account,
                                                uint32_t rights, AccessMode mode, uint32_t inheritance);

// GrantFileAccess - all rights on a file or folder for account.
[[nodiscard]] uint32_t GrantFileAccess(const char* path, const char* account);

// GrantRegistryKeyAccess - KEY_ALL_ACCESS on a key (50: see GrantAccessToNamedObject).
[[nodiscard]] uint32_t GrantRegistryKeyAccess(const char* key, const char* account);

// SetPathSecurity - mode (never a world bit) and, when given and it exists, the group of path.
[[nodiscard]] uint32_t SetPathSecurity(const std::string& path, mode_t mode, const char* group = nullptr);

// CreateDirectoryWithSecurity - create path and its missing parents; the last folder gets mode
// and group whether it was created or already there. Parents that are created get 0755.
[[nodiscard]] uint32_t CreateDirectoryWithSecurity(const std::string& path, mode_t mode, const char* group = nullptr);

// FindGroupId - a group's id by name.
[[nodiscard]] std::optional<gid_t> FindGroupId(const char* name);

}  // namespace drelm::platform::security
