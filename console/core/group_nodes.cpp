// group_nodes.cpp - the groups node, its rows and pages, the new-group dialog and the check.
#include "console/core/group_nodes.h"

#include <arpa/inet.h>

#include <cstdio>
#include <memory>

#include "common/codecs/base64.h"
#include "common/log/daily_log.h"
#include "common/directory/directory.h"
#include "common/codecs/rc4.h"
#include "console/core/console_keys.h"
#include "console/core/directory_pickers.h"
#include "console/core/domain_nodes.h"
#include "console/core/working_copy.h"
#include "engine/domains/group_loader.h"
#include "platform/text/last_error.h"
#include "platform/text/utf.h"

namespace drelm::console {

namespace {

namespace dir = platform::directory;
namespace pt = platform::text;

constexpr char kGroupsNodeType[] = "{6F84CD89-1F11-4B6F-AF2D-4CAD40EBC896}";
constexpr char kGroupNodeType[] = "{B0A65D90-DA2C-4D24-804F-0879161EE08B}";
constexpr char16_t kSaveFailedText[] = u"Failed to save the group to the registry.";
constexpr char16_t kPasswordFailedText[] = u"Failed to encrypt and store the password.";
// Both limits count UTF-16 units and are inclusive: a name of 255 units passes and one of 256 is
// refused. The refusal texts in CheckNameAndDescription spell the same numbers out, so a changed
// limit has to be changed there too.
constexpr size_t kNameLimit = 255;
constexpr size_t kDescriptionLimit = 1023;
// Compared with "greater than", so a built-in group of 20 users gives no warning and one of 21
// does. The warning text gets its own literal "20".
constexpr size_t kBuiltInMemberWarning = 20;

// Tooltips of the group pages' controls.
constexpr char16_t kDirectoryTip[] = u"Select this option to use the group in the Users section of Active Directory";
constexpr char16_t kListTip[] = u"Select this option to use an e-mail based list";
constexpr char16_t kRemoteTip[] = u"Use a remote Active Directory server";
constexpr char16_t kServerTip[] = u"Server or IP address of the remote server";
constexpr char16_t kServerDnTip[] = u"Enter the distinguished name of the server, e.g. dc=example,dc=com";
constexpr char16_t kListFieldTip[] =
    u"Enter a comma separated list of e-mail addresses, e.g. john@example.com, jane@example.com";
constexpr char16_t kNewNameTip[] = u"Name of the group";
constexpr char16_t kPickTip[] = u"Select an Active Directory group";
constexpr char16_t kGroupDnTip[] = u"Distinguished name of the group";
constexpr char16_t kNameTip[] = u"Group name or Active Directory group name";
constexpr char16_t kApplyTip[] = u"Apply the group to internal or external mail or all mail";
constexpr char16_t kAuthenticationTip[] = u"Use authentication when connecting to Active Directory";
constexpr char16_t kUserTip[] = u"User name to use to connect to the server";
constexpr char16_t kPasswordTip[] = u"Password to use to connect to the server";
constexpr char16_t kTestTip[] = u"Check the group exists in Active Directory";

// The name is more than a caption: CGroup uses it as the registry value that holds the group's
// status and as the prefix of its other values. Rewording or translating a name would cut the
// group off from its stored settings.
struct BuiltInRow {
  int index;
  const char16_t* name;
  const char16_t* description;
};
// LoadGroups adds the rows in this order, ahead of the user-defined groups.
constexpr BuiltInRow kBuiltIns[] = {
    {kExemptUsersIndex, u"Exempt users",
     u"Use the group 'Disclaimer exempt users' for the list of users that are exempt from a disclaimer."},
    {kDisclaimerUsersIndex, u"Disclaimer users",
     u"Use the group 'Disclaimer users' for the list of users that have a disclaimer added."},
    {kExemptRecipientsIndex, u"Exempt recipients",
     u"Use the group 'Disclaimer exempt recipients' for the list of recipients that are exempt from a disclaimer."},
};

// Null means that the index belongs to a user-defined group. ValueName and EnabledName dereference
// the result as soon as BuiltIn() is true, so each index that counts as built-in needs a row in
// the table.
const BuiltInRow* FindBuiltIn(int index) {
  for (const BuiltInRow& b : kBuiltIns) {
    if (b.index == index) return &b;
  }
  return nullptr;
}

int Box(ConsoleHost& host, std::u16string_view text, unsigned style) {
  return ConsoleMessageBoxAndLog(host, text, kConsoleCaption, style);
}

// Read afresh on each call, with 100 when the setting is absent. Only OnMenuCommand applies it,
// before the dialog opens; NewGroup itself does not check it.
uint32_t MaximumGroups() { return ReadNumber(kWorkingSettingsKey, u"Maximum user groups", 100); }

// Replace - text with every "%1"/"%2" replaced by its insert.
std::u16string Format(std::u16string text, std::u16string_view one, std::u16string_view two = {}) {
  // The search resumes behind the inserted text, so an insert that contains its own mark cannot
  // loop forever. With "Group %1" and the insert "a%1", the mark is found at 6 and the search goes
  // on at 9.
  for (auto [mark, insert] : {std::pair{std::u16string_view(u"%1"), one}, std::pair{std::u16string_view(u"%2"), two}}) {
    for (size_t at = text.find(mark); at != std::u16string::npos; at = text.find(mark, at + insert.size())) {
      text.replace(at, mark.size(), insert);
    }
  }
  return text;
}

// DirectoryErrorText - the "%1" of "Error: %1".
std::u16string DirectoryErrorText(dir::HResult hr) {
  const auto code = static_cast<uint32_t>(hr);
  // These codes are tested before the general mask below, so that they keep their fixed wording
  // even if they also carry the 0x8007 prefix.
  if (hr == dir::kEDsServerDown) return u"The server is not operational.";
  if (hr == dir::kETimeout || hr == dir::kEDsTimeLimitExceeded) return u"The directory did not answer in time.";
  // An HRESULT that starts with 0x8007 wraps a Win32 error in its low 16 bits: 0x80070005 gives
  // code 5, whose system text is used. Without a system text the code falls through to the
  // hexadecimal form.
  if ((code & 0xFFFF0000u) == 0x80070000u) {
    std::u16string text = pt::SystemErrorText(code & 0xFFFFu);
    if (!text.empty()) return text;
  }
  // "0x", eight digits and the terminator take 11 of the 16 bytes.
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", code);
  return u"Directory error " + pt::Utf8ToUtf16(hex);
}

// WritePassword - "ADP" (by its full name) written; the read-back check of a non-empty one is
// returned in *verified.
bool WritePassword(const std::u16string& key, const std::u16string& name, const std::u16string& password,
                   bool* verified) {
  // False is returned only when the write itself fails, and *verified is then left as it was. A
  // value that was written but does not read back the same gives true with *verified false, so
  // callers have to look at both. A missing value compares unequal to the password, and an empty
  // password needs no read-back.
  if (!WriteText(key, name, EncodeProtectedPassword(password))) return false;
  *verified = password.empty() || ReadProtectedPassword(key, name) == password;
  return true;
}

// PickGroup - the group picker; the chosen group's path and name into the page's fields.
void PickGroup(PageSite& site, DialogPage& page) {
  std::u16string path;
  // A cancelled or failed pick leaves the page untouched and unchanged.
  if (PickDirectoryGroups(site.Host(), &path, 2) != kSOk || path.empty()) return;
  page.SetText(kGroupPathField, path);
  std::u16string name;
  // The path alone is enough to identify the group, so a failed name lookup keeps the picked path
  // and whatever name the field already shows.
  if (common::GetDirectoryObjectNameDefault(path, &name) == dir::kSOk && !name.empty()) {
    page.SetText(kGroupNameField, name);
  }
  site.SetChanged(true);
}

// AddNameAndPath - the name field, the directory picker's "Add..." (not for a list) and the
// group's path or list, as the new-group dialog and a user-defined group's page show them.
void AddNameAndPath(DialogPage& page, std::u16string name_label, const char16_t* name_tip, bool list) {
  page.Add(Edit(kGroupNameField, std::move(name_label))).tooltip = name_tip;
  Control& add = page.Add(Button(kGroupAddButton, u"Add..."));
  // For a list the button is still added, only hidden, so the page has the same controls for both
  // kinds of group.
  add.visible = !list;
  add.tooltip = kPickTip;
  Control path = Edit(kGroupPathField, list ? u"E-mail list: " : u"AD path: ");
  path.kind = ControlKind::kMultiline;
  path.tooltip = list ? kListFieldTip : kGroupDnTip;
  page.Add(std::move(path));
}

// CheckNameAndDescription - the refusal for a name or description out of bounds; empty when
// both are fine.
std::u16string CheckNameAndDescription(const std::u16string& name, const std::u16string& description) {
  // The first broken rule wins, and callers take an empty result as permission to go on. OnRename
  // passes an empty description, which makes this a check of the name alone.
  if (name.empty()) return u"Enter the name of the group.";
  if (name.size() > kNameLimit) return u"The group name can have at most 255 characters. Please shorten it.";
  if (description.size() > kDescriptionLimit) {
    return u"The description can have at most 1023 characters. Please shorten it.";
  }
  return u"";
}

// NewGroupDialog - "Create a new group".
class NewGroupDialog : public DialogPage {
 public:
  // The kind is fixed when the dialog is built: it decides the label of the path field and whether
  // the picker button shows, and it is later handed to NewGroup unchanged. The dialog keeps a
  // reference to the groups node, which must outlive it.
  NewGroupDialog(CGroups& groups, uint32_t kind)
      : DialogPage(kNewGroupDialog, u"Create a new group"), groups_(groups), kind_(kind) {
    AddNameAndPath(*this, u"Group:", kNewNameTip, kind == kGroupList);
    Add(Edit(kGroupDescriptionField, u"Description:"));
    Add(Check(kGroupDisabledCheck, u"Group is disa&bled"));
  }
  void OnCommand(PageSite& site, int control, ControlEvent) override {
    if (control == kGroupAddButton) PickGroup(site, *this);
  }
  bool OnOk(PageSite& site) override {
    const std::u16string name = Text(kGroupNameField);
    const std::u16string description = Text(kGroupDescriptionField);
    if (const std::u16string refusal = CheckNameAndDescription(name, description); !refusal.empty()) {
      (void)Box(site.Host(), refusal, mb::kOk | mb::kIconWarning);
      return false;
    }
    // An empty path is accepted here, but NewGroup then stores the group as disabled even if the
    // box is not ticked.
    if (!groups_.NewGroup(site.Host(), kind_, name, Text(kGroupPathField), description, Checked(kGroupDisabledCheck))) {
      (void)Box(site.Host(), kSaveFailedText, mb::kOk | mb::kIconWarning);
      return false;
    }
    return true;
  }

