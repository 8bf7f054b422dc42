// Reading the domain and group tables from a store fixture: variant switches, derived columns,
// choices out of range, the count clamps, and groups that are off keeping their numbers.
#include "engine/domains/domain_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/domains/disclaimer_choice.h"
#include "engine/domains/tests/domains_fixture.h"
#include "engine/domains/tests/store_fixture.h"

namespace drelm::engine::domains {
namespace {

using testing::FakeDirectory;
using testing::RecordingSink;

constexpr size_t kPlain = 0, kHtml = 1, kEnriched = 2, kRich = 3;

// At(sets, variant) - one set of a side.
const ChoiceSet& At(const ChoiceSets& sets, Variant variant) {
  return sets[static_cast<size_t>(variant)];
}

class DomainTable : public testing::ProductStoreTest {
 protected:
  void SetUp() override {
    ProductStoreTest::SetUp();
    // Domain 0: external high priority and internal confidential on, some choices out of range.
    Put(u"Domains", u"Count", 2u);
    const std::u16string d0 = u"Domains\\0";
    Put(d0, u"DomainName", u"@Example.COM");
    Put(d0, u"Enabled_IN", 1u);
    Put(d0, u"PlainText", 1u);
    Put(d0, u"PlainText_IN", 2u);
    Put(d0, u"Enabled_HP", 1u);
    Put(d0, u"PlainText_HP", 0u);
    Put(d0, u"PlainText_LP", 2u);  // its switch is off: the normal choice serves
    Put(d0, u"Enabled_IN_CON", 1u);
    Put(d0, u"PlainText_IN_CON", 3u);  // out of range: 3 plain-text records
    Put(d0, u"HTML", 4u);
    Put(d0, u"HTML_HP", 0xFFFFFFFFu);  // stored "none"
    Put(d0, u"HTML_IN", 5u);           // out of range: 5 HTML records
    Put(d0, u"HTML_IN_CON", 1u);
    // Domain 1: nothing but a name; every choice reads 0.
    Put(u"Domains\\1", u"DomainName", u"other.org");
    // A third entry beyond "Count" is never read.
    Put(u"Domains\\2", u"DomainName", u"unread.net");
  }

