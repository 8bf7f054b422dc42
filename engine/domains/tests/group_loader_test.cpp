// Loading groups from the store: the five types for user-defined and built-in groups, the paths
// and credentials handed to the directory, stored passwords, failures that switch a group off,
// and the refresh of every list.
#include "engine/domains/group_loader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/domains/group_tables.h"
#include "engine/domains/tests/domains_fixture.h"
#include "engine/domains/tests/store_fixture.h"
#include "platform/directory/directory_path.h"
#include "platform/text/utf.h"

namespace drelm::engine::domains {
namespace {

using testing::FakeDirectory;
using testing::RecordingSink;

// Stored passwords made by an independent RC4 (python3-cryptography's ARC4) under the fixed key
// over the UTF-16LE bytes, then Base64: "Secret!" and "Pässwörd" with its terminator.
constexpr std::string_view kSecretStored = "MbXCV/ANv2lhcrpoRBY=";
constexpr std::string_view kPasswordStored = "MrVDV+ANvmlzcjhoFxbC524M";

TEST(DecodeProtectedGroupValue, DecodesWhatTheConsoleStores) {
  EXPECT_EQ(DecodeProtectedGroupValue(kSecretStored), u"Secret!");
  EXPECT_EQ(DecodeProtectedGroupValue(kPasswordStored), u"Pässwörd");
  EXPECT_EQ(DecodeProtectedGroupValue(""), u"");
  EXPECT_FALSE(DecodeProtectedGroupValue("not*base64").has_value());
}

TEST(RemoteGroupPath, AddsTheUsersContainerUnlessTheBaseNamesOne) {
  struct Case {
    const char* name;
    std::u16string_view group;
    std::u16string_view base;
    std::u16string_view expected;
  };
  const Case cases[] = {
      {"ou_base", u"Sales", u"ou=Staff,DC=other,DC=net", u"GC://gc.other.net:3268/CN=Sales,ou=Staff,DC=other,DC=net"},
      {"ou_base_upper", u"Sales", u"OU=Staff,DC=other,DC=net", u"GC://gc.other.net:3268/CN=Sales,OU=Staff,DC=other,DC=net"},
      {"cn_base", u"Sales", u"Cn=Groups,DC=other,DC=net", u"GC://gc.other.net:3268/CN=Sales,Cn=Groups,DC=other,DC=net"},
      {"domain_base", u"Sales", u"DC=other,DC=net", u"GC://gc.other.net:3268/CN=Sales,CN=Users,DC=other,DC=net"},
      {"name_with_comma_escaped", u"Sales, East", u"DC=other,DC=net", u"GC://gc.other.net:3268/CN=Sales\\, East,CN=Users,DC=other,DC=net"},
      {"name_with_plus_and_leading_hash", u"#1+2", u"DC=n", u"GC://gc.other.net:3268/CN=\\#1\\+2,CN=Users,DC=n"},
      {"slash_in_name_kept_inside_the_path", u"Sales/East", u"DC=n", u"GC://gc.other.net:3268/CN=Sales\\/East,CN=Users,DC=n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string path = RemoteGroupPath(u"gc.other.net", c.group, c.base);
    EXPECT_EQ(path, c.expected);
    // The directory module reads the path back to the same server and group.
    const auto parsed = platform::directory::ParseDirectoryPath(platform::text::Utf16ToUtf8(path));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->server, "gc.other.net:3268");
    EXPECT_EQ(parsed->dn.rfind("CN=", 0), 0u);
  }
}

class GroupLoading : public testing::ProductStoreTest {
 protected:
  void SetUp() override {
    ProductStoreTest::SetUp();
    directory_.groups[u"Sales"] = {{u"Ann", u"ann@example.com"}, {u"Bob", std::nullopt}};
    directory_.groups[u"LDAP://CN=Sales,OU=Teams,DC=example,DC=com"] = {{u"Cy", u"cy@example.com"}};
    directory_.groups[u"GC://gc.other.net:3268/CN=Sales,ou=Staff,DC=other,DC=net"] = {{u"Di", u"di@other.net"}};
    directory_.groups[u"GC://gc.other.net:3268/CN=Sales,CN=Users,DC=other,DC=net"] = {{u"Ed", u"ed@other.net"}};
    directory_.groups[u"Disclaimer users"] = {{u"Fay", u"fay@example.com"}};
    directory_.groups[u"GC://gc.other.net:3268/CN=Disclaimer exempt recipients,CN=Users,DC=other,DC=net"] =
        {{u"Gil", u"gil@other.net"}};
  }
  [[nodiscard]] GroupLoadContext Context() { return {Product(), directory_, sink_}; }