 private:
  CGroups& groups_;
  uint32_t kind_;
};

// GroupGeneralPage - a user-defined group: name, path or list, description, status, side and
// the two disclaimers.
class GroupGeneralPage : public DialogPage {
 public:
  explicit GroupGeneralPage(CGroup& row) : DialogPage(kGroupGeneralPage, u"User-defined Group Property Page"), row_(row) {
    // The kind is read from the store rather than from the row's cached copy. It has to be known
    // before the controls are added, since it selects the label, the tooltip and the visibility of
    // the picker button. The page offers no way to change it.
    const bool list = ReadNumber(row_.Key(), row_.KindName(), kGroupLocal) == kGroupList;
    AddNameAndPath(*this, u"Name:", kNameTip, list);
    Add(Edit(kGroupDescriptionField, u"Description:"));
    Add(Combo(kGroupStatusChoice, u"Status:", {u"Enabled", u"Disabled"}));
    Add(Combo(kGroupApplyChoice, u"Apply to:", {u"Internal only", u"External only", u"All mail"})).tooltip = kApplyTip;
    Add(Combo(kGroupPlainChoice, u"Plain text disclaimer:", {}));
    Add(Combo(kGroupHtmlChoice, u"HTML disclaimer:", {}));
    Control kind = Edit(kGroupKindText, u"Type:");
    kind.read_only = true;
    Add(std::move(kind));
  }
  void OnInit(PageSite&) override {
    const std::u16string key = row_.Key();
    const uint32_t kind = ReadNumber(key, u"Group type", kGroupLocal);
    SetText(kGroupNameField, ReadTextOr(key, u"Name", u""));
    SetText(kGroupPathField, ReadTextOr(key, kind == kGroupList ? u"LIST" : u"DN", u""));
    SetText(kGroupDescriptionField, ReadTextOr(key, u"Description", u""));
    const uint32_t enabled = ReadNumber(key, u"Enabled", 1);
    // The stored number doubles as the position in the combo: 0 is enabled and 1 is disabled, also
    // when the value is missing. Any other number, such as 7, selects nothing, and OnApply then
    // knows to keep it.
    SetSelected(kGroupStatusChoice, enabled <= 1 ? static_cast<int>(enabled) : -1);
    const uint32_t apply = ReadNumber(key, u"Apply group to", 1);
    SetSelected(kGroupApplyChoice, apply <= 2 ? static_cast<int>(apply) : -1);
    // The third argument is 0 for the plain text disclaimers and 1 for the HTML ones. OnApply has
    // to pass the same numbers for the same combos, or a selection would be read against the wrong
    // kind.
    FillDisclaimerChoice(*this, kGroupPlainChoice, 0, static_cast<int32_t>(ReadNumber(key, u"PlainText", kNoChoice)));
    FillDisclaimerChoice(*this, kGroupHtmlChoice, 1, static_cast<int32_t>(ReadNumber(key, u"HTML", kNoChoice)));
    SetText(kGroupKindText, kind == kGroupList ? u"E-mail list group" : u"Active Directory group");
  }
  void OnCommand(PageSite& site, int control, ControlEvent) override {
    // PickGroup marks the page as changed itself, and only after a successful pick, so opening the
    // picker and cancelling does not count as an edit.
    if (control == kGroupAddButton) PickGroup(site, *this);
    else site.SetChanged(true);
  }
  bool OnApply(PageSite& site) override {
    ConsoleHost& host = site.Host();
    const std::u16string name = Text(kGroupNameField);
    const std::u16string description = Text(kGroupDescriptionField);
    // Validation comes before the first write, so a refused name or description leaves the stored
    // group as it was.
    if (const std::u16string refusal = CheckNameAndDescription(name, description); !refusal.empty()) {
      (void)Box(host, refusal, mb::kOk | mb::kIconWarning);
      return false;
    }
    const std::u16string key = row_.Key();
    const uint32_t kind = ReadNumber(key, u"Group type", kGroupLocal);
    const std::u16string path = Text(kGroupPathField);
    const int status = Selected(kGroupStatusChoice);
    // A group without a path or list has no members: it is stored disabled.
    const uint32_t enabled = path.empty() ? 1 : status < 0 ? ReadNumber(key, u"Enabled", 1) : static_cast<uint32_t>(status);
    const int apply = Selected(kGroupApplyChoice);
    const int32_t plain = ReadDisclaimerChoice(*this, kGroupPlainChoice, 0, static_cast<int32_t>(ReadNumber(key, u"PlainText", kNoChoice)));
    const int32_t html = ReadDisclaimerChoice(*this, kGroupHtmlChoice, 1, static_cast<int32_t>(ReadNumber(key, u"HTML", kNoChoice)));
    // KeyExists comes first so that a group deleted while its page was open is refused and not
    // written to again. The chain stops at the first failed write, and an "Apply to" combo without
    // a selection skips its value so that an unknown stored number survives.
    if (row_.SaveChange(host, [&] {
          return KeyExists(key) && WriteText(key, u"Name", name) &&
                 WriteText(key, kind == kGroupList ? u"LIST" : u"DN", path) &&
                 WriteText(key, u"Description", description) && WriteNumber(key, u"Enabled", enabled) &&
                 (apply < 0 || WriteNumber(key, u"Apply group to", static_cast<uint32_t>(apply))) &&
                 WriteNumber(key, u"PlainText", static_cast<uint32_t>(plain)) &&
                 WriteNumber(key, u"HTML", static_cast<uint32_t>(html));
        }) != kSOk) {
      (void)Box(host, kSaveFailedText, mb::kOk | mb::kIconWarning);
      return false;
    }
    // Nothing on this page updates the row's cached name, description or status. They are reread
    // from the store by Reload, which OnViewChange calls.
    site.PropertyChangeNotify(row_);
    return true;
  }