  ChoiceLoadOptions options_{insert::kNo, insert::kNo, insert::kYes, 3, 5};
  RecordingSink sink_;
};

TEST_F(DomainTable, ReadsSwitchesChoicesAndDerivedColumns) {
  const auto domains = LoadDomains(Product(), options_, 250, sink_);
  ASSERT_EQ(domains.size(), 2u);
  const DomainEntry& d = domains[0];
  EXPECT_EQ(d.name, u"@Example.COM");
  EXPECT_EQ(d.matchName, u"example.com");  // as the matcher compares it
  EXPECT_EQ(d.enabled, 0u);
  EXPECT_EQ(d.enabledInternal, 1u);

  struct Case {
    const char* name;
    const ChoiceSet& set;
    uint32_t enabled;
    std::array<int32_t, 4> choice;  // plain, HTML, enriched, rich text
  };
  const Case cases[] = {
      {"external_normal", At(d.external, Variant::kNormal), 0, {1, 4, -1, 1}},
      {"external_high", At(d.external, Variant::kHighPriority), 1, {0, -1, -1, 0}},
      {"external_low_off_takes_normal_plain", At(d.external, Variant::kLowPriority), 0, {1, 0, -1, 1}},
      {"internal_normal_html_out_of_range", At(d.internal, Variant::kNormal), 0, {2, -1, -1, 2}},
      {"internal_confidential_plain_out_of_range", At(d.internal, Variant::kConfidential), 1, {-1, 1, -1, -1}},
      {"internal_personal_off", At(d.internal, Variant::kPersonal), 0, {2, 0, -1, 2}},
      {"empty_entry", At(domains[1].external, Variant::kNormal), 0, {0, 0, -1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.set.enabled, c.enabled);
    EXPECT_EQ(c.set.choice, c.choice);
  }
  EXPECT_TRUE(sink_.Has(
      "3:PlainText_IN_CON disclaimer 4 (max 3) is out of range and will be set to 'None'  Domains\\0"));
  EXPECT_TRUE(sink_.Has(
      "3:HTML_IN disclaimer 6 (max 5) is out of range and will be set to 'None'  Domains\\0"));
  EXPECT_EQ(sink_.lines.size(), 2u);  // the stored -1 is no error
}

TEST_F(DomainTable, ChoicesAreCheckedAgainstTheRecordsActuallyLoaded) {
  // With 150 HTML records in the store but 100 loaded, a choice of 120 becomes none.
  Put(u"Domains\\1", u"HTML", 120u);
  options_.htmlCount = 100;
  const auto domains = LoadDomains(Product(), options_, 250, sink_);
  EXPECT_EQ(At(domains[1].external, Variant::kNormal).choice[kHtml], -1);
  EXPECT_TRUE(sink_.Has(
      "3:HTML disclaimer 121 (max 100) is out of range and will be set to 'None'  Domains\\1"));

  // No records loaded at all: every choice is none.
  RecordingSink sink;
  const auto none = LoadDomains(Product(), ChoiceLoadOptions{insert::kNo, insert::kNo, insert::kYes, 0, 0}, 250, sink);
  for (const auto& set : none[1].external) EXPECT_EQ(set.choice, (std::array<int32_t, 4>{-1, -1, -1, -1}));
}

TEST_F(DomainTable, PlainTextForHtmlAndEnrichedCopiesThePlainTextChoices) {
  options_.usePlainTextForHtml = insert::kYes;
  options_.usePlainTextForEnriched = insert::kYes;
  options_.usePlainTextForRichText = insert::kNo;
  const auto domains = LoadDomains(Product(), options_, 250, sink_);
  for (const auto* side : {&domains[0].external, &domains[0].internal}) {
    for (const auto& set : *side) {
      EXPECT_EQ(set.choice[kHtml], set.choice[kPlain]);
      EXPECT_EQ(set.choice[kEnriched], set.choice[kPlain]);
      EXPECT_EQ(set.choice[kRich], -1);
    }
  }
  // The stored HTML choices are not read, so none of them is reported.
  EXPECT_EQ(sink_.lines.size(), 1u);
}

TEST_F(DomainTable, CountIsClampedAndASnapshotReadsTheSame) {
  EXPECT_EQ(LoadDomains(Product(), options_, 1, sink_).size(), 1u);
  Put(u"Domains", u"Count", 3u);
  platform::registry::RegSnapshot snapshot;
  ASSERT_EQ(snapshot.Load(testing::HKEY_LOCAL_MACHINE, testing::kProductPath), 0);
  const auto domains = LoadDomains(snapshot.Key(), options_, 250, sink_);
  ASSERT_EQ(domains.size(), 3u);
  EXPECT_EQ(domains[2].name, u"unread.net");
  EXPECT_EQ(At(domains[0].external, Variant::kHighPriority).choice[kPlain], 0);
}

TEST_F(DomainTable, LoadedEntriesDriveTheChoice) {
  const auto domains = LoadDomains(Product(), options_, 250, sink_);
  insert::MailDetails details;
  details.domainIndex = 0;
  details.importance = 2;
  EXPECT_EQ(ChooseDisclaimer(domains, {}, details, DisclaimerBodyType::kPlainText, sink_), 0);
  EXPECT_EQ(ChooseDisclaimer(domains, {}, details, DisclaimerBodyType::kHtml, sink_), -1);
  details.internal = true;
  details.importance = 0;
  details.sensitivity = 3;
  EXPECT_EQ(ChooseDisclaimer(domains, {}, details, DisclaimerBodyType::kPlainText, sink_), -1);
  EXPECT_EQ(ChooseDisclaimer(domains, {}, details, DisclaimerBodyType::kHtml, sink_), 1);
}

class GroupTable : public testing::ProductStoreTest {
 protected:
  [[nodiscard]] GroupLoadContext Context() { return {Product(), directory_, sink_}; }
  FakeDirectory directory_;
  RecordingSink sink_;
};

TEST_F(GroupTable, GroupsThatAreOffKeepTheirNumbersAndHoldNothingElse) {
  Put(u"Groups\\User-defined", u"Count", 4u);
  const std::u16string g0 = u"Groups\\User-defined\\0";
  Put(g0, u"Enabled", 0u);
  Put(g0, u"Name", u"Sales");
  Put(g0, u"Group type", 4u);
  Put(g0, u"LIST", u"ann@example.com,bob@example.com");
  Put(g0, u"Apply group to", 2u);
  Put(g0, u"PlainText", 1u);
  Put(g0, u"Enabled_PRI", 1u);
  Put(g0, u"PlainText_PRI", 0u);
  Put(g0, u"HTML_PRI", 7u);  // ignored: HTML comes from plain text here
  const std::u16string g1 = u"Groups\\User-defined\\1";
  Put(g1, u"Name", u"Off by default");  // "Enabled" absent: 1
  Put(g1, u"LIST", u"ann@example.com");
  const std::u16string g2 = u"Groups\\User-defined\\2";
  Put(g2, u"Enabled", 0u);
  Put(g2, u"Name", u"Directory");
  Put(g2, u"DN", u"LDAP://CN=Missing,DC=example,DC=com");
  const std::u16string g3 = u"Groups\\User-defined\\3";
  Put(g3, u"Enabled", 0u);
  Put(g3, u"Name", u"Beyond the clamp");

  ChoiceLoadOptions options{insert::kYes, insert::kNo, insert::kYes, 2, 2};
  GroupTables tables;
  LoadUserGroups(tables, Context(), options, 3);
  ASSERT_EQ(tables.userDefined.size(), 3u);

  const GroupEntry& sales = tables.userDefined[0];
  EXPECT_TRUE(sales.slot.IsOn());
  EXPECT_EQ(sales.name, u"Sales");
  EXPECT_EQ(sales.applyTo, 2u);
  EXPECT_FALSE(sales.dn.has_value());
  EXPECT_EQ(sales.LogName(), u"Sales");
  for (const auto& set : sales.sets) EXPECT_EQ(set.choice[kHtml], set.choice[kPlain]);
  EXPECT_EQ(At(sales.sets, Variant::kPrivate).choice, (std::array<int32_t, 4>{0, 0, -1, 0}));
  EXPECT_EQ(At(sales.sets, Variant::kNormal).choice, (std::array<int32_t, 4>{1, 1, -1, 1}));
  EXPECT_TRUE(IsUserInGroup(tables, 0, u"", u"Bob@Example.com", sink_));

  const GroupEntry& off = tables.userDefined[1];
  EXPECT_FALSE(off.slot.IsOn());
  EXPECT_TRUE(off.name.empty());
  EXPECT_EQ(off.applyTo, kApplyExternalOnly);
  EXPECT_FALSE(IsUserInGroup(tables, 1, u"", u"ann@example.com", sink_));

  const GroupEntry& failed = tables.userDefined[2];
  EXPECT_FALSE(failed.slot.IsOn());
  EXPECT_EQ(failed.LogName(), u"LDAP://CN=Missing,DC=example,DC=com");
  EXPECT_EQ(sink_.lines,
            std::vector<std::string>{"2:Failed to load the group 'Directory' (There is no such "
                                     "object on the server.)"});
}

}  // namespace
}  // namespace drelm::engine::domains
