// The domain folders over a working copy: the wizard's summary and what Finish stores, domain
// names, disclaimer lists that map to record indexes, pages and deletion that keep the other
// side, and the folders' message views.
#include <gtest/gtest.h>

#include "console/core/console_keys.h"
#include "console/core/domain_nodes.h"
#include "console/core/working_copy.h"
#include "console_store.h"
#include "platform/text/utf.h"

namespace drelm::console::testing {
namespace {

using platform::text::Utf16ToUtf8;
// Takes the domain wizard, the property pages and the row deletion through their calls and reads
// back the values they store. One record holds both sides of a domain: the external side under
// plain names such as "PlainText", the internal side under names with _IN, and further suffixes
// for the marks. The external and internal folders are two views of that one list, so a page must
// leave the other side alone while a deletion takes both. Pages are given OnInit() before a test
// reads or sets their controls.
const std::u16string kDomains = kWorkingDomainsKey;
const std::u16string kPlain = kWorkingPlainTextKey;
const std::u16string kHtml = kWorkingHtmlKey;
// Stands for "no disclaimer" and is also what Dword() returns when the value is missing.
constexpr uint32_t kNone = 0xFFFFFFFFu;

using Site = RecordingPageSite;

class DomainNodesTest : public ConsoleStoreTest {
 protected:
  // A null name makes a record that counts and takes up an index but has no "Name", so list
  // positions and record indexes drift apart.
  static void Disclaimer(const std::u16string& list, int index, const char16_t* name) {
    if (name != nullptr) ASSERT_TRUE(WriteText(EntryKey(list, index), u"Name", name));
    else ASSERT_TRUE(WriteText(EntryKey(list, index), u"Bottom disclaimer", u"nameless"));
    ASSERT_TRUE(WriteNumber(list, kCountValue, std::max<uint32_t>(ListCount(list), index + 1)));
  }
  static void Domain(int index, const char16_t* name) {
    ASSERT_TRUE(WriteText(EntryKey(kDomains, index), u"DomainName", name));
    ASSERT_TRUE(WriteNumber(kDomains, kCountValue, std::max<uint32_t>(ListCount(kDomains), index + 1)));
  }
  CDomainFolder& External() { return *static_cast<CDomainFolder*>(node_.GetChild(0)); }
  CDomainFolder& Internal() { return *static_cast<CDomainFolder*>(node_.GetChild(1)); }
  // Shows the folder again before taking the row, so that the rows reflect what the test has
  // written since.
  CDomainServer& Row(CDomainFolder& folder, int index) {
    host_.rows.clear();
    folder.OnShow(host_, true, 1);
    return *static_cast<CDomainServer*>(folder.GetChild(index));
  }

