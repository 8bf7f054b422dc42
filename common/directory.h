// directory.h - directory groups: binding a group by name or path, building its member list
// (names and mail addresses, nested groups expanded) and the membership test.
//
// This is the one place, with directory_search.h and directory_info.h, that talks to the
// directory (platform/directory, LDAP). Texts are UTF-16; results are HRESULTs as ADSI gives
// them (platform/directory/directory_errors.h).
//
// Credentials: a user name and a password, both given, bind as that user; otherwise the
// caller's own identity is used (a user name without a password included). A user name with
// an empty password is refused with the logon failure 0x8007052E, never sent as an
// unauthenticated bind.
//
// Member lists: a nested group is expanded where it stands, over the same connection and so
// with the same identity as the outer group; each group is expanded once per list build, so
// a group that contains itself, directly or through others, ends, and nesting deeper than
// kMaxGroupNesting is not followed. Members whose name or mail
// cannot be read are left out, without error; a failure of the connection is returned.
//
// No shared state: every call opens and closes its own connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory/directory.h"

namespace drelm::common {

using platform::directory::HResult;

// GroupMemberRecord - one member of a directory group or of an address list.
struct GroupMemberRecord {
  std::optional<std::u16string> name;
  uint32_t name_hash = 0;  // HashWideString of the name; 0 without one
  std::optional<std::u16string> mail;
  uint32_t mail_hash = 0;  // HashWideString of the mail; 0 without one
};

// GroupMemberList - members in the order of reading.
using GroupMemberList = std::vector<GroupMemberRecord>;

// DirectoryGroup - a bound group (its connection, path and entry).
using DirectoryGroup = platform::directory::DirectoryObject;

// HashWideString - the 32-bit hash of a text that the member records and the engine's list
// groups carry (0 for an empty text).
[[nodiscard]] uint32_t HashWideString(std::u16string_view text) noexcept;

// MakeGroupMemberRecord - a record with the given texts and their hashes.
[[nodiscard]] GroupMemberRecord MakeGroupMemberRecord(std::optional<std::u16string> name,
                                                      std::optional<std::u16string> mail);

// OpenDirectoryGroup - bind a group. A text beginning with "LDAP://" or "GC://" (any case) is
// its path; any other text is a group name in the "Users" container of the default naming
// context, "CN=<name>,CN=Users,<context>" with the name escaped. An object that is not a
// group gives E_NOINTERFACE.
[[nodiscard]] HResult OpenDirectoryGroup(std::u16string_view name_or_path, DirectoryGroup* out,
                                         const char16_t* user, const char16_t* password);

// GetGroupMemberList - empty the outputs (each when given), then OpenGroupMemberList.
HResult GetGroupMemberList(std::u16string_view name_or_path, GroupMemberList* list,
                           size_t* count, const char16_t* user, const char16_t* password);
// GetGroupMemberListDefault - GetGroupMemberList with the caller's own identity.
HResult GetGroupMemberListDefault(std::u16string_view name_or_path, GroupMemberList* list,
                                  size_t* count);

// OpenGroupMemberList - bind the group and append its members (GetGroupMemberMail). Returns
// the bind's failure or GetGroupMemberMail's result (S_FALSE after the last member).
HResult OpenGroupMemberList(std::u16string_view name_or_path, GroupMemberList* list,
                            size_t* count, const char16_t* user, const char16_t* password);

// GetGroupMemberMail - append the group's members that have both a name and a mail to list
// and add them to count (each when given), nested groups expanded in place. S_FALSE after the
// last member, or the failure that ended the reading (the members read stay).
HResult GetGroupMemberMail(DirectoryGroup& group, GroupMemberList* list, size_t* count);

// kMaxGroupNesting - groups nested deeper than this below the one read are not expanded.
inline constexpr int kMaxGroupNesting = 32;

// GroupCheck - what a check of a group found: its DN, the members with a name and a mail, and
// the names of the members that have no mail (left out of every member list).
struct GroupCheck {
  std::string dn;
  size_t members = 0;
  std::vector<std::u16string> without_mail;
};

// CheckGroupMembers - bind the group as OpenDirectoryGroup does and count its members, nested
// groups expanded as for a member list. The bind's failure, or S_FALSE after the last member,
// or the failure that ended the reading.
HResult CheckGroupMembers(std::u16string_view name_or_path, const char16_t* user,
                          const char16_t* password, GroupCheck* out);

// FindGroupMember - true when a record matches: the mail is given and equals the record's
// mail, or the name is given and equals the record's name while no mail is given or the
// record has none. Whole-text comparisons without regard to case; false with neither given.
// The engine tests membership per message over an indexed list with the same rule
// (engine/domains/group_members.h); this form scans a list as read.
[[nodiscard]] bool FindGroupMember(const GroupMemberList& list, const char16_t* name,
                                   const char16_t* mail);

// GetDirectoryObjectName - the "name" of the group a path names, into text (left unchanged
// on failure).
HResult GetDirectoryObjectName(std::u16string_view path, std::u16string* text,
                               const char16_t* user, const char16_t* password);
HResult GetDirectoryObjectNameDefault(std::u16string_view path, std::u16string* text);

// DirectoryLogon - the explicit logon of a user name and password pair, as described
// at the top of this file.
[[nodiscard]] std::optional<platform::directory::Credentials> DirectoryLogon(
    const char16_t* user, const char16_t* password);

}  // namespace drelm::common
