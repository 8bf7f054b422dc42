// group_members.h - the member list of one group, the cell that holds a group's live list, and
// the seam through which directory groups are read.
//
// Why not the directory helpers' linked list of member records: every message asks "is this
// sender in that group" once or more, and a directory group may hold tens of thousands of
// members. The list is built once per load and then only read, so it is indexed at build time
// (case-folded name and mail sets) and a membership test costs one or two hash look-ups.
//
// Matching rule (the same as the directory helpers' member search): whole-text comparisons that
// ignore case; a mail match counts whatever the name; a name match counts only when no mail is
// given or the member has no mail. An empty text counts as not given.
//
// Lifetime: a loaded list is immutable and shared. `GroupSlot` holds the current list of one
// group; a refresh builds a new list without any lock and publishes it with one atomic swap,
// so readers never wait for the directory and never see a half-built list. A reader that took
// the old list keeps it alive until it is done.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace drelm::engine::domains {

// FoldCase - the text with Unicode simple case folding applied, for case-insensitive equality.
[[nodiscard]] std::u16string FoldCase(std::u16string_view text);

// GroupMember - one member as read: its name and mail address (either may be absent).
struct GroupMember {
  std::optional<std::u16string> name;
  std::optional<std::u16string> mail;
};

// GroupMemberList - the members of one group in reading order, indexed for the membership test.
class GroupMemberList {
 public:
  // Add - append one member; a member with neither a name nor a mail is not kept.
  void Add(GroupMember member);
  // Contains - the membership test described at the top of this file.
  [[nodiscard]] bool Contains(std::u16string_view name, std::u16string_view mail) const;
  [[nodiscard]] size_t Size() const noexcept { return members_.size(); }
  [[nodiscard]] const std::vector<GroupMember>& Members() const noexcept { return members_; }

 private:
  std::vector<GroupMember> members_;
  std::unordered_set<std::u16string> mails_;             // folded mails
  std::unordered_set<std::u16string> names_;             // folded names of every member
  std::unordered_set<std::u16string> namesWithoutMail_;  // folded names of members without mail
};

// FindGroupMember - true when the list holds a member matching the name or mail; false for no
// list or when neither is given.
//
// The directory helpers keep a FindGroupMember of their own (common/directory/directory.h) with the same
// rule, and both stay because they serve different callers: that one scans a member list as
// GetGroupMemberList returns it, for code that holds such a list once (the console's group
// check, the directory tests); this one is the engine's per-message test over the indexed list
// a configuration load builds. The member-list tests hold the two to one rule.
[[nodiscard]] bool FindGroupMember(const GroupMemberList* list, std::u16string_view name,
                                   std::u16string_view mail);

// GroupSlot - a group's on/off switch (0 on, anything else off) and its current member list.
// Both are atomics that a refresh changes in place while messages read them, which is why the
// changing calls are const: a loaded settings record is shared read-only, yet its groups'
// lists are refreshed. Moving a slot is for building tables only, never while others read it.
class GroupSlot {
 public:
  explicit GroupSlot(uint32_t groupSwitch = 1) noexcept : switch_(groupSwitch) {}
  GroupSlot(GroupSlot&& other) noexcept;
  GroupSlot& operator=(GroupSlot&& other) noexcept;
  GroupSlot(const GroupSlot&) = delete;
  GroupSlot& operator=(const GroupSlot&) = delete;

  [[nodiscard]] uint32_t Switch() const noexcept { return switch_.load(std::memory_order_acquire); }
  [[nodiscard]] bool IsOn() const noexcept { return Switch() == 0; }
  // SwitchOff - set the switch to 1 (a group that failed to load).
  void SwitchOff() const noexcept { switch_.store(1, std::memory_order_release); }
  // Members - the current list (null when none was ever published).
  [[nodiscard]] std::shared_ptr<const GroupMemberList> Members() const noexcept {
    return members_.load(std::memory_order_acquire);
  }
  // Publish - put a new list in place; the old one goes when its last reader lets go.
  void Publish(std::shared_ptr<const GroupMemberList> list) const noexcept {
    members_.store(std::move(list), std::memory_order_release);
  }

 private:
  mutable std::atomic<uint32_t> switch_;
  mutable std::atomic<std::shared_ptr<const GroupMemberList>> members_;
};

// DirectoryCredentials - the account a directory group is read with.
struct DirectoryCredentials {
  std::u16string user;
  std::u16string password;
};

// MemberReadResult - what a directory read gave: the members, or a failure.
struct MemberReadResult {
  int32_t result = 0;            // HRESULT; negative is a failure
  std::vector<GroupMember> members;
  std::u16string errorText;      // the failure's text for the log line
};

// GroupMemberSource - reads the members of a directory group (nested groups expanded, members
// without a mail left out). path is a group name or an "LDAP://" or "GC://" path;
// credentials null binds with the process's own identity.
class GroupMemberSource {
 public:
  virtual ~GroupMemberSource() = default;
  [[nodiscard]] virtual MemberReadResult ReadGroupMembers(
      std::u16string_view path, const DirectoryCredentials* credentials) = 0;
};

}  // namespace drelm::engine::domains
