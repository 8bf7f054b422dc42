// The groups node over a working copy: the rows as loaded (status default as the engine reads
// it), the new-group dialog and what it stores, deletion that moves later groups down, the
// built-in pair conflict, passwords that are stored in the engine's form but never shown, and
// the tooltips of the pages' controls.
#include <gtest/gtest.h>

#include <map>

#include "console/core/component_data.h"
#include "console/core/console_keys.h"
#include "console/core/domain_nodes.h"
#include "console/core/group_nodes.h"
#include "console/core/working_copy.h"
#include "console_store.h"
#include "engine/domains/group_loader.h"
#include "platform/text/utf.h"

namespace drelm::console::testing {
namespace {

using platform::text::Utf16ToUtf8;
// User groups are numbered entries under this key, with a count beside them. The built-in groups
// keep their values directly under kGroups, each prefixed with the group's name.
const std::u16string kUser = kWorkingUserGroupsKey;
const std::u16string kGroups = kWorkingGroupsKey;

using Site = RecordingPageSite;

// Each test writes records straight into the working copy, then acts through the node, its rows or
// their property pages, and reads the stored values back. Message boxes and dialogs go to host_,
// which records them and gives the prepared answers.
class GroupNodesTest : public ConsoleStoreTest {
 protected:
  // Writes user group number index. A null name leaves "Name" out and an empty optional leaves
  // "Enabled" out, so a test can see how missing values are read.
  static void Group(int index, const char16_t* name, std::optional<uint32_t> enabled, uint32_t kind = kGroupLocal) {
    const std::u16string key = EntryKey(kUser, index);
    if (name != nullptr) {
      ASSERT_TRUE(WriteText(key, u"Name", name));
    } else {
      // Another value is written so that the entry exists and lacks nothing but its name.
      ASSERT_TRUE(WriteText(key, u"Description", u"nameless"));
    }
    if (enabled) {
      ASSERT_TRUE(WriteNumber(key, u"Enabled", *enabled));
    }
    ASSERT_TRUE(WriteNumber(key, u"Group type", kind));
    // The count only ever grows: writing index 2 makes it at least 3, and rewriting index 0 later
    // does not shrink it.
    ASSERT_TRUE(WriteNumber(kUser, kCountValue, std::max<uint32_t>(ListCount(kUser), index + 1)));
  }
  // Rows - every row's four column texts joined with "|".
  std::vector<std::string> Rows() {
    host_.rows.clear();
    node_.OnShow(host_, true, 1);
    std::vector<std::string> rows;
    for (int i = 0; i < node_.GetChildCount(); ++i) {
      std::string row;
      // Columns 0 to 2 are joined, as in "Sales|Enabled|Secure remote AD". Column 3, the
      // description, is checked on its own where it matters.
      for (int c = 0; c < 3; ++c) row += Utf16ToUtf8(node_.GetChild(i)->GetDisplayName(c)) + (c < 2 ? "|" : "");
      rows.push_back(row);
    }
    return rows;
  }
  // The node is shown again on each call, so the row reflects what the test has written so far.
  // Children 0 to 2 are the built-in groups; user groups follow from 3, and nameless ones are not
  // counted.
  CGroup& Row(int child) {
    node_.OnShow(host_, true, 1);
    return *static_cast<CGroup*>(node_.GetChild(child));
  }
  // RunNew - the new-group command with the dialog's fields filled and "Create" pressed.
  void RunNew(int command, const char16_t* name, const char16_t* path, bool disabled) {
    host_.dialog_script = [&](DialogPage& dialog, PageSite& site) {
      dialog.SetText(kGroupNameField, name);
      dialog.SetText(kGroupPathField, path);
      dialog.SetText(kGroupDescriptionField, u"about it");
      dialog.SetChecked(kGroupDisabledCheck, disabled);
      // A refused OnOk ends the dialog as cancelled, so a test can tell from the boxes and the
      // stored values whether a group was made.
      return dialog.OnOk(site) ? mb::kIdOk : mb::kIdCancel;
    };
    // The command answers kSOk even when no group is created, as in the tests for the maximum and
    // the missing name. Success must therefore be read from the store.
    ASSERT_EQ(node_.OnMenuCommand(data_, host_, command), kSOk);
  }

