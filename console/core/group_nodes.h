// group_nodes.h - CGroups ("Groups"), its rows (three built-in groups and the user-defined
// ones), their pages, the new-group dialog and the directory check of a group.
//
// Built-in groups keep their values directly in the working copy's Groups key, named with the
// group's name as prefix; user-defined groups are a numbered list under Groups\User-defined.
// Every change is written to the working copy at once, inside one transaction with its change
// marks, so a save that fails in part leaves nothing behind and is reported. A deleted group
// is removed in the store with the later ones moved down, so values the console does not know
// survive.
//
// Passwords: stored in the format the engine reads ("ADP": Base64 of the RC4-enciphered
// UTF-16LE bytes). A page never holds the stored password: it shows kUnchangedPassword in its
// place, and only a typed password is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/core/console_module.h"
#include "console/core/delegation_base.h"

namespace drelm::console {

// Menu commands of "Groups".
inline constexpr int kCommandNewDirectoryGroup = 5;
inline constexpr int kCommandNewListGroup = 6;
// The new-group dialog and the group pages, with their controls.
inline constexpr int kNewGroupDialog = 501;
inline constexpr int kGroupGeneralPage = 510;
inline constexpr int kGroupTypePage = 511;
inline constexpr int kGroupAuthenticationPage = 512;
inline constexpr int kGroupNameField = 1301;
inline constexpr int kGroupAddButton = 1302;
inline constexpr int kGroupPathField = 1303;
inline constexpr int kGroupDescriptionField = 1304;
inline constexpr int kGroupDisabledCheck = 1305;
inline constexpr int kGroupStatusChoice = 1311;
inline constexpr int kGroupApplyChoice = 1312;
inline constexpr int kGroupPlainChoice = 1313;
inline constexpr int kGroupHtmlChoice = 1314;
inline constexpr int kGroupKindText = 1315;
inline constexpr int kGroupDirectoryRadio = 1321;
inline constexpr int kGroupListRadio = 1322;
inline constexpr int kGroupRemoteCheck = 1323;
inline constexpr int kGroupServerField = 1324;
inline constexpr int kGroupDnField = 1325;
inline constexpr int kGroupAuthenticationCheck = 1331;
inline constexpr int kGroupUserField = 1332;
inline constexpr int kGroupPasswordField = 1333;
inline constexpr int kGroupTestButton = 1334;

// The group kinds ("type" / "Group type").
inline constexpr uint32_t kGroupLocal = 0;
inline constexpr uint32_t kGroupLocalSecure = 1;
inline constexpr uint32_t kGroupRemote = 2;
inline constexpr uint32_t kGroupRemoteSecure = 3;
inline constexpr uint32_t kGroupList = 4;

// The built-in groups' list indexes.
inline constexpr int kExemptUsersIndex = -1;
inline constexpr int kDisclaimerUsersIndex = -2;
inline constexpr int kExemptRecipientsIndex = -3;

// kUnchangedPassword - what a page shows in place of a stored password.
inline constexpr char16_t kUnchangedPassword[] = u"\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

// GroupKindWord - the list's word for a kind ("Default AD" ... "E-mail list").
[[nodiscard]] std::u16string GroupKindWord(uint32_t kind);

// EncodeProtectedPassword / ReadProtectedPassword - the stored form of a password; the
// password of a value (nothing when it is missing or not a stored password).
[[nodiscard]] std::u16string EncodeProtectedPassword(std::u16string_view password);
[[nodiscard]] std::optional<std::u16string> ReadProtectedPassword(std::u16string_view key, std::u16string_view name);

// GroupTarget - what CheckDirectoryGroup binds: the group's kind, name and path (user-defined:
// its "DN"), for remote kinds the server and the distinguished name under which the Users
// container stands, and for secure kinds the logon.
struct GroupTarget {
  bool built_in = false;
  uint32_t kind = kGroupLocal;
  std::u16string name;
  std::u16string path;
  std::u16string server;
  std::u16string dn;
  std::u16string user;
  std::u16string password;
};

// GroupCheckReport - the result of a check: failed (the text is always shown) or not, the
// result text, the size warning of a built-in group, and the log line of members without mail.
struct GroupCheckReport {
  bool failed = false;
  std::u16string text;
  std::u16string warning;
  std::u16string log;
};

// IsServerName - a host name or an IPv4/IPv6 address, nothing else.
[[nodiscard]] bool IsServerName(std::u16string_view server);

// CheckDirectoryGroup - bind the group and read its members (the directory's own time limits
// apply). No messages are shown here; ShowGroupCheck shows them.
[[nodiscard]] GroupCheckReport CheckDirectoryGroup(const GroupTarget& target);
// ShowGroupCheck - the report's boxes: the text when messages are on or the check failed,
// the warning always; its log line logged.
void ShowGroupCheck(ConsoleHost& host, const GroupCheckReport& report, bool messages);

class CGroups;

// CGroup - one group row.
class CGroup : public CDelegationBase {
 public:
  CGroup(CGroups& groups, int index);