 private:
  CGroup& row_;
};

// GroupTypePage - a built-in group: status, directory or list, remote server and DN.
class GroupTypePage : public DialogPage {
 public:
  // This page decides between local, remote and list, while the secure half of the kind belongs to
  // the authentication page. Both pages write the same registry value, so each rereads it on apply
  // and keeps the part it does not edit.
  explicit GroupTypePage(CGroup& row) : DialogPage(kGroupTypePage, u"Group Type Property Page"), row_(row) {
    Add(Combo(kGroupStatusChoice, u"Status:", {u"Enabled", u"Disabled"}));
    Add(Radio(kGroupDirectoryRadio, u"Active Directory group", 1)).tooltip = kDirectoryTip;
    Add(Check(kGroupRemoteCheck, u"Remote Active Directory")).tooltip = kRemoteTip;
    Add(Edit(kGroupServerField, u"Server/IP:")).tooltip = kServerTip;
    Add(Edit(kGroupDnField, u"DN:")).tooltip = kServerDnTip;
    Add(Radio(kGroupListRadio, u"E-mail list", 1)).tooltip = kListTip;
    Control list = Edit(kGroupPathField, u"");
    list.kind = ControlKind::kMultiline;
    list.tooltip = kListFieldTip;
    Add(std::move(list));
  }
  void OnInit(PageSite&) override {
    const std::u16string key = row_.Key();
    const uint32_t kind = ReadNumber(key, row_.KindName(), kGroupLocal);
    const uint32_t enabled = ReadNumber(key, row_.EnabledName(), 1);
    SetSelected(kGroupStatusChoice, enabled <= 1 ? static_cast<int>(enabled) : -1);
    SetChecked(kind == kGroupList ? kGroupListRadio : kGroupDirectoryRadio, true);
    SetChecked(kGroupRemoteCheck, kind == kGroupRemote || kind == kGroupRemoteSecure);
    // Server, DN and list are loaded whatever the kind is, so switching the radio buttons shows
    // the values stored for the other kinds.
    SetText(kGroupServerField, ReadTextOr(key, row_.ValueName(u"AD"), u""));
    SetText(kGroupDnField, ReadTextOr(key, row_.ValueName(u"DN"), u""));
    SetText(kGroupPathField, ReadTextOr(key, row_.ValueName(u"LIST"), u""));
    // The enabled state of the fields is derived from the check marks, so this has to follow the
    // SetChecked calls above.
    EnableByKind();
  }
  void OnCommand(PageSite& site, int, ControlEvent) override {
    EnableByKind();
    site.SetChanged(true);
  }
  // Merges the choice on the page with the authentication part of the stored kind. A stored
  // kGroupRemoteSecure with the remote box cleared gives kGroupLocal plus 1, which is
  // kGroupLocalSecure. This relies on each secure kind being numbered one above its plain kind.
  // Choosing a list drops the secure part.
  [[nodiscard]] uint32_t Kind(uint32_t stored) const {
    if (Checked(kGroupListRadio)) return kGroupList;
    const uint32_t secure = stored == kGroupLocalSecure || stored == kGroupRemoteSecure ? 1 : 0;
    return (Checked(kGroupRemoteCheck) ? kGroupRemote : kGroupLocal) + secure;
  }
  bool OnApply(PageSite& site) override {
    ConsoleHost& host = site.Host();
    const std::u16string key = row_.Key();
    const uint32_t kind = Kind(ReadNumber(key, row_.KindName(), kGroupLocal));
    const int status = Selected(kGroupStatusChoice);
    const uint32_t enabled = status < 0 ? ReadNumber(key, row_.EnabledName(), 1) : static_cast<uint32_t>(status);
    const std::u16string list = Text(kGroupPathField);
    const std::u16string server = Text(kGroupServerField);
    // The list and server checks do not look at the status, so a disabled group must pass them as
    // well.
    if (kind == kGroupList && list.empty()) {
      (void)Box(host,
                u"For a group based on a comma separated list of e-mail addresses the list can not be empty. Please "
                u"enter at least one e-mail address.",
                mb::kOk | mb::kIconInformation);
      return false;
    }
    if ((kind == kGroupRemote || kind == kGroupRemoteSecure) && !IsServerName(server)) {
      (void)Box(host, u"Enter the remote server as a host name or an IP address.", mb::kOk | mb::kIconWarning);
      return false;
    }
    // "Exempt users" and "Disclaimer users" exclude each other, so each names the other as its
    // counterpart. "Exempt recipients" has none. Zero means no counterpart, which works only while
    // neither index of the pair is 0.
    const int other = row_.GetListIndex() == kExemptUsersIndex     ? kDisclaimerUsersIndex
                      : row_.GetListIndex() == kDisclaimerUsersIndex ? kExemptUsersIndex
                                                                   : 0;
    // The counterpart's status is read from the store under its bare name, and a missing value
    // counts as disabled. Enabling "Exempt users" as a directory group is therefore refused only
    // if "Disclaimer users" is stored as 0. A group saved as a list does not take this test.
    if (kind != kGroupList && enabled == 0 && other != 0 &&
        ReadNumber(kWorkingGroupsKey, FindBuiltIn(other)->name, 1) == 0) {
      (void)Box(host,
                Format(u"You can not enable both the '%1' group and the '%2' group.", u"Disclaimer users",
                       u"Disclaimer exempt users"),
                mb::kOk | mb::kIconInformation);
      return false;
    }
    // The check runs on what the page shows, not on what is stored: Target() supplies the saved
    // name and logon, and the edited kind, server and DN replace its stored ones. It only informs.
    // A group that is not found brings up a message, but the save below still goes ahead; success
    // stays silent because messages is false.
    if (kind != kGroupList && enabled == 0) {
      GroupTarget target = row_.Target();
      target.kind = kind;
      target.server = server;
      target.dn = Text(kGroupDnField);
      ShowGroupCheck(host, CheckDirectoryGroup(target), false);
    }
    // Only the values of the chosen kind are written, so those of the other kinds stay in the
    // store for a later switch back. The list kind is tested first, which leaves ">= kGroupRemote"
    // to pick out the two remote kinds; a local group has nothing further to write.
    if (row_.SaveChange(host, [&] {
          return WriteNumber(key, row_.EnabledName(), enabled) && WriteNumber(key, row_.KindName(), kind) &&
                 (kind == kGroupList ? WriteText(key, row_.ValueName(u"LIST"), list)
                  : kind >= kGroupRemote
                      ? WriteText(key, row_.ValueName(u"AD"), server) &&
                            WriteText(key, row_.ValueName(u"DN"), Text(kGroupDnField))
                      : true);
        }) != kSOk) {
      (void)Box(host, kSaveFailedText, mb::kOk | mb::kIconWarning);
      return false;
    }
    site.PropertyChangeNotify(row_);
    return true;
  }