  FakeDirectory directory_;
  RecordingSink sink_;
};

TEST_F(GroupLoading, ReadsEachTypeOfUserGroupFromItsOwnKey) {
  struct Case {
    const char* name;
    uint32_t type;
    const char16_t* dn;
    const char16_t* server;
    const char16_t* list;
    std::u16string expectedPath;  // empty: the directory is not asked
    bool withCredentials;
    size_t members;
  };
  const Case cases[] = {
      {"directory_by_name", 0, u"", nullptr, nullptr, u"Sales", false, 2},
      {"directory_by_path", 0, u"LDAP://CN=Sales,OU=Teams,DC=example,DC=com", nullptr, nullptr, u"LDAP://CN=Sales,OU=Teams,DC=example,DC=com", false, 1},
      {"directory_with_credentials", 1, nullptr, nullptr, nullptr, u"Sales", true, 2},
      {"remote_forest", 2, u"ou=Staff,DC=other,DC=net", u"gc.other.net", nullptr, u"GC://gc.other.net:3268/CN=Sales,ou=Staff,DC=other,DC=net", false, 1},
      {"remote_forest_with_credentials", 3, u"DC=other,DC=net", u"gc.other.net", nullptr, u"GC://gc.other.net:3268/CN=Sales,CN=Users,DC=other,DC=net", true, 1},
      {"address_list", 4, nullptr, nullptr, u"a@example.com, b@example.com", u"", false, 2},
      {"unknown_type_loads_nothing", 9, nullptr, nullptr, nullptr, u"", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string key = u"Groups\\User-defined\\" + std::u16string(1, u'0' + (&c - cases));
    const int32_t number = static_cast<int32_t>(&c - cases);
    Put(key, u"Name", u"Sales");
    Put(key, u"Group type", c.type);
    if (c.dn) Put(key, u"DN", c.dn);
    if (c.server) Put(key, u"AD", c.server);
    if (c.list) Put(key, u"LIST", c.list);
    Put(key, u"ADU", u"EXAMPLE\\reader");
    Put(key, u"ADP", std::u16string(kSecretStored.begin(), kSecretStored.end()));
    // The value of the same name under Groups belongs to no user-defined group.
    Put(u"Groups", u"ADP", std::u16string(kPasswordStored.begin(), kPasswordStored.end()));
    directory_.requests.clear();

    GroupSlot slot(0);
    const auto list = LoadGroup(Context(), number, slot);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(slot.IsOn());
    EXPECT_EQ(list->Size(), c.members);
    if (c.expectedPath.empty()) {
      EXPECT_TRUE(directory_.requests.empty());
      continue;
    }
    ASSERT_EQ(directory_.requests.size(), 1u);
    EXPECT_EQ(directory_.requests[0].path, c.expectedPath);
    ASSERT_EQ(directory_.requests[0].credentials.has_value(), c.withCredentials);
    if (c.withCredentials) {
      EXPECT_EQ(directory_.requests[0].credentials->user, u"EXAMPLE\\reader");
      EXPECT_EQ(directory_.requests[0].credentials->password, u"Secret!");
    }
  }
  EXPECT_TRUE(sink_.lines.empty());
}

TEST_F(GroupLoading, ReadsBuiltInGroupsFromPrefixedValues) {
  Put(u"Groups", u"Exempt users", 0u);
  Put(u"Groups", u"Exempt users type", 4u);
  Put(u"Groups", u"Exempt users LIST", u"boss@example.com");
  Put(u"Groups", u"Disclaimer users", 0u);
  Put(u"Groups", u"Disclaimer users DN", u"ignored for a named group");
  Put(u"Groups", u"Exempt recipients", 0u);
  Put(u"Groups", u"Exempt recipients type", 3u);
  Put(u"Groups", u"Exempt recipients AD", u"gc.other.net");
  Put(u"Groups", u"Exempt recipients DN", u"DC=other,DC=net");
  Put(u"Groups", u"Exempt recipients ADU", u"reader");
  Put(u"Groups", u"Exempt recipients ADP", std::u16string(kPasswordStored.begin(), kPasswordStored.end()));

  GroupTables tables;
  LoadBuiltInGroups(tables, Context());
  EXPECT_TRUE(IsUserInGroup(tables, kExemptUsersGroup, u"", u"BOSS@example.com", sink_));
  EXPECT_TRUE(IsUserInGroup(tables, kDisclaimerUsersGroup, u"", u"fay@example.com", sink_));
  EXPECT_TRUE(IsUserInGroup(tables, kExemptRecipientsGroup, u"", u"gil@other.net", sink_));
  EXPECT_FALSE(IsUserInGroup(tables, kExemptRecipientsGroup, u"", u"fay@example.com", sink_));
  ASSERT_EQ(directory_.requests.size(), 2u);
  EXPECT_EQ(directory_.requests[0].path, u"Disclaimer users");
  ASSERT_TRUE(directory_.requests[1].credentials.has_value());
  EXPECT_EQ(directory_.requests[1].credentials->user, u"reader");
  EXPECT_EQ(directory_.requests[1].credentials->password, u"Pässwörd");
  EXPECT_TRUE(sink_.lines.empty());
}

TEST_F(GroupLoading, BuiltInGroupsAreOffUnlessSwitchedOn) {
  Put(u"Groups", u"Exempt users type", 4u);
  Put(u"Groups", u"Exempt users LIST", u"boss@example.com");
  GroupTables tables;
  LoadBuiltInGroups(tables, Context());
  for (const auto& slot : tables.builtIn) EXPECT_FALSE(slot.IsOn());
  EXPECT_FALSE(IsUserInGroup(tables, kExemptUsersGroup, u"", u"boss@example.com", sink_));
  EXPECT_TRUE(directory_.requests.empty());
}

TEST_F(GroupLoading, AGroupThatFailsToLoadIsSwitchedOffWithItsLogLine) {
  struct Case {
    const char* name;
    int32_t number;
    uint32_t type;
    std::string line;
  };
  const Case cases[] = {
      {"directory", 0, 0, "2:Failed to load the group 'Nowhere' (There is no such object on the server.)"},
      {"directory_with_credentials", 0, 1, "2:Failed to load the group 'Nowhere' with authentication (There is no such object on the server.)"},
      {"remote", 0, 2, "2:Failed to load the remote AD group 'Nowhere' (There is no such object on the server.)"},
      {"remote_with_credentials", 0, 3, "2:Failed to load the remote AD group 'Nowhere' with authentication (There is no such object on the server.)"},
      {"empty_list", 0, 4, "2:Failed to load the list for group 'Nowhere'"},
      {"invalid_number", -4, 0, "2:Invalid group index FFFFFFFC"},
  };
  Put(u"Groups\\User-defined\\0", u"Name", u"Nowhere");
  Put(u"Groups\\User-defined\\0", u"LIST", u" , ");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put(u"Groups\\User-defined\\0", u"Group type", c.type);
    RecordingSink sink;
    GroupSlot slot(0);
    EXPECT_EQ(LoadGroup({Product(), directory_, sink}, c.number, slot), nullptr);
    EXPECT_FALSE(slot.IsOn());
    EXPECT_EQ(sink.lines, std::vector<std::string>{c.line});
  }
  // A group that is off is not read at all.
  directory_.requests.clear();
  GroupSlot off(1);
  EXPECT_EQ(LoadGroup(Context(), 0, off), nullptr);
  EXPECT_TRUE(directory_.requests.empty());
}

TEST_F(GroupLoading, RefreshSwapsInNewListsAndSwitchesOffGroupsThatFail) {
  Put(u"Groups", u"Exempt users", 0u);
  Put(u"Groups", u"Exempt users type", 4u);
  Put(u"Groups", u"Exempt users LIST", u"old@example.com");
  GroupTables tables;
  LoadBuiltInGroups(tables, Context());
  tables.userDefined.emplace_back().slot = GroupSlot(0);  // group 0: a directory group
  tables.userDefined.emplace_back().slot = GroupSlot(0);  // group 1: fails on refresh
  tables.userDefined.emplace_back();                      // group 2: off
  Put(u"Groups\\User-defined\\0", u"Name", u"Sales");
  Put(u"Groups\\User-defined\\1", u"Name", u"Gone");
  Put(u"Groups\\User-defined\\2", u"Name", u"Sales");

  Put(u"Groups", u"Exempt users LIST", u"new@example.com");
  EXPECT_TRUE(LoadGroups(tables, Context()));
  EXPECT_TRUE(IsUserInGroup(tables, kExemptUsersGroup, u"", u"new@example.com", sink_));
  EXPECT_FALSE(IsUserInGroup(tables, kExemptUsersGroup, u"", u"old@example.com", sink_));
  EXPECT_TRUE(IsUserInGroup(tables, 0, u"", u"ann@example.com", sink_));
  EXPECT_TRUE(IsUserInGroup(tables, 0, u"Bob", u"", sink_));
  EXPECT_FALSE(tables.userDefined[1].slot.IsOn());
  EXPECT_FALSE(IsUserInGroup(tables, 2, u"", u"ann@example.com", sink_));
  EXPECT_FALSE(IsUserInGroup(tables, 3, u"", u"ann@example.com", sink_));
  EXPECT_FALSE(IsUserInGroup(tables, -4, u"", u"ann@example.com", sink_));
  EXPECT_GT(tables.loadTime.load(), 0);
  EXPECT_EQ(sink_.lines,
            (std::vector<std::string>{
                "3:Loading the groups for Drelm Disclaimer",
                "2:Failed to load the group 'Gone' (There is no such object on the server.)",
                "3:Finished loading the groups for Drelm Disclaimer"}));
  EXPECT_EQ(directory_.requests.size(), 2u);  // groups 0 and 1; the group that is off is skipped
}

}  // namespace
}  // namespace drelm::engine::domains