  CDomainServers node_{module_};
};

TEST_F(DomainNodesTest, TheWizardSummarisesAndStoresTheWholeDomainWithItsMarks) {
  Disclaimer(kPlain, 0, u"Plain legal");
  Disclaimer(kHtml, 0, u"Html legal");
  Disclaimer(kHtml, 1, u"Html sales");
  PropertyPages pages;
  ASSERT_EQ(node_.CreatePropertyPages(&pages, 0), kSOk);
  ASSERT_EQ(pages.size(), 5u);
  Site site(host_);
  for (auto& page : pages) page->OnInit(site);
  EXPECT_EQ(Utf16ToUtf8(pages[0]->Controls()[1].label),
            "This wizard will help you through the steps needed to create an e-mail domain.\n\nYou will:\r\n\r\n"
            "  \u2022  Add the e-mail domain.\r\n  \u2022  Set up the external disclaimer to use.\r\n"
            "  \u2022  Set up the internal disclaimer to use.\r\n  \u2022  View a summary of your set up.\r\n");

  // Spaces around the name and the leading @ are dropped, and the capital E is kept.
  pages[1]->SetText(kDomainNameField, u" @Example.org ");
  ASSERT_EQ(pages[1]->OnWizardNext(site), kWizardDefault);
  // Entry 0 is "None", so entry 2 is record 1, the value expected under "HTML" below. The
  // plain-text choice is left as the page set it, which is record 0.
  pages[2]->SetSelected(kHtmlChoice, 2);  // "None", "Html legal", "Html sales"
  // The summary is built when its page becomes active, so this has to come after the choices.
  ASSERT_TRUE(pages[4]->OnSetActive(site));
  EXPECT_EQ(site.buttons, wizard::kBack | wizard::kFinish);
  EXPECT_EQ(Utf16ToUtf8(pages[4]->Text(kDomainSummaryField)),
            "Add the e-mail domain: Example.org\r\n\r\nExternal disclaimer: Enabled\r\n  Plain text: Plain legal\r\n"
            "  HTML: Html sales\r\n\r\nInternal disclaimer: Disabled\r\n\r\n");

  ASSERT_TRUE(pages[4]->OnWizardFinish(site));
  const std::u16string key = EntryKey(kDomains, 0);
  EXPECT_EQ(Dword(kDomains, kCountValue), 1u);
  EXPECT_EQ(Text(key, u"DomainName"), "Example.org");
  // 0 is the enabled state here and 1 the disabled one, as the summary's "Enabled" and "Disabled"
  // show.
  EXPECT_EQ(Dword(key, u"Enabled"), 0u);
  EXPECT_EQ(Dword(key, u"PlainText"), 0u);
  EXPECT_EQ(Dword(key, u"HTML"), 1u);
  // The internal side says "none" in full: missing values would read as "enabled, disclaimer 0".
  EXPECT_EQ(Dword(key, u"Enabled_IN"), 1u);
  EXPECT_EQ(Dword(key, u"PlainText_IN"), kNone);
  EXPECT_EQ(Dword(key, u"HTML_IN"), kNone);
  // The marks work the other way round from "Enabled": they start at 0, and checking one stores 1.
  for (const char16_t* name : {u"Enabled_HP", u"Enabled_IN_CON", u"Enabled_PRI"}) EXPECT_EQ(Dword(key, name), 0u);
  EXPECT_EQ(Dword(key, u"PlainText_IN_PER"), kNone);
  EXPECT_EQ(Dword(kWorkingKey, kUpdateSettingsValue), kChangesPending);
  EXPECT_EQ(Dword(kWorkingSettingsKey, kVersionValue), 1u);
}

struct NameCase {
  const char* label;
  const char16_t* typed;
  const char* stored;  // "" when refused
};

class DomainNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(DomainNames, AreHostNamesWithoutTheAt) {
  std::u16string refusal;
  const std::u16string name = CheckDomainName(GetParam().typed, &refusal);
  // For a refused name only the refusal counts; the returned text is printed if the check fails
  // but is not compared.
  if (*GetParam().stored == 0) {
    EXPECT_FALSE(refusal.empty()) << Utf16ToUtf8(name);
  } else {
    EXPECT_TRUE(refusal.empty()) << Utf16ToUtf8(refusal);
    EXPECT_EQ(Utf16ToUtf8(name), GetParam().stored);
  }
}

INSTANTIATE_TEST_SUITE_P(Typed, DomainNames,
                         ::testing::Values(NameCase{"Plain", u"example.com", "example.com"},
                                           NameCase{"LeadingAt", u"@mail.example.co.uk", "mail.example.co.uk"},
                                           NameCase{"Spaces", u"  example.com ", "example.com"},
                                           NameCase{"Empty", u"", ""}, NameCase{"OnlyAt", u"@", ""},
                                           NameCase{"Address", u"john@example.com", ""},
                                           NameCase{"EmptyLabel", u"example..com", ""},
                                           NameCase{"HyphenEdge", u"-example.com", ""},
                                           NameCase{"Blank", u"exa mple.com", ""}),
                         [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

TEST_F(DomainNodesTest, TheWizardRefusesAnEmptyDomain) {
  PropertyPages pages;
  node_.CreatePropertyPages(&pages, 0);
  Site site(host_);
  pages[1]->OnInit(site);
  pages[1]->SetText(kDomainNameField, u"@");
  // The page stays open after one box, so the wizard cannot reach Finish without a domain.
  EXPECT_EQ(pages[1]->OnWizardNext(site), kWizardStay);
  EXPECT_EQ(host_.boxes.size(), 1u);
}

// The first domain is offered from the administrator's directory address; once there is a
// domain, nothing is offered.
TEST_F(DomainNodesTest, TheWizardOffersTheDirectoryDomainFirst) {
  ConsoleServerHelpers helpers;
  helpers.current_user_mail = [] { return std::u16string(u"ada@mail.drelm.test"); };
  // The fixture's own module has no helpers, so this test needs a module and node of its own over
  // the same store.
  ConsoleModule module(host_, helpers);
  CDomainServers node(module);
  Site site(host_);
  // The first pass finds no domain and offers the part of the address from the @ on. Domain() at
  // the end of that pass makes the second one find a domain and offer nothing.
  for (const char16_t* expected : {u"@mail.drelm.test", u""}) {
    PropertyPages pages;
    ASSERT_EQ(node.CreatePropertyPages(&pages, 0), kSOk);
    pages[1]->OnInit(site);
    EXPECT_EQ(pages[1]->Text(kDomainNameField), expected);
    Domain(0, u"example.org");
  }
}

TEST_F(DomainNodesTest, DisclaimerListsMapEntriesToRecordIndexes) {
  Disclaimer(kPlain, 0, u"First");
  Disclaimer(kPlain, 1, nullptr);  // a record without a name adds no entry
  Disclaimer(kPlain, 2, u"Third");
  Domain(0, u"example.org");
  // The stored number is a record index, not a position in the list the administrator sees.
  ASSERT_TRUE(WriteNumber(EntryKey(kDomains, 0), u"PlainText", 2));
  ASSERT_TRUE(WriteNumber(EntryKey(kDomains, 0), u"HTML", 3));  // no HTML disclaimers at all

  const DisclaimerChoice choice = MakeDisclaimerChoice(0, 2);
  // "None" adds an entry in front and the nameless record 1 takes one away, so record 2 happens to
  // be entry 2 as well. "First" shows the difference: it is entry 1 but record 0.
  EXPECT_EQ(choice.words, (std::vector<std::u16string>{u"None", u"First", u"Third"}));
  EXPECT_EQ(choice.selected, 2);
  // A choice of a record that does not exist selects nothing, rather than falling back to "None"
  // or to another disclaimer. With no HTML disclaimers that list is disabled.
  EXPECT_EQ(MakeDisclaimerChoice(0, 5).selected, -1);
  EXPECT_FALSE(MakeDisclaimerChoice(1, 0).enabled);

  CDomainServer& row = Row(External(), 0);
  EXPECT_EQ(Utf16ToUtf8(row.GetDisplayName(2)), "Third");
  EXPECT_EQ(Utf16ToUtf8(row.GetDisplayName(3)), "Not defined");
  PropertyPages pages;
  row.CreatePropertyPages(&pages, 0);
  Site site(host_);
  pages[0]->OnInit(site);
  pages[0]->SetSelected(kPlainChoice, 1);  // "First"
  ASSERT_TRUE(pages[0]->OnApply(site));
  EXPECT_EQ(Dword(EntryKey(kDomains, 0), u"PlainText"), 0u);
  // The HTML choice of 3 pointed at no record. Applying the page replaces it with none, so it
  // cannot come to mean a disclaimer added later.
  EXPECT_EQ(Dword(EntryKey(kDomains, 0), u"HTML"), kNone);
}

TEST_F(DomainNodesTest, PagesAndDeletionKeepTheOtherSide) {
  for (int i = 0; i < 3; ++i) {
    Domain(i, i == 0 ? u"a.example" : i == 1 ? u"b.example" : u"c.example");
    // Each domain gets its own numbers, 10 to 12 and 20 to 22, so a value read later tells which
    // domain it came from.
    ASSERT_TRUE(WriteNumber(EntryKey(kDomains, i), u"PlainText_IN", 10 + i));
    ASSERT_TRUE(WriteNumber(EntryKey(kDomains, i), u"HTML_IN_PRI", 20 + i));
    ASSERT_TRUE(WriteText(EntryKey(kDomains, i), u"Note", u"kept"));
  }
  Disclaimer(kPlain, 0, u"Legal");
  // An external page of b.example.
  PropertyPages pages;
  Row(External(), 1).CreatePropertyPages(&pages, 0);
  Site site(host_);
  for (auto& page : pages) page->OnInit(site);
  pages[0]->SetSelected(kDomainStatusChoice, 1);
  pages[0]->SetSelected(kPlainChoice, 1);
  pages[2]->SetChecked(kVariantControlBase + 3 * 5, true);  // confidential
  // Every page is applied, including those that were not changed, and still the internal 11 must
  // survive.
  for (auto& page : pages) ASSERT_TRUE(page->OnApply(site));
  EXPECT_EQ(Dword(EntryKey(kDomains, 1), u"Enabled"), 1u);
  EXPECT_EQ(Dword(EntryKey(kDomains, 1), u"PlainText"), 0u);
  EXPECT_EQ(Dword(EntryKey(kDomains, 1), u"Enabled_CON"), 1u);
  EXPECT_EQ(Dword(EntryKey(kDomains, 1), u"PlainText_IN"), 11u);

  host_.Answer(mb::kIdYes);
  // Deleting from the internal folder removes the whole domain, external side included. b.example
  // moves to index 0 and c.example to index 1, so HTML_IN_PRI there is 20 + 2 = 22, and "Note",
  // which no page shows, moves along.
  ASSERT_EQ(Row(Internal(), 0).OnDelete(host_), kSOk);
  EXPECT_EQ(host_.BoxTexts().back(), "Are you sure you want to delete the domain?");
  EXPECT_EQ(Dword(kDomains, kCountValue), 2u);
  EXPECT_EQ(Text(EntryKey(kDomains, 0), u"DomainName"), "b.example");
  EXPECT_EQ(Dword(EntryKey(kDomains, 0), u"Enabled"), 1u);
  EXPECT_EQ(Dword(EntryKey(kDomains, 0), u"PlainText_IN"), 11u);
  EXPECT_EQ(Dword(EntryKey(kDomains, 1), u"HTML_IN_PRI"), 22u);
  EXPECT_EQ(Text(EntryKey(kDomains, 1), u"Note"), "kept");
  EXPECT_FALSE(KeyExists(EntryKey(kDomains, 2)));
}

TEST_F(DomainNodesTest, DisabledFoldersSayWhy) {
  Domain(0, u"example.org");
  ASSERT_TRUE(WriteNumber(kWorkingSettingsKey, u"Add to internal mail", 1));
  // The folder counts as empty although a domain exists, because internal disclaimers cannot be
  // used with these settings.
  EXPECT_TRUE(Internal().IsEmptyNode());
  Internal().OnShow(host_, true, 1);
  ASSERT_EQ(host_.message_views.size(), 1u);
  EXPECT_EQ(Utf16ToUtf8(host_.message_views.front()).rfind("Internal|The delivery type is set to external", 0), 0u);
  // With this value missing, the message gave the delivery type as the reason. Setting it to 0
  // removes that reason, and the next one, the disabled internal disclaimers, is shown instead.
  ASSERT_TRUE(WriteNumber(kWorkingKey, u"Mail SMTP type", 0));
  Internal().OnShow(host_, true, 1);
  EXPECT_EQ(Utf16ToUtf8(host_.message_views.back()).rfind("Internal|Internal disclaimers are disabled.", 0), 0u);
  EXPECT_FALSE(External().IsEmptyNode());
}

}  // namespace
}  // namespace drelm::console::testing