  CComponentData data_{module_, [](bool) { return std::unique_ptr<CNodesBase>(); }};
  CGroups node_{module_};
};

TEST_F(GroupNodesTest, ListsBuiltInsThenNamedUserGroupsWithTheEngineDefaultStatus) {
  // Zero means enabled. The other two built-in groups have no status written and must come out as
  // disabled.
  ASSERT_TRUE(WriteNumber(kGroups, u"Exempt users", 0));
  ASSERT_TRUE(WriteNumber(kGroups, u"Exempt recipients type", kGroupList));
  Group(0, u"Sales", 0, kGroupRemoteSecure);
  Group(1, nullptr, 0);                  // no name: not listed
  Group(2, u"Legal", std::nullopt);      // no "Enabled": off, as the engine reads it
  // The nameless entry 1 leaves no gap: Legal is entry 2 in the store but row 4 in the list.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"Exempt users|Enabled|Default AD", "Disclaimer users|Disabled|Default AD",
                                              "Exempt recipients|Disabled|E-mail list", "Sales|Enabled|Secure remote AD",
                                              "Legal|Disabled|Default AD"}));
  EXPECT_EQ(host_.columns.size(), 4u);
  EXPECT_EQ(Utf16ToUtf8(node_.GetChild(1)->GetDisplayName(3)),
            "Use the group 'Disclaimer users' for the list of users that have a disclaimer added.");
}

// One run of the new-group dialog: the command and what is typed, then the values the stored
// record must have.
struct NewCase {
  const char* label;
  int command;
  const char16_t* path;
  bool disabled;
  uint32_t kind;
  // The stored status, where 0 is enabled and 1 is disabled, the reverse of what the number
  // suggests.
  uint32_t enabled;
  // The value that must hold the typed path: "DN" for a directory group, "LIST" for an e-mail
  // list.
  const char16_t* path_value;
};

class NewGroups : public GroupNodesTest, public ::testing::WithParamInterface<NewCase> {};

TEST_P(NewGroups, StoreTheWholeRecordWithTheMarks) {
  const NewCase& c = GetParam();
  // An existing group takes entry 0, so the new one must be appended as entry 1 and the count must
  // become 2.
  Group(0, u"First", 0);
  RunNew(c.command, u"Second", c.path, c.disabled);
  // The streamed text is evaluated only when the expectation fails, and then there is at least one
  // box, so front() has an element.
  EXPECT_TRUE(host_.boxes.empty()) << host_.BoxTexts().front();
  const std::u16string key = EntryKey(kUser, 1);
  EXPECT_EQ(Dword(kUser, kCountValue), 2u);
  EXPECT_EQ(Text(key, u"Name"), "Second");
  EXPECT_EQ(Text(key, u"Description"), "about it");
  EXPECT_EQ(Dword(key, u"Group type"), c.kind);
  EXPECT_EQ(Dword(key, u"Enabled"), c.enabled);
  EXPECT_EQ(Text(key, c.path_value), Utf16ToUtf8(c.path));
  // The dialog script sets none of these three values; a new group must still be stored with them
  // written out.
  EXPECT_EQ(Dword(key, u"PlainText"), 0u);
  EXPECT_EQ(Dword(key, u"HTML"), 0u);
  EXPECT_EQ(Dword(key, u"Apply group to"), 1u);
  // Creating a group must also mark the working copy as having changes that are not applied yet.
  EXPECT_EQ(Dword(kWorkingKey, kUpdateSettingsValue), kChangesPending);
}

// The second case leaves the disabled box clear but gives no path, and the group is still stored
// as disabled (1).
INSTANTIATE_TEST_SUITE_P(
    Dialog, NewGroups,
    ::testing::Values(NewCase{"Directory", kCommandNewDirectoryGroup, u"LDAP://cn=Sales,cn=Users,dc=x", false, 0, 0, u"DN"},
                      NewCase{"DirectoryWithoutPathIsDisabled", kCommandNewDirectoryGroup, u"", false, 0, 1, u"DN"},
                      NewCase{"DisabledBox", kCommandNewDirectoryGroup, u"Sales", true, 0, 1, u"DN"},
                      NewCase{"List", kCommandNewListGroup, u"a@x.test, b@x.test", false, 4, 0, u"LIST"}),
    [](const ::testing::TestParamInfo<NewCase>& info) { return std::string(info.param.label); });