 private:
  // Disabling the remote box for a list does not clear its tick, so going back to the directory
  // option restores the earlier choice.
  void EnableByKind() {
    const bool list = Checked(kGroupListRadio);
    const bool remote = !list && Checked(kGroupRemoteCheck);
    Enable(kGroupRemoteCheck, !list);
    Enable(kGroupServerField, remote);
    Enable(kGroupDnField, remote);
    Enable(kGroupPathField, list);
  }
  CGroup& row_;
};

// GroupAuthenticationPage - the logon of a directory group and the "Test" button.
class GroupAuthenticationPage : public DialogPage {
 public:
  // Serves built-in and user-defined groups alike, because the row's KindName and ValueName supply
  // the right registry names for either.
  explicit GroupAuthenticationPage(CGroup& row) : DialogPage(kGroupAuthenticationPage, u"Authentication"), row_(row) {
    Add(Check(kGroupAuthenticationCheck, u"Use authentication")).tooltip = kAuthenticationTip;
    Add(Edit(kGroupUserField, u"User name:")).tooltip = kUserTip;
    Control password = Edit(kGroupPasswordField, u"Password:");
    password.kind = ControlKind::kPassword;
    password.tooltip = kPasswordTip;
    Add(std::move(password));
    Add(Label(0, u"Please note: Authentication is only required if the Active Directory group is on a remote server "
                 u"which does not trust this computer e.g. if this computer is in a DMZ. Standard Active Directory "
                 u"groups will not require authentication."));
    Add(Button(kGroupTestButton, u"Test")).tooltip = kTestTip;
  }
  void OnInit(PageSite&) override {
    const std::u16string key = row_.Key();
    const uint32_t kind = ReadNumber(key, row_.KindName(), kGroupLocal);
    SetChecked(kGroupAuthenticationCheck, kind == kGroupLocalSecure || kind == kGroupRemoteSecure);
    SetText(kGroupUserField, ReadTextOr(key, row_.ValueName(u"ADU"), u""));
    // The stored password stays in the store: the page only says that there is one.
    const std::optional<std::u16string> stored = ReadProtectedPassword(key, row_.ValueName(u"ADP"));
    // A placeholder stands in for a stored password. OnApply and Password() compare the field with
    // it to tell "left alone" from "typed anew"; an empty field means an empty password.
    SetText(kGroupPasswordField, stored && !stored->empty() ? kUnchangedPassword : u"");
    EnableByKind();
  }
  void OnCommand(PageSite& site, int control, ControlEvent) override {
    if (control == kGroupTestButton) {
      // The test combines the stored target with the logon on the page, so credentials can be
      // tried before they are saved. It returns early because testing changes nothing that would
      // need applying.
      GroupTarget target = row_.Target();
      if (Checked(kGroupAuthenticationCheck)) {
        // The secure part is handled as a bit: set on kGroupRemote it gives kGroupRemoteSecure,
        // and cleared again it gives kGroupRemote. The numbering of the kinds has to keep this
        // property.
        target.kind |= kGroupLocalSecure;
        target.user = Text(kGroupUserField);
        target.password = Password();
      } else {
        target.kind &= ~kGroupLocalSecure;
      }
      ShowGroupCheck(site.Host(), CheckDirectoryGroup(target), true);
      return;
    }
    EnableByKind();
    site.SetChanged(true);
  }
  bool OnApply(PageSite& site) override {
    ConsoleHost& host = site.Host();
    const std::u16string key = row_.Key();
    uint32_t kind = ReadNumber(key, row_.KindName(), kGroupLocal);
    // A list is not looked up in the directory and has no logon, so the page reports success and
    // writes nothing. Going on would replace the list kind with a directory kind.
    if (kind == kGroupList) return true;
    const std::u16string user = Text(kGroupUserField);
    // Authentication without a user name is dropped.
    const bool secure = Checked(kGroupAuthenticationCheck) && !user.empty();
    // Only the remote bit of the freshly read kind is kept, and the secure bit is set anew. A
    // stored kGroupRemote with the box ticked and a user name becomes kGroupRemoteSecure; without
    // a user name it stays kGroupRemote.
    kind = (kind & kGroupRemote) | (secure ? kGroupLocalSecure : 0);
    const bool keep = Text(kGroupPasswordField) == kUnchangedPassword;
    // Starts as true because WritePassword is skipped when the password is kept, and then nothing
    // else would set it.
    bool verified = true;
    // User name and password are stored even with the box cleared, so ticking it again later finds
    // them.
    if (row_.SaveChange(host, [&] {
          return WriteNumber(key, row_.KindName(), kind) && WriteText(key, row_.ValueName(u"ADU"), user) &&
                 (keep || WritePassword(key, row_.ValueName(u"ADP"), Text(kGroupPasswordField), &verified));
        }) != kSOk) {
      (void)Box(host, kSaveFailedText, mb::kOk | mb::kIconWarning);
      return false;
    }
    // The save stands even if the password did not read back; the user is told, and the page still
    // counts as applied.
    if (!verified) (void)Box(host, kPasswordFailedText, mb::kOk | mb::kIconInformation);
    site.PropertyChangeNotify(row_);
    return true;
  }

