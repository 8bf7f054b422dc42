// The road of a message's disclaimer choice against a real directory: a store with disclaimers,
// a domain and directory groups, loaded by LoadSettings, the sender's group found through the
// private slapd (scripts/slapd-fixture, the common directory tests' tree), and the disclaimer
// inserted by CreateAndAddDisclaimer through the engine's callouts on the installed record.
#include <gtest/gtest.h>

#include <string>

#include "common/codecs/base64.h"
#include "common/codecs/rc4.h"
#include "common/directory/tests/slapd_fixture.h"
#include "engine/config/settings_callouts.h"
#include "engine/config/settings_reload.h"
#include "engine/config/settings_state.h"
#include "engine/config/tests/config_fixture.h"
#include "engine/domains/group_loader.h"
#include "engine/domains/group_tables.h"
#include "engine/insert/body_insertion.h"
#include "engine/insert/reply_separator.h"

namespace drelm::engine::config {
namespace {

using insert::DisclaimerBodyType;
using insert::MailDetails;

class SlapdEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(fixture_.Start(
        {std::string(DRELM_SOURCE_DIR) + "/common/directory/tests/fixtures/tree.ldif"}))
        << "the private slapd did not start";
  }
  void TearDown() override { fixture_.Stop(); }

 private:
  common::testing::SlapdFixture fixture_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SlapdEnvironment);

// StoredPassword - "ADP" as the console writes it: Base64 of the RC4-enciphered UTF-16LE bytes.
std::u16string StoredPassword(std::u16string_view password) {
  std::string bytes;
  for (char16_t c : password) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  common::Rc4Crypt(bytes.data(), bytes.size(), domains::kProtectedValueKey.data(),
                   domains::kProtectedValueKey.size());
  const std::string text = common::Base64EncodeToString(bytes);
  return std::u16string(text.begin(), text.end());
}

class EngineRoad : public testing::ConfigStoreTest {
 protected:
  void SetUp() override {
    ConfigStoreTest::SetUp();
    Running();
    AddDisclaimers(0, 3, u"plain");  // bottom texts "plain 0", "plain 1", "plain 2"
    SetNumber(u"Domains", u"Count", 1);
    SetText(u"Domains\\0", u"DomainName", u"@drelm.test");
    SetNumber(u"Domains\\0", u"PlainText", 0);
    SetNumber(u"Domains\\0", u"PlainText_IN", 0);
    SetNumber(u"Groups\\User-defined", u"Count", 2);
    // Group 0: the directory group "Sales" by name (Carol comes in through the nested "Team").
    const std::u16string sales = u"Groups\\User-defined\\0";
    SetNumber(sales, u"Enabled", 0);
    SetText(sales, u"Name", u"Sales");
    SetNumber(sales, u"Group type", 0);
    SetNumber(sales, u"Apply group to", 2);
    SetNumber(sales, u"PlainText", 1);
    // Group 1: a group only a bound user may read, by path with stored credentials.
    const std::u16string restricted = u"Groups\\User-defined\\1";
    SetNumber(restricted, u"Enabled", 0);
    SetText(restricted, u"Name", u"Restricted");
    SetText(restricted, u"DN", u"LDAP://cn=Restricted,ou=Private,dc=drelm,dc=test");
    SetNumber(restricted, u"Group type", 1);
    SetText(restricted, u"ADU", u"cn=Binder,cn=Users,dc=drelm,dc=test");
    SetText(restricted, u"ADP", StoredPassword(u"binder-pass1"));
    SetNumber(restricted, u"PlainText", 2);
  }

  // Deliver - the plain-text body after the disclaimer step for a sender, its group found as
  // the sender-group decision finds it (the first group that holds the sender).
  std::u16string Deliver(std::u16string_view sender, insert::HResult* result = nullptr) {
    const SettingsPtr settings = CurrentSettings();
    MailDetails details;
    details.domainIndex = 0;
    for (size_t n = 0; n < settings->groups.userDefined.size(); ++n) {
      if (domains::IsUserInGroup(settings->groups, static_cast<int32_t>(n), u"", sender, sink_)) {
        details.groupIndex = static_cast<int32_t>(n);
        break;
      }
    }
    MessageInsertContext message(settings, sink_);
    std::u16string body = u"Hello,\r\nthe figures are attached.\r\n";
    const insert::AddOutcome outcome = insert::CreateAndAddDisclaimer(
        body, details, DisclaimerBodyType::kPlainText, message.Context());
    if (result) *result = outcome.result;
    return body;
  }
};