TEST_F(GroupNodesTest, NewGroupRefusesPastTheMaximumAndWithoutAName) {
  ASSERT_TRUE(WriteNumber(kWorkingSettingsKey, u"Maximum user groups", 1));
  Group(0, u"Only", 0);
  RunNew(kCommandNewDirectoryGroup, u"Two", u"Two", false);
  EXPECT_EQ(host_.BoxTexts(), (std::vector<std::string>{
                                  "You have reached the maximum groups allowed. Please delete an old group before "
                                  "adding any more."}));
  // The limit is checked before the dialog opens, so the script given to RunNew has not run.
  EXPECT_TRUE(host_.dialogs.empty());

  // The limit is raised so that the next refusal can come only from the empty name.
  ASSERT_TRUE(WriteNumber(kWorkingSettingsKey, u"Maximum user groups", 5));
  // The host keeps earlier boxes, so they are cleared to compare only the new one.
  host_.boxes.clear();
  RunNew(kCommandNewDirectoryGroup, u"", u"Two", false);
  EXPECT_EQ(host_.BoxTexts(), (std::vector<std::string>{"Enter the name of the group."}));
  EXPECT_EQ(Dword(kUser, kCountValue), 1u);
}

TEST_F(GroupNodesTest, DeletingMovesLaterGroupsDownWithValuesTheConsoleDoesNotKnow) {
  Group(0, u"A", 0);
  Group(1, u"B", 0);
  Group(2, u"C", 0);
  // A value unknown to the console shows that the move copies the whole entry and not just the
  // fields the console reads.
  ASSERT_TRUE(WriteText(EntryKey(kUser, 2), u"Future value", u"kept"));
  // The answer must be prepared before OnDelete, which asks its question during the call.
  host_.Answer(mb::kIdYes);
  // Child 4 is user group 1, "B", after the three built-in rows and "A".
  ASSERT_EQ(Row(4).OnDelete(host_), kSOk);
  EXPECT_EQ(Dword(kUser, kCountValue), 2u);
  EXPECT_EQ(Text(EntryKey(kUser, 0), u"Name"), "A");
  EXPECT_EQ(Text(EntryKey(kUser, 1), u"Name"), "C");
  EXPECT_EQ(Text(EntryKey(kUser, 1), u"Future value"), "kept");
  // C moved from entry 2 to entry 1, so the last entry must be gone and no copy of it may stay
  // past the count.
  EXPECT_FALSE(KeyExists(EntryKey(kUser, 2)));
  // A built-in group is never deleted.
  EXPECT_EQ(Row(0).OnDelete(host_), kSFalse);
}

TEST_F(GroupNodesTest, BothUserPairGroupsCannotBeEnabled) {
  ASSERT_TRUE(WriteNumber(kGroups, u"Exempt users", 0));
  // Exempt users is on (0) and Disclaimer users off (1), so enabling the second would break the
  // rule that only one of the pair may be on.
  ASSERT_TRUE(WriteNumber(kGroups, u"Disclaimer users", 1));
  PropertyPages pages;
  Row(1).CreatePropertyPages(&pages, 0);
  Site site(host_);
  // OnInit fills the controls from the store, so a test makes its changes only after it.
  pages[0]->OnInit(site);
  pages[0]->SetSelected(kGroupStatusChoice, 0);
  EXPECT_FALSE(pages[0]->OnApply(site));
  EXPECT_EQ(host_.BoxTexts(), (std::vector<std::string>{
                                  "You can not enable both the 'Disclaimer users' group and the 'Disclaimer exempt "
                                  "users' group."}));
  // The value is still 1: the refusal comes before the status is stored.
  EXPECT_EQ(Dword(kGroups, u"Disclaimer users"), 1u);
}

TEST_F(GroupNodesTest, AnEmptyBuiltInListIsRefused) {
  PropertyPages pages;
  Row(2).CreatePropertyPages(&pages, 0);
  Site site(host_);
  pages[0]->OnInit(site);
  // The list is chosen while its field is still empty, which the page must refuse.
  pages[0]->SetChecked(kGroupListRadio, true);
  EXPECT_FALSE(pages[0]->OnApply(site));
  ASSERT_EQ(host_.boxes.size(), 1u);
  // Nothing has written this value, and 0xFFFFFFFF is what reading an absent number gives. The
  // refused page has stored no type.
  EXPECT_EQ(Dword(kGroups, u"Exempt recipients type"), 0xFFFFFFFFu);
  pages[0]->SetText(kGroupPathField, u"boss@x.test");
  EXPECT_TRUE(pages[0]->OnApply(site));
  EXPECT_EQ(Dword(kGroups, u"Exempt recipients type"), kGroupList);
  // The list of a built-in group is stored under the group's name followed by "LIST", beside its
  // type.
  EXPECT_EQ(Text(kGroups, u"Exempt recipients LIST"), "boss@x.test");
}

