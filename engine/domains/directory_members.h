// directory_members.h - the directory side of group loading: GroupMemberSource over the common
// directory helpers (OpenLDAP).
//
// A group is read with GetGroupMemberList: a name binds "CN=<name>,CN=Users,<default naming
// context>", an "LDAP://" or "GC://" path binds that object; nested groups are expanded once
// each (a group that contains itself ends), and members without a name or a mail are left out.
// With credentials the bind is a simple bind as that user; without, the process's own identity.
// Stateless: every read opens and closes its own connection, so one source serves all threads.
#pragma once

#include <string_view>

#include "engine/domains/group_members.h"

namespace drelm::engine::domains {

// DirectoryGroupMemberSource - the engine's source of directory group members.
class DirectoryGroupMemberSource final : public GroupMemberSource {
 public:
  [[nodiscard]] MemberReadResult ReadGroupMembers(std::u16string_view path,
                                                  const DirectoryCredentials* credentials) override;
};

}  // namespace drelm::engine::domains