 private:
  // Password - the typed password, or the stored one while the field still shows it unchanged.
  [[nodiscard]] std::u16string Password() const {
    const std::u16string typed = Text(kGroupPasswordField);
    if (typed != kUnchangedPassword) return typed;
    return ReadProtectedPassword(row_.Key(), row_.ValueName(u"ADP")).value_or(u"");
  }
  void EnableByKind() {
    const bool on = Checked(kGroupAuthenticationCheck);
    Enable(kGroupUserField, on);
    Enable(kGroupPasswordField, on);
  }
  CGroup& row_;
};

}  // namespace

// ---- shared helpers ----

std::u16string GroupKindWord(uint32_t kind) {
  // The result is display text for the "Type" column. A number outside the known kinds is shown as
  // it is, for example "(type 9)", so that an odd stored value stays visible.
  switch (kind) {
    case kGroupLocal: return u"Default AD";
    case kGroupLocalSecure: return u"Secure AD";
    case kGroupRemote: return u"Remote AD";
    case kGroupRemoteSecure: return u"Secure remote AD";
    case kGroupList: return u"E-mail list";
    default: return u"(type " + IndexText(kind) + u")";
  }
}

// Has to stay the exact counterpart of DecodeProtectedGroupValue, with the same key, byte order
// and text form. Empty input stays empty, which lets ReadProtectedPassword recognise it without
// decoding.
std::u16string EncodeProtectedPassword(std::u16string_view password) {
  if (password.empty()) return u"";
  std::string bytes;
  bytes.reserve(password.size() * 2);
  // The low byte goes first regardless of the machine's own byte order: "A", 0x0041, becomes 41
  // 00. Eight characters give 16 bytes, RC4 keeps that length, and Base64 turns them into 24
  // characters.
  for (char16_t c : password) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  const std::string_view key = engine::domains::kProtectedValueKey;
  common::Rc4Crypt(bytes.data(), bytes.size(), key.data(), key.size());
  return pt::Utf8ToUtf16(common::Base64EncodeToString(bytes));
}

// A missing value gives nullopt and an empty one gives an empty string, neither of which reaches
// the decoder. Callers that need no distinction use value_or with an empty string.
std::optional<std::u16string> ReadProtectedPassword(std::u16string_view key, std::u16string_view name) {
  const std::optional<std::u16string> stored = ReadText(key, name);
  if (!stored) return std::nullopt;
  if (stored->empty()) return std::u16string();
  return engine::domains::DecodeProtectedGroupValue(pt::Utf16ToUtf8(*stored));
}

// The empty test has to come first, since server.front() below needs at least one character.
bool IsServerName(std::u16string_view server) {
  if (server.empty() || server.size() > 253) return false;
  const std::string text = pt::Utf16ToUtf8(server);
  unsigned char address[16];
  if (inet_pton(AF_INET, text.c_str(), address) == 1 || inet_pton(AF_INET6, text.c_str(), address) == 1) return true;
  std::u16string refusal;
  (void)CheckDomainName(server, &refusal);
  // The verdict is taken from the refusal text, not from the discarded return value. A leading "@"
  // and spaces are ruled out here in addition to what CheckDomainName objects to.
  return refusal.empty() && server.front() != u'@' && server.find(u' ') == std::u16string_view::npos;
}

// Shows nothing and saves nothing: the outcome is returned as text, an optional warning and an
// optional log line, which ShowGroupCheck then presents. The failed flag is set only if the lookup
// did not succeed; an empty group or a user without an address still counts as found.
GroupCheckReport CheckDirectoryGroup(const GroupTarget& target) {
  GroupCheckReport report;
  const bool remote = target.kind == kGroupRemote || target.kind == kGroupRemoteSecure;
  const bool secure = target.kind == kGroupLocalSecure || target.kind == kGroupRemoteSecure;
  std::u16string bind;
  if (remote) {
    if (!IsServerName(target.server)) {
      report.failed = true;
      report.text = Format(u"Error: %1", u"'" + target.server + u"' is not a server name or an IP address.");
      return report;
    }
    bind = engine::domains::RemoteGroupPath(target.server, target.name, target.dn);
  } else {
    // A user-defined group is looked up by its stored path if it has one. Target() leaves the path
    // empty for built-in groups, so those are looked up by their bare directory name.
    bind = target.path.empty() ? target.name : target.path;
  }
  common::GroupCheck check;
  // A null user and password are passed for the kinds without authentication, even if a logon is
  // still stored for the group.
  const dir::HResult hr = common::CheckGroupMembers(bind, secure ? target.user.c_str() : nullptr,
                                                    secure ? target.password.c_str() : nullptr, &check);
  // These results are singled out ahead of the general failure test because the user can act on
  // them: the group is missing or its path is wrong.
  if (hr == dir::kEDsNoSuchObject || hr == dir::kENoInterface || hr == dir::kEAdsBadPathname) {
    report.failed = true;
    report.text = Format(u"Unable to find the group '%1' in Active Directory.", target.name);
    // The hint about the Users section fits only a lookup by bare name. For any other lookup the
    // path that was tried is shown instead.
    if (bind == target.name) {
      report.text +=
          u"\nAre you sure you have added the group to the Users Section of Active Directory and not in an "
          u"Organization Unit?";
    } else {
      report.text += Format(u"\nUsing '%1'.", bind);
    }
    return report;
  }
  // A negative HRESULT is a failure, while zero and positive values are successes and go on to the
  // member counts.
  if (hr < 0) {
    report.failed = true;
    report.text = Format(u"Error: %1", DirectoryErrorText(hr));
    return report;
  }
  if (!check.without_mail.empty()) {
    report.log = u"The group '" + target.name + u"' has " + IndexText(static_cast<int64_t>(check.without_mail.size())) +
                 u" users without e-mail addresses";
  }
  // Users without an address are counted apart from check.members, so a group with 0 members and 3
  // such users is not called empty. For that group the text names the first of the three.
  if (check.members == 0 && check.without_mail.empty()) {
    report.text = Format(u"The group '%1' is in Active Directory but the group is empty.", target.name);
  } else if (!check.without_mail.empty()) {
    report.text = Format(u"The group '%1' is in Active Directory but the user '%2' does not have an e-mail address.",
                         target.name, check.without_mail.front());
  } else {
    report.text = Format(u"Successfully found the group '%1' in Active Directory.", target.name);
  }
  // Both counts are added: 18 members and 3 users without an address make 21 and bring the
  // warning. User-defined groups are not limited this way.
  if (target.built_in && check.members + check.without_mail.size() > kBuiltInMemberWarning) {
    report.warning = Format(
        u"Warning: There are too many users in the group '%1'.\nThe built-in groups are designed to be used with a "
        u"small group of users (e.g less than %2).\nNote: Too many users in this group may impact your server",
        target.name, u"20");
  }
  return report;
}

// The messages flag governs only the text of a successful check. Failures, warnings and the log
// line come through either way, which lets the type page run the check quietly and the "Test"
// button report everything.
void ShowGroupCheck(ConsoleHost& host, const GroupCheckReport& report, bool messages) {
  if (!report.log.empty()) common::LogPrintf(1, "%s", pt::Utf16ToUtf8(report.log).c_str());
  if (messages || report.failed) (void)host.MessageBox(report.text, kConsoleCaption, mb::kOk | mb::kIconInformation);
  if (!report.warning.empty()) (void)host.MessageBox(report.warning, kConsoleCaption, mb::kOk | mb::kIconWarning);
}

// ---- CGroup ----

CGroup::CGroup(CGroups& groups, int index) : groups_(groups) {
  SetListIndex(index);
  Reload();
}

// The built-in groups share one key and are told apart by their value names, whereas each
// user-defined group has a key of its own with plain value names.
std::u16string CGroup::Key() const {
  return BuiltIn() ? std::u16string(kWorkingGroupsKey) : EntryKey(kWorkingUserGroupsKey, GetListIndex());
}

// For the base "AD", the exempt users group gives "Exempt users AD" and a user-defined group gives
// "AD".
std::u16string CGroup::ValueName(std::u16string_view base) const {
  if (!BuiltIn()) return std::u16string(base);
  return std::u16string(FindBuiltIn(GetListIndex())->name) + u" " + std::u16string(base);
}

std::u16string CGroup::EnabledName() const { return BuiltIn() ? FindBuiltIn(GetListIndex())->name : u"Enabled"; }

std::u16string CGroup::KindName() const { return BuiltIn() ? ValueName(u"type") : u"Group type"; }

// A built-in group's name in the directory differs from its caption and comes from the engine's
// table. For a user-defined group it is the cached name, so it is only as fresh as the last Reload
// or rename.
std::u16string CGroup::DirectoryName() const {
  const engine::domains::BuiltInGroup* group = engine::domains::FindBuiltInGroup(GetListIndex());
  return group != nullptr ? group->directoryName : name_;
}

// Everything but a user-defined group's name is read from the store at the time of the call, so
// values just applied on a page are picked up before the row is reloaded. The result includes the
// decoded password.
GroupTarget CGroup::Target() const {
  const std::u16string key = Key();
  GroupTarget target;
  target.built_in = BuiltIn();
  target.kind = ReadNumber(key, KindName(), kGroupLocal);
  target.name = DirectoryName();
  if (!BuiltIn()) target.path = ReadTextOr(key, u"DN", u"");
  target.server = ReadTextOr(key, ValueName(u"AD"), u"");
  // For a user-defined group this is the same "DN" value as the path above; only a built-in group
  // has a separate, prefixed one.
  target.dn = ReadTextOr(key, ValueName(u"DN"), u"");
  target.user = ReadTextOr(key, ValueName(u"ADU"), u"");
  target.password = ReadProtectedPassword(key, ValueName(u"ADP")).value_or(u"");
  return target;
}

void CGroup::Reload() {
  const std::u16string key = Key();
  if (const BuiltInRow* b = FindBuiltIn(GetListIndex())) {
    name_ = b->name;
    description_ = b->description;
  } else {
    name_ = ReadTextOr(key, u"Name", u"");
    description_ = ReadTextOr(key, u"Description", u"");
  }
  // A record without "Enabled" is off, as the engine reads it.
  enabled_ = ReadNumber(key, EnabledName(), 1);
  kind_ = ReadNumber(key, KindName(), kGroupLocal);
}

std::u16string CGroup::GetDisplayName(int column) {
  switch (column) {
    case 0: return name_;
    // The stored number is inverted against its name: 0 means enabled and 1 disabled. Other
    // numbers are shown as they are.
    case 1: return enabled_ == 0 ? u"Enabled" : enabled_ == 1 ? u"Disabled" : u"(value " + IndexText(enabled_) + u")";
    case 2: return GroupKindWord(kind_);
    case 3: return description_;
    default: return u"";
  }
}

std::string_view CGroup::GetNodeType() { return kGroupNodeType; }

// Built-in groups refuse because their names are part of their registry value names. For the
// others the cached name is updated only after a successful save, so a failed rename leaves the
// row showing what is stored.
int32_t CGroup::OnRename(ConsoleHost& console, std::u16string_view typed) {
  if (BuiltIn()) return kSFalse;
  const std::u16string name(typed);
  if (const std::u16string refusal = CheckNameAndDescription(name, u""); !refusal.empty()) {
    (void)Box(console, refusal, mb::kOk | mb::kIconWarning);
    return kSFalse;
  }
  const std::u16string key = Key();
  if (SaveChange(console, [&] { return KeyExists(key) && WriteText(key, u"Name", name); }) != kSOk) {
    (void)Box(console, kSaveFailedText, mb::kOk | mb::kIconWarning);
    return kSFalse;
  }
  name_ = name;
  return kSOk;
}

int32_t CGroup::OnSelect(ConsoleHost& console, bool, bool select) {
  if (select) {
    // Delete and Rename are set in both directions, so moving from a user-defined group to a
    // built-in one turns them off again.
    console.SetVerbState(ConsoleVerb::kDelete, ButtonState::kEnabled, !BuiltIn());
    console.SetVerbState(ConsoleVerb::kRename, ButtonState::kEnabled, !BuiltIn());
    console.SetVerbState(ConsoleVerb::kRefresh, ButtonState::kEnabled, true);
    console.SetVerbState(ConsoleVerb::kProperties, ButtonState::kEnabled, true);
    console.SetDefaultVerb(ConsoleVerb::kProperties);
  }
  return UpdateToolbarButtons();
}

int32_t CGroup::OnRefresh(ConsoleHost& console) {
  groups_.ReselectGroups(console);
  return kSOk;
}

int32_t CGroup::OnDelete(ConsoleHost& console) {
  if (BuiltIn()) return kSFalse;
  const int32_t hr =
      DeleteListEntry(console, u"Are you sure you want to delete the group?", kWorkingUserGroupsKey, kSaveFailedText);
  // The list is rebuilt only if something was deleted. Loading the groups again destroys the
  // existing rows, this one possibly included, so nothing after this call may use the row's
  // members; hr is a local and can still be returned.
  if (hr == kSOk) groups_.ReselectGroups(console);
  return hr;
}

int32_t CGroup::OnViewChange(CComponent*, ConsoleHost& console, intptr_t, int) {
  Reload();
  UpdateResultItems(console);
  return kSOk;
}

// The pages keep a reference to this row, so it must outlive them. A user-defined list gets no
// authentication page, as it has no directory logon.
int32_t CGroup::CreatePropertyPages(PropertyPages* pages, intptr_t) {
  if (BuiltIn()) {
    pages->push_back(std::make_unique<GroupTypePage>(*this));
    pages->push_back(std::make_unique<GroupAuthenticationPage>(*this));
    return kSOk;
  }
  pages->push_back(std::make_unique<GroupGeneralPage>(*this));
  if (kind_ != kGroupList) pages->push_back(std::make_unique<GroupAuthenticationPage>(*this));
  // A group's variant values have the names of a domain's external side.
  AddVariantPages(*this, Key(), 1, pages);
  return kSOk;
}

// ---- CGroups ----

std::u16string CGroups::GetDisplayName(int column) { return column == 0 ? u"Groups" : u""; }

std::string_view CGroups::GetNodeType() { return kGroupsNodeType; }

// The old rows are destroyed first, otherwise each showing would add them a second time. Pointers
// and references to earlier rows are invalid afterwards.
void CGroups::LoadGroups() {
  DeleteChildren();
  for (const BuiltInRow& b : kBuiltIns) AddChild(std::make_unique<CGroup>(*this, b.index));
  const int count = static_cast<int>(LoadedCount(kWorkingUserGroupsKey));
  for (int i = 0; i < count; ++i) {
    // An entry without a "Name" value is skipped, while one with an empty name is still listed.
    // The row keeps the entry's own index, so with entry 1 missing the rows have the indexes 0 and
    // 2 and still point to their own keys.
    if (ReadText(EntryKey(kWorkingUserGroupsKey, i), u"Name")) AddChild(std::make_unique<CGroup>(*this, i));
  }
}

int32_t CGroups::OnShow(ConsoleHost& console, bool select, ScopeItem) {
  if (!select) return kSOk;
  // The rows are rebuilt from the store on each showing, so this has to come before they are
  // inserted into the result pane.
  LoadGroups();
  console.SetResultColumns({{u"Name", 150}, {u"Setting", 60}, {u"Type", 90}, {u"Description", 300}});
  for (int i = 0; i < GetChildCount(); ++i) (void)console.InsertResultItem(*GetChild(i), 28);
  return kSOk;
}

int32_t CGroups::OnSelect(ConsoleHost& console, bool, bool select) {
  if (select) console.SetVerbState(ConsoleVerb::kRefresh, ButtonState::kEnabled, true);
  return UpdateToolbarButtons();
}

int32_t CGroups::OnAddMenuItems(std::vector<MenuItem>* items, long allowed) {
  if ((allowed & menu::kAllowedNew) == 0) return kSOk;
  items->push_back({u"New AD group...", u"Add a new AD based distribution group", kCommandNewDirectoryGroup,
                    menu::kInsertionNew, 0});
  items->push_back({u"New e-mail list group...", u"Add a new e-mail list based distribution group",
                    kCommandNewListGroup, menu::kInsertionNew, 0});
  return kSOk;
}

int32_t CGroups::OnMenuCommand(CComponentData&, ConsoleHost& console, int command) {
  if (command != kCommandNewDirectoryGroup && command != kCommandNewListGroup) return kSFalse;
  // With a limit of 100, the hundredth group can still be added and the next is refused. The check
  // comes before the dialog so that nobody fills it in for nothing.
  if (ListCount(kWorkingUserGroupsKey) >= MaximumGroups()) {
    (void)Box(console,
              u"You have reached the maximum groups allowed. Please delete an old group before adding any more.",
              mb::kOk | mb::kIconWarning);
    return kSOk;
  }
  NewGroupDialog dialog(*this, command == kCommandNewListGroup ? kGroupList : kGroupLocal);
  (void)console.RunDialog(dialog);
  // Runs whatever the dialog returned; after a cancel it merely shows the same groups again.
  ReselectGroups(console);
  return kSOk;
}

void CGroups::ReselectGroups(ConsoleHost& console) {
  console.UpdateAllViews(this, GetScopeItem(), kHintSelectScopeItem);
}

bool CGroups::NewGroup(ConsoleHost& console, uint32_t kind, const std::u16string& name, const std::u16string& path,
                       const std::u16string& description, bool disabled) {
  // The count is raised last, so an entry whose values could not all be written is not counted in.
  // The path goes under "LIST" or "DN" according to the kind, the same choice GroupGeneralPage
  // makes when it reads the group back.
  return SaveChange(console, [&] {
           int index = 0;
           const std::optional<std::u16string> key = NewListEntry(kWorkingUserGroupsKey, &index);
           return key && WriteText(*key, u"Name", name) && WriteText(*key, u"Description", description) &&
                  WriteNumber(*key, u"Enabled", disabled || path.empty() ? 1 : 0) &&
                  WriteNumber(*key, u"Group type", kind) && WriteNumber(*key, u"PlainText", 0) &&
                  WriteNumber(*key, u"HTML", 0) && WriteText(*key, kind == kGroupList ? u"LIST" : u"DN", path) &&
                  WriteNumber(*key, u"Apply group to", 1) && RaiseListCount(kWorkingUserGroupsKey, index);
         }) == kSOk;
}

}  // namespace drelm::console