TEST_F(GroupNodesTest, PasswordsAreStoredForTheEngineAndNeverShown) {
  Group(0, u"Secure", 1);
  PropertyPages pages;
  Row(3).CreatePropertyPages(&pages, 0);
  // A directory group has four pages with the logon page second; a list group has three and no
  // logon page.
  ASSERT_EQ(pages.size(), 4u);
  DialogPage& auth = *pages[1];
  Site site(host_);
  auth.OnInit(site);
  EXPECT_EQ(auth.Text(kGroupPasswordField), u"");
  auth.SetChecked(kGroupAuthenticationCheck, true);
  auth.SetText(kGroupUserField, u"binder");
  // The accented letter shows that text outside ASCII survives the encoding and the engine's
  // decoding.
  auth.SetText(kGroupPasswordField, u"s\u00e9cret-1");
  ASSERT_TRUE(auth.OnApply(site));
  const std::u16string key = EntryKey(kUser, 0);
  // Ticking authentication changes the group's type from local to local secure; the logon is part
  // of the type.
  EXPECT_EQ(Dword(key, u"Group type"), kGroupLocalSecure);
  const std::string stored = Text(key, u"ADP");
  // The engine's own decoder reads the stored value, so a change to the console's encoding that
  // the engine cannot read fails here.
  EXPECT_EQ(engine::domains::DecodeProtectedGroupValue(stored), u"s\u00e9cret-1");
  EXPECT_TRUE(host_.boxes.empty());

  // A page opened again shows only that a password is there, and keeps it when left alone.
  PropertyPages again;
  Row(3).CreatePropertyPages(&again, 0);
  again[1]->OnInit(site);
  // A fixed text stands in the field for a stored password. Applying it unchanged must keep the
  // old value and not store this text as the new password.
  EXPECT_EQ(again[1]->Text(kGroupPasswordField), kUnchangedPassword);
  ASSERT_TRUE(again[1]->OnApply(site));
  EXPECT_EQ(Text(key, u"ADP"), stored);

  // Authentication without a user name is dropped; an empty password is stored empty.
  again[1]->SetText(kGroupUserField, u"");
  again[1]->SetText(kGroupPasswordField, u"");
  ASSERT_TRUE(again[1]->OnApply(site));
  EXPECT_EQ(Dword(key, u"Group type"), kGroupLocal);
  EXPECT_EQ(Text(key, u"ADP"), "");
}

TEST_F(GroupNodesTest, AListGroupHasNoLogonAndItsVariantsAreStoredUnderTheGroupsNames) {
  Group(0, u"List", 0, kGroupList);
  // One HTML entry is stored first so that the page's choice has something to offer besides
  // "None".
  ASSERT_TRUE(WriteText(EntryKey(kWorkingHtmlKey, 0), u"Name", u"Html legal"));
  ASSERT_TRUE(WriteNumber(kWorkingHtmlKey, kCountValue, 1));
  PropertyPages pages;
  Row(3).CreatePropertyPages(&pages, 0);
  std::vector<std::u16string> titles;
  for (auto& page : pages) titles.push_back(page->Title());
  EXPECT_EQ(titles, (std::vector<std::u16string>{u"User-defined Group Property Page", u"Importance", u"Sensitivity"}));
  Site site(host_);
  DialogPage& importance = *pages[1];
  importance.OnInit(site);
  importance.SetChecked(kVariantControlBase + 3, true);     // high priority
  // The choice is the third control of the high priority variant: offset 3 for the variant plus 2.
  importance.SetSelected(kVariantControlBase + 3 + 2, 1);   // "None", "Html legal"
  ASSERT_TRUE(importance.OnApply(site));
  const std::u16string key = EntryKey(kUser, 0);
  // In the variants 1 means enabled, the opposite of the group's own "Enabled" value, where 0
  // does.
  EXPECT_EQ(Dword(key, u"Enabled_HP"), 1u);
  // "None" takes position 0 of the choice, so position 1 is HTML entry 0 and that index is stored.
  EXPECT_EQ(Dword(key, u"HTML_HP"), 0u);
  // Low priority was left alone and is stored explicitly as 0, while the name below is never
  // written and reads as absent.
  EXPECT_EQ(Dword(key, u"Enabled_LP"), 0u);
  EXPECT_EQ(Dword(key, u"Enabled_IN_HP"), 0xFFFFFFFFu);
}

