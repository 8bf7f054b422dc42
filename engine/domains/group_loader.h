// group_loader.h - loading one group's member list from the configuration store.
//
// Groups are read from the product key (the live key or a snapshot of it): the three built-in
// groups from values that stand directly in `Groups`, user-defined group n from the key
// `Groups\User-defined\n`. Five group types say where the members come from: 0 a directory
// group by name or path, 1 the same with stored credentials, 2 a group in another forest through
// its global catalogue, 3 the same with credentials, 4 a comma-separated list of addresses.
// Directory groups are read through `GroupMemberSource`; nothing here talks to a directory.
//
// A group that cannot be loaded is switched off (its switch set to 1) and stays off until the
// next full configuration load; the rest of the configuration stays in force.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/domains/group_members.h"
#include "engine/insert/insert_types.h"
#include "platform/registry/registry.h"

namespace drelm::engine::domains {

using platform::registry::HKEY;

// Group numbers of the built-in groups.
inline constexpr int32_t kExemptUsersGroup = -1;
inline constexpr int32_t kDisclaimerUsersGroup = -2;
inline constexpr int32_t kExemptRecipientsGroup = -3;

// BuiltInGroup - the names of one built-in group: its switch value and the prefix of its other
// values under `Groups` (the same text), and the directory group that type 0 and 1 read.
struct BuiltInGroup {
  int32_t number;
  const char16_t* valuePrefix;
  const char16_t* directoryName;
};
inline constexpr std::array<BuiltInGroup, 3> kBuiltInGroups = {{
    {kExemptUsersGroup, u"Exempt users", u"Disclaimer exempt users"},
    {kDisclaimerUsersGroup, u"Disclaimer users", u"Disclaimer users"},
    {kExemptRecipientsGroup, u"Exempt recipients", u"Disclaimer exempt recipients"},
}};

// FindBuiltInGroup - the built-in group of a number, null for any other number.
[[nodiscard]] const BuiltInGroup* FindBuiltInGroup(int32_t number) noexcept;

// Group types.
enum class GroupType : uint32_t {
  kDirectory = 0,
  kDirectoryWithCredentials = 1,
  kRemoteForest = 2,
  kRemoteForestWithCredentials = 3,
  kAddressList = 4,
};

// Key paths below the product key.
inline constexpr std::u16string_view kGroupsKey = u"Groups";
inline constexpr std::u16string_view kUserGroupsKey = u"Groups\\User-defined";

// UserGroupKeyPath - "Groups\User-defined\<number>".
[[nodiscard]] std::u16string UserGroupKeyPath(int32_t number);

// GroupLoadContext - where groups are read from and where log lines go.
struct GroupLoadContext {
  HKEY productKey;                 // the product key or a snapshot of it
  GroupMemberSource& directory;
  insert::InsertSink& sink;
};

// LoadGroup - the member list of group number (0 and up user-defined; -1, -2, -3 built-in),
// read according to its type. Returns null, without reading, when the switch is not 0; returns
// null and switches the group off when it fails to load. Types other than the five give an
// empty list.
[[nodiscard]] std::shared_ptr<const GroupMemberList> LoadGroup(const GroupLoadContext& context,
                                                               int32_t number,
                                                               const GroupSlot& slot);

// ParseAddressList - the members of a "LIST" value: one member per comma-separated piece, blanks
// around each piece trimmed, empty pieces skipped; only the mail is set.
[[nodiscard]] GroupMemberList ParseAddressList(std::u16string_view list);

// RemoteGroupPath - the global-catalogue path of a group in another forest:
// "GC://<server>:3268/CN=<name>," then "CN=Users," unless the base starts with "cn=" or "ou="
// (any case), then the base. The name is escaped as a distinguished-name value, and a "/" of
// the DN as the path form wants it ("\/"), by the directory module's escaping.
[[nodiscard]] std::u16string RemoteGroupPath(std::u16string_view server, std::u16string_view name,
                                             std::u16string_view base);

// kProtectedValueKey - the fixed key of stored group passwords (32 ASCII characters).
inline constexpr std::string_view kProtectedValueKey = "9a8b7c6d5e4f30211203f4e5d6c7b8a9";

// DecodeProtectedGroupValue - a stored password: Base64 text of the RC4-enciphered UTF-16LE
// bytes. Nothing for text that is not valid Base64. The text ends at its first NUL.
[[nodiscard]] std::optional<std::u16string> DecodeProtectedGroupValue(std::string_view stored);

// ReadProtectedGroupValue - read and decode the password value name of the key at subkey (below
// productKey); nothing when it is absent or invalid.
[[nodiscard]] std::optional<std::u16string> ReadProtectedGroupValue(HKEY productKey,
                                                                    std::u16string_view subkey,
                                                                    std::u16string_view name);

}  // namespace drelm::engine::domains
