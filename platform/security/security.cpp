// security.cpp - POSIX ownership and modes for the security helpers.
#include "platform/security/security.h"

#include "platform/text/last_error.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace drelm::platform::security {
namespace {

using text::Win32FromErrno;

constexpr uint32_t kGenericRead = 0x80000000;
constexpr uint32_t kGenericWrite = 0x40000000;
constexpr uint32_t kGenericExecute = 0x20000000;
constexpr uint32_t kGenericAll = 0x10000000;

// LookupByName - an entry by name, growing the buffer while the system asks for more.
template <typename Entry, typename Fn>
int LookupByName(const char* name, Entry* entry, std::vector<char>* buffer, Fn lookup) {
  buffer->resize(256);
  for (;;) {
    Entry* found = nullptr;
    int rc = lookup(name, entry, buffer->data(), buffer->size(), &found);
    if (rc == ERANGE && buffer->size() < (1u << 20)) {
      buffer->resize(buffer->size() * 2);
      continue;
    }
    if (rc != 0) return rc;
    return found ? 0 : ENOENT;
  }
}

// RightsToBits - rwx bits (in the "other" position) for a rights mask.
mode_t RightsToBits(uint32_t rights) {
  if (rights & kGenericAll) return 07;
  mode_t bits = 0;
  if (rights & (kGenericRead | 0x1)) bits |= 04;
  if (rights & (kGenericWrite | 0x2)) bits |= 02;
  if (rights & (kGenericExecute | 0x20)) bits |= 01;
  return bits;
}

}  // namespace

std::optional<gid_t> FindGroupId(const char* name) {
  if (name == nullptr) return std::nullopt;
  group entry{};
  std::vector<char> buffer;
  if (LookupByName(name, &entry, &buffer, getgrnam_r) != 0) return std::nullopt;
  return entry.gr_gid;
}

int32_t GetAccountSid(const char* account, AccountId* out) {
  if (account == nullptr || out == nullptr || *account == '\0') return kEInvalidArg;
  std::vector<char> buffer;
  passwd user{};
  int rc = LookupByName(account, &user, &buffer, getpwnam_r);
  if (rc == 0) {
    *out = {false, user.pw_uid};
    return 0;
  }
  if (rc == ENOMEM) return kEOutOfMemory;
  if (rc != ENOENT) return text::HResultFromWin32(static_cast<int32_t>(Win32FromErrno(rc)));
  group grp{};
  rc = LookupByName(account, &grp, &buffer, getgrnam_r);
  if (rc == 0) {
    *out = {true, grp.gr_gid};
    return 0;
  }
  if (rc == ENOMEM) return kEOutOfMemory;
  return rc == ENOENT ? kEFail : text::HResultFromWin32(static_cast<int32_t>(Win32FromErrno(rc)));
}

uint32_t GrantAccessToNamedObject(const char* object, ObjectType type, const char* account, uint32_t rights,
                                  AccessMode mode, uint32_t /*inheritance*/) {
  if (object == nullptr || account == nullptr) return 87;
  if (type == ObjectType::kRegistryKey) return 50;
  AccountId id;
  if (GetAccountSid(account, &id) != 0) return 1332;  // ERROR_NONE_MAPPED
  struct stat st{};
  if (stat(object, &st) != 0) return Win32FromErrno(errno);
  mode_t bits = RightsToBits(rights);
  if (!S_ISDIR(st.st_mode) && !(st.st_mode & 0111)) bits &= ~01;  // files stay non-executable
  const int shift = id.is_group ? 3 : 6;
  mode_t current = st.st_mode & 07777 & ~static_cast<mode_t>(07);  // world bits always cleared
  if (mode == AccessMode::kSet) current &= ~(static_cast<mode_t>(07) << shift);
  current |= bits << shift;
  int rc = id.is_group ? chown(object, static_cast<uid_t>(-1), id.id) : chown(object, id.id, static_cast<gid_t>(-1));
  if (rc != 0) return Win32FromErrno(errno);
  if (chmod(object, current) != 0) return Win32FromErrno(errno);
  return 0;
}

uint32_t GrantFileAccess(const char* path, const char* account) {
  return GrantAccessToNamedObject(path, ObjectType::kFile, account, kGenericAllFileRights, AccessMode::kSet, 3);
}

uint32_t GrantRegistryKeyAccess(const char* key, const char* account) {
  return GrantAccessToNamedObject(key, ObjectType::kRegistryKey, account, kKeyAllAccess, AccessMode::kSet, 3);
}

uint32_t SetPathSecurity(const std::string& path, mode_t mode, const char* group) {
  if (mode & 07) return 87;
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return Win32FromErrno(errno);
  // Only what differs is changed, so a member of the group can use a folder root prepared.
  if (group != nullptr) {
    std::optional<gid_t> gid = FindGroupId(group);
    if (gid && st.st_gid != *gid && chown(path.c_str(), static_cast<uid_t>(-1), *gid) != 0 && errno != EPERM)
      return Win32FromErrno(errno);
  }
  if ((st.st_mode & 07777) != mode && chmod(path.c_str(), mode) != 0) return Win32FromErrno(errno);
  return 0;
}

uint32_t CreateDirectoryWithSecurity(const std::string& path, mode_t mode, const char* group) {
  if (path.empty()) return 87;
  if (mode & 07) return 87;
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos < path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), pos == path.size() ? 0700 : 0755) != 0 && errno != EEXIST) return Win32FromErrno(errno);
  }
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return Win32FromErrno(errno);
  if (!S_ISDIR(st.st_mode)) return 267;  // ERROR_DIRECTORY
  return SetPathSecurity(path, mode, group);
}

}  // namespace drelm::platform::security