TEST_F(EngineRoad, GroupMembersGetTheGroupsDisclaimerOthersTheDomains) {
  ASSERT_TRUE(LoadSettings(false, sink_));
  const SettingsPtr settings = CurrentSettings();
  ASSERT_EQ(settings->domains.size(), 1u);
  ASSERT_EQ(settings->groups.userDefined.size(), 2u);
  ASSERT_TRUE(settings->groups.userDefined[0].slot.IsOn()) << ::testing::PrintToString(sink_.lines);
  ASSERT_TRUE(settings->groups.userDefined[1].slot.IsOn()) << ::testing::PrintToString(sink_.lines);

  struct Case {
    const char* name;
    std::u16string_view sender;
    std::u16string_view disclaimer;
  };
  const Case cases[] = {
      {"direct_member", u"dave@drelm.test", u"plain 1"},
      {"nested_member_other_case", u"CAROL@drelm.test", u"plain 1"},
      {"member_only_with_credentials", u"eve@drelm.test", u"plain 2"},
      {"no_member", u"xavier@drelm.test", u"plain 0"},
  };
  for (const Case& c : cases) {
    insert::HResult result = insert::kEFail;
    const std::u16string body = Deliver(c.sender, &result);
    EXPECT_EQ(result, insert::kDisclaimerAdded) << c.name;
    EXPECT_NE(body.find(c.disclaimer), std::u16string::npos) << c.name;
    for (std::u16string_view other : {u"plain 0", u"plain 1", u"plain 2"}) {
      if (other != c.disclaimer) {
        EXPECT_EQ(body.find(other), std::u16string::npos) << c.name;
      }
    }
  }
}

TEST_F(EngineRoad, ARefreshSwapsNewListsIntoTheRecordMessagesHold) {
  ASSERT_TRUE(LoadSettings(false, sink_));
  const SettingsPtr held = CurrentSettings();
  ASSERT_FALSE(domains::IsUserInGroup(held->groups, 0, u"", u"new@drelm.test", sink_));
  // The group becomes an address list; the refresh reads it from the store.
  SetNumber(u"Groups\\User-defined\\0", u"Group type", 4);
  SetText(u"Groups\\User-defined\\0", u"LIST", u"new@drelm.test,other@drelm.test");
  const ReloadHooks hooks = EngineReloadHooks(sink_);
  ASSERT_TRUE(hooks.loadGroups());
  EXPECT_TRUE(domains::IsUserInGroup(held->groups, 0, u"", u"new@drelm.test", sink_));
  EXPECT_FALSE(domains::IsUserInGroup(held->groups, 0, u"", u"dave@drelm.test", sink_));
  EXPECT_TRUE(sink_.Has("3 Finished loading the groups for Drelm Disclaimer"));
}

TEST_F(EngineRoad, ExemptTextAndTheExportsReadTheInstalledRecord) {
  SetText(u"Settings", u"Exempt text", u"no  disclaimer");
  SetNumber(u"Settings", u"Disclaimer size", 2048);
  ASSERT_TRUE(LoadSettings(false, sink_));
  EXPECT_EQ(GetMaximumDisclaimerSize(), 2048);
  EXPECT_EQ(CheckForExemptText(u"Please, NO disclaimer here", sink_), 1);
  EXPECT_EQ(CheckForExemptText(u"A normal body", sink_), 0);

  MessageInsertContext message(CurrentSettings(), sink_);
  std::u16string body = u"Text with no disclaimer wanted\r\n";
  MailDetails details;
  details.domainIndex = 0;
  const insert::AddOutcome outcome =
      insert::CreateAndAddDisclaimer(body, details, DisclaimerBodyType::kPlainText, message.Context());
  EXPECT_EQ(outcome.result, insert::kNothingAdded);
  EXPECT_EQ(body, u"Text with no disclaimer wanted\r\n");

  char16_t path[64] = u"";
  char16_t contentId[32] = u"";
  EXPECT_EQ(GetAttachmentListItem(0, 0, path, 64, contentId, 32, sink_),
            static_cast<int32_t>(0x80004005u));  // no HTML records loaded
  EXPECT_EQ(path[0], u'\0');
}

}  // namespace
}  // namespace drelm::engine::config