  std::u16string GetDisplayName(int column) override;
  std::string_view GetNodeType() override;
  int GetBitmapIndex() override { return 28; }
  std::u16string GetHelpTopic() override { return u"groups.htm"; }
  int32_t OnRename(ConsoleHost& console, std::u16string_view name) override;
  int32_t OnSelect(ConsoleHost& console, bool scope, bool select) override;
  int32_t OnRefresh(ConsoleHost& console) override;
  int32_t OnDelete(ConsoleHost& console) override;
  int32_t OnViewChange(CComponent* component, ConsoleHost& console, intptr_t argument, int mode) override;
  int32_t CreatePropertyPages(PropertyPages* pages, intptr_t handle) override;
  int32_t HasPropertySheets() override { return kSOk; }

  [[nodiscard]] bool BuiltIn() const noexcept { return GetListIndex() < 0; }
  [[nodiscard]] CGroups& Groups() noexcept { return groups_; }
  // Key - the key of the group's values; ValueName - a value's name there ("DN" is
  // "Exempt users DN" for a built-in group); EnabledName and KindName - the status and kind.
  [[nodiscard]] std::u16string Key() const;
  [[nodiscard]] std::u16string ValueName(std::u16string_view base) const;
  [[nodiscard]] std::u16string EnabledName() const;
  [[nodiscard]] std::u16string KindName() const;
  // Name - the group's name: a built-in group's own, a user-defined group's "Name".
  [[nodiscard]] const std::u16string& Name() const noexcept { return name_; }
  // DirectoryName - the name a built-in group has in the directory.
  [[nodiscard]] std::u16string DirectoryName() const;
  // Target - the check's input from the stored values.
  [[nodiscard]] GroupTarget Target() const;
  void Reload();

 private:
  CGroups& groups_;
  std::u16string name_;
  std::u16string description_;
  uint32_t enabled_ = 1;
  uint32_t kind_ = kGroupLocal;
};

// CGroups - "Groups": the rows and the new-group commands.
class CGroups : public CDelegationBase {
 public:
  explicit CGroups(ConsoleModule& module) : module_(module) {}

  std::u16string GetDisplayName(int column) override;
  bool IsEmptyNode() override { return false; }
  std::string_view GetNodeType() override;
  int GetBitmapIndex() override { return 27; }
  int GetOpenBitmapIndex() override { return 27; }
  std::u16string GetHelpTopic() override { return u"groups.htm"; }
  int32_t OnShow(ConsoleHost& console, bool select, ScopeItem item) override;
  int32_t OnSelect(ConsoleHost& console, bool scope, bool select) override;
  int32_t OnAddMenuItems(std::vector<MenuItem>* items, long allowed) override;
  int32_t OnMenuCommand(CComponentData& data, ConsoleHost& console, int command) override;

  void LoadGroups();
  void ReselectGroups(ConsoleHost& console);

  // NewGroup - a user-defined group at "Count" with all its values and the change marks, in
  // one transaction; false when any write failed (nothing is then stored).
  bool NewGroup(ConsoleHost& console, uint32_t kind, const std::u16string& name, const std::u16string& path,
                const std::u16string& description, bool disabled);

 private:
  ConsoleModule& module_;
};

}  // namespace drelm::console