// Every page and dialog of a group shows the tooltips below on exactly these controls.
TEST_F(GroupNodesTest, ControlsCarryTheirTooltips) {
  Group(0, u"Directory", 0);
  Group(1, u"List", 0, kGroupList);
  using Tips = std::map<int, std::string>;
  // Collects the tooltips by control id and skips controls that have none. Comparing whole maps
  // therefore catches a missing tooltip, a changed one and one too many.
  const auto tips = [](const DialogPage& page) {
    Tips found;
    for (const Control& c : page.Controls()) {
      if (!c.tooltip.empty()) found[c.id] = Utf16ToUtf8(c.tooltip);
    }
    return found;
  };
  std::map<std::string, Tips> shown;
  const auto open_new = [&](const char* name, int command) {
    host_.dialog_script = [&, name](DialogPage& dialog, PageSite&) {
      shown[name] = tips(dialog);
      // Cancelling stores no group, so the rows used further down keep their places.
      return mb::kIdCancel;
    };
    ASSERT_EQ(node_.OnMenuCommand(data_, host_, command), kSOk);
  };
  open_new("new directory group", kCommandNewDirectoryGroup);
  open_new("new list group", kCommandNewListGroup);
  const auto open_pages = [&](int row, std::initializer_list<const char*> names) {
    PropertyPages pages;
    Row(row).CreatePropertyPages(&pages, 0);
    auto name = names.begin();
    // Pages and names are paired in order until either runs out, so only the leading pages of a
    // group are compared: two of the four for the directory group, one for the list group.
    for (size_t i = 0; i < pages.size() && name != names.end(); ++i, ++name) shown[*name] = tips(*pages[i]);
  };
  open_pages(0, {"built-in type", "built-in authentication"});
  open_pages(3, {"directory group", "directory group authentication"});
  open_pages(4, {"list group"});

  const std::string list_field =
      "Enter a comma separated list of e-mail addresses, e.g. john@example.com, jane@example.com";
  const std::string group_dn = "Distinguished name of the group";
  const std::string pick = "Select an Active Directory group";
  const std::string apply = "Apply the group to internal or external mail or all mail";
  const Tips authentication = {
      {kGroupAuthenticationCheck, "Use authentication when connecting to Active Directory"},
      {kGroupUserField, "User name to use to connect to the server"},
      {kGroupPasswordField, "Password to use to connect to the server"},
      {kGroupTestButton, "Check the group exists in Active Directory"}};
  const std::map<std::string, Tips> expected = {
      {"new directory group",
       {{kGroupNameField, "Name of the group"}, {kGroupAddButton, pick}, {kGroupPathField, group_dn}}},
      {"new list group", {{kGroupNameField, "Name of the group"}, {kGroupAddButton, pick}, {kGroupPathField, list_field}}},
      {"built-in type",
       {{kGroupDirectoryRadio, "Select this option to use the group in the Users section of Active Directory"},
        {kGroupRemoteCheck, "Use a remote Active Directory server"},
        {kGroupServerField, "Server or IP address of the remote server"},
        {kGroupDnField, "Enter the distinguished name of the server, e.g. dc=example,dc=com"},
        {kGroupListRadio, "Select this option to use an e-mail based list"},
        {kGroupPathField, list_field}}},
      {"built-in authentication", authentication},
      {"directory group",
       {{kGroupNameField, "Group name or Active Directory group name"},
        {kGroupAddButton, pick},
        {kGroupPathField, group_dn},
        {kGroupApplyChoice, apply}}},
      {"directory group authentication", authentication},
      {"list group",
       {{kGroupNameField, "Group name or Active Directory group name"},
        {kGroupAddButton, pick},
        {kGroupPathField, list_field},
        {kGroupApplyChoice, apply}}},
  };
  for (const auto& [name, want] : expected) {
    SCOPED_TRACE(name);
    // Looking up a page that was never opened gives an empty map, which differs from the expected
    // one and so fails instead of being passed over.
    EXPECT_EQ(shown[name], want);
  }
}

struct ServerCase {
  const char* label;
  const char16_t* server;
  bool valid;
};

class ServerNames : public ::testing::TestWithParam<ServerCase> {};

TEST_P(ServerNames, AreHostNamesOrAddresses) { EXPECT_EQ(IsServerName(GetParam().server), GetParam().valid); }

// Colons are accepted in "2001:db8::1" but refused in "dc1:389", so a port cannot be passed along
// with a host name. A slash is refused as well, because the text after it would become part of a
// directory path.
INSTANTIATE_TEST_SUITE_P(Typed, ServerNames,
                         ::testing::Values(ServerCase{"Host", u"dc1.example.com", true},
                                           ServerCase{"Ipv4", u"192.0.2.7", true}, ServerCase{"Ipv6", u"2001:db8::1", true},
                                           ServerCase{"Empty", u"", false},
                                           ServerCase{"PathInjection", u"dc1/cn=Admin", false},
                                           ServerCase{"PortInjection", u"dc1:389", false},
                                           ServerCase{"Space", u"dc 1", false}),
                         [](const ::testing::TestParamInfo<ServerCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace drelm::console::testing
