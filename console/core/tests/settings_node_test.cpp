// The settings node over a working copy: the rows and their defaults, what each kind of page
// stores or refuses, the unique tag, the node's own pages, and the change saved with its marks.
#include <gtest/gtest.h>

#include <algorithm>

#include "console/core/console_keys.h"
#include "console/core/settings_node.h"
#include "console/core/working_copy.h"
#include "console_store.h"
#include "platform/text/utf.h"

namespace drelm::console::testing {
namespace {

using platform::text::Utf16ToUtf8;
using platform::text::Utf8ToUtf16;
const std::u16string kSettings = kWorkingSettingsKey;

using Site = RecordingPageSite;

class SettingsNodeTest : public ConsoleStoreTest {
 protected:
  // Calls BuildSettingItems before each search, so take the row afresh instead of holding a
  // reference across calls. The cast relies on every child of this node being a CSetting.
  CSetting& Row(const std::u16string& name) {
    node_.BuildSettingItems();
    for (int i = 0; i < node_.GetChildCount(); ++i) {
      auto* row = static_cast<CSetting*>(node_.GetChild(i));
      if (row->GetDisplayName(0) == name) return *row;
    }
    // Thrown because a reference cannot be null; gtest reports the exception as a failure of the
    // test, with the row's name in it.
    throw std::runtime_error("no row " + Utf16ToUtf8(name));
  }
  // Apply - the row's page opened, given a selection (when >= -1) or a text, and applied.
  bool Apply(const std::u16string& name, int selection, const std::u16string& text = u"") {
    CSetting& row = Row(name);
    PropertyPages pages;
    row.CreatePropertyPages(&pages, 0);
    DialogPage& page = *pages.front();
    Site site(host_);
    // The page is initialised before it is edited, in the order a user would meet it.
    page.OnInit(site);
    // -1 goes to the page as "nothing selected", while anything lower, written as -2 in the tests,
    // means the text is used instead.
    if (selection >= -1) page.SetSelected(kSettingChoice, selection);
    else page.SetText(kSettingText, text);
    return page.OnApply(site);
  }
  // Opens the row's page without applying it and returns the text of the selected list entry, or
  // "none" when the index is negative. It reads the choice list, so it suits only options that
  // have one.
  std::string ShownSelection(const std::u16string& name) {
    PropertyPages pages;
    Row(name).CreatePropertyPages(&pages, 0);
    Site site(host_);
    pages.front()->OnInit(site);
    const Control* combo = pages.front()->Find(kSettingChoice);
    return combo->selected < 0 ? "none" : Utf16ToUtf8(combo->items[static_cast<size_t>(combo->selected)]);
  }

  CSettings node_{module_};
};

TEST_F(SettingsNodeTest, AFreshWorkingCopyShowsEveryOptionWithItsDefaultAndWritesNothing) {
  ASSERT_EQ(node_.OnShow(host_, true, 1), kSOk);
  ASSERT_EQ(host_.rows.size(), 31u);
  std::vector<std::string> shown;
  for (auto& [row, image] : host_.rows) {
    EXPECT_EQ(image, 20);
    shown.push_back(Utf16ToUtf8(row->GetDisplayName(0)) + "=" + Utf16ToUtf8(row->GetDisplayName(1)));
  }
  const std::vector<std::string> expected = {
      "Add to external mail=Enabled", "Add to internal mail=Enabled", "Disclaimer size=4096",
      "Use plain text for HTML=No", "Use plain text for enriched=No", "Use plain text for rich text=Yes",
      "Convert plain text to HTML=No", "Add to status=No", "Fix HTML code=Disabled",
      "Remove duplicate disclaimers=Yes", "Use tagged disclaimers=Complex", "Use a unique tag=No",
      "Remove old images=Yes", "Ignore TNEF mail=No", "Ignore HTTP-DAV mail=No", "Add to calendar messages=No",
      "Add to contact messages=Yes", "Track IM recipients=Yes", "Exempt mailer=Not defined",
      "Use header recipients for local=No", "Exempt recipient domain=Not defined",
      "Ignore TNEF HTML element=Not defined", "Exempt TNEF attachment=Not defined", "Ignore Outlook voting=Yes",
      "Exempt text=Not defined", "AD update rate=14400", "Maximum message size=0", "Maximum disclaimers=100",
      "Maximum user groups=100", "Process TNEF and MAPI=Yes", "Process AD/user fields=Enabled"};
  // Compared as one list, so the order of the rows is checked along with their defaults.
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(host_.columns.size(), 3u);
  // The defaults above are shown without being stored: displaying the node must not even create
  // the keys.
  EXPECT_FALSE(KeyExists(kSettings));
  EXPECT_FALSE(KeyExists(kWorkingKey));
}

// One row per kind of page and per check: what is stored (or kept), and the box shown.
struct ApplyCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold only
  // characters gtest allows there.
  const char* label;
  const char16_t* option;
  uint32_t stored_before;  // 0xFFFFFFFF: nothing stored
  int selection;           // >= -1: a list choice; -2: the text below
  const char16_t* text;
  bool accepted;
  uint32_t stored_after;   // 0xFFFFFFFF: nothing stored
  const char* box;         // the start of the box's text, "" for none
};

// Runs each table row through a page in a store of its own, then checks the stored value, the
// version, the pending mark and the box together.
class SettingApply : public SettingsNodeTest, public ::testing::WithParamInterface<ApplyCase> {};

TEST_P(SettingApply, StoresOrRefuses) {
  const ApplyCase& c = GetParam();
  // 0xFFFFFFFF is also what Dword gives for a missing value when no fallback is passed, so one
  // number can stand for "nothing stored" on both sides of the comparison.
  if (c.stored_before != 0xFFFFFFFFu) {
    ASSERT_TRUE(WriteNumber(kSettings, c.option, c.stored_before));
  }
  // The fallback of 0 lets a store without a version count as version 0, so the first change is
  // expected to make it 1.
  const uint32_t version = Dword(kSettings, kVersionValue, 0);
  EXPECT_EQ(Apply(c.option, c.selection, c.text ? c.text : u""), c.accepted);
  EXPECT_EQ(Dword(kSettings, c.option), c.stored_after);
  // Acceptance is not the same as change. In ForeignValueKeptWhenNothingChosen the apply succeeds
  // but 3 stays 3, so the version must stand still; in Number, nothing stored becomes 2048 and the
  // version goes up by one.
  const bool changed = c.stored_after != c.stored_before;
  EXPECT_EQ(Dword(kSettings, kVersionValue, 0), changed ? version + 1 : version);
  if (changed) {
    EXPECT_EQ(Dword(kWorkingKey, kUpdateSettingsValue), kChangesPending);
  }
  if (*c.box == 0) {
    EXPECT_TRUE(host_.boxes.empty()) << host_.BoxTexts().front();
  } else {
    ASSERT_EQ(host_.boxes.size(), 1u);
    EXPECT_EQ(host_.BoxTexts().front().rfind(c.box, 0), 0u) << host_.BoxTexts().front();
  }
}

constexpr uint32_t kNone = 0xFFFFFFFFu;
// The on/off lists store the index of the choice, 0 for enabled and 1 for disabled. The yes/no
// lists store 3 for the first entry and 4 for the second. Refused rows repeat the earlier value in
// stored_after, as NumberEmpty does with 500.
INSTANTIATE_TEST_SUITE_P(
    Pages, SettingApply,
    ::testing::Values(
        ApplyCase{"OnOffDisabled", u"Add to external mail", kNone, 1, nullptr, true, 1, ""},
        ApplyCase{"OnOffEnabledFromDisabledDefault", u"Fix HTML code", kNone, 0, nullptr, true, 0, ""},
        ApplyCase{"YesNoYes", u"Use plain text for HTML", kNone, 0, nullptr, true, 3, ""},
        ApplyCase{"YesNoNo", u"Use plain text for rich text", kNone, 1, nullptr, true, 4, ""},
        // A foreign 3 on an on/off switch keeps the on/off list: nothing selected, nothing written.
        ApplyCase{"ForeignValueKeptWhenNothingChosen", u"Add to external mail", 3, -1, nullptr, true, 3, ""},
        ApplyCase{"ForeignValueReplacedByAChoice", u"Add to external mail", 3, 0, nullptr, true, 0, ""},
        ApplyCase{"DuplicateTagSimple", u"Use tagged disclaimers", kNone, 0, nullptr, true, 0, ""},
        ApplyCase{"Number", u"Disclaimer size", kNone, -2, u"2048", true, 2048, ""},
        ApplyCase{"NumberBelowRange", u"Disclaimer size", kNone, -2, u"1", false, kNone, "'Disclaimer size' must"},
        ApplyCase{"NumberEmpty", u"Disclaimer size", 500, -2, u"", false, 500, "Enter a whole number"},
        ApplyCase{"NumberNotDigits", u"Maximum message size", kNone, -2, u"12kb", false, kNone,
                  "Enter a whole number"},
        ApplyCase{"NumberOverflow", u"AD update rate", kNone, -2, u"99999999999", false, kNone,
                  "Enter a whole number"},
        ApplyCase{"UnlimitedMessageSize", u"Maximum message size", 100, -2, u"0", true, 0, ""},
        // Asked about a very short directory refresh; the default answer (No) keeps the page open.
        ApplyCase{"ShortRefreshAskedAndDeclined", u"AD update rate", kNone, -2, u"30", false, kNone,
                  "An 'AD update rate' of 30 seconds"}),
    [](const ::testing::TestParamInfo<ApplyCase>& info) { return std::string(info.param.label); });

// The option decides which list its page offers, while the row's text follows the number. A 3
// under an on/off option therefore reads "Yes" in the row, yet its page has no matching entry to
// select.
TEST_F(SettingsNodeTest, ChoiceListsFollowTheOptionNotTheStoredNumber) {
  ASSERT_TRUE(WriteNumber(kSettings, u"Add to external mail", 3));
  ASSERT_TRUE(WriteNumber(kSettings, u"Use plain text for HTML", 0));
  EXPECT_EQ(ShownSelection(u"Add to external mail"), "none");
  EXPECT_EQ(Utf16ToUtf8(Row(u"Add to external mail").GetDisplayName(1)), "Yes");
  EXPECT_EQ(ShownSelection(u"Use plain text for HTML"), "none");
  ASSERT_TRUE(WriteNumber(kSettings, u"Use tagged disclaimers", 7));
  // A number with no text of its own is shown as it is, so the user can still see what is stored.
  EXPECT_EQ(Utf16ToUtf8(Row(u"Use tagged disclaimers").GetDisplayName(1)), "(value 7)");
  EXPECT_EQ(ShownSelection(u"Use tagged disclaimers"), "none");
}

TEST_F(SettingsNodeTest, TextOptionsAreKeptWholeOrRefusedNeverCut) {
  // 255 characters is the longest text accepted; adding one more makes the 256 named in the box.
  const std::u16string fits(255, u'x');
  ASSERT_TRUE(Apply(u"Exempt text", -2, fits));
  EXPECT_EQ(ReadText(kSettings, u"Exempt text"), fits);
  EXPECT_FALSE(Apply(u"Exempt text", -2, fits + u"y"));
  // The refused text must leave the earlier one whole, neither replaced nor shortened.
  EXPECT_EQ(ReadText(kSettings, u"Exempt text"), fits);
  ASSERT_EQ(host_.boxes.size(), 1u);
  EXPECT_EQ(host_.BoxTexts().front(),
            "The text for 'Exempt text' is 256 characters long, but at most 255 characters can be stored. Please "
            "shorten it.");
  EXPECT_EQ(Utf16ToUtf8(Row(u"Exempt text").GetDisplayName(1)), std::string(255, 'x'));
}

TEST_F(SettingsNodeTest, AMaximumIsNeverSetBelowTheRecordsThere) {
  // Sets up three disclaimer records, with the count and the entries in agreement.
  ASSERT_TRUE(WriteNumber(kWorkingPlainTextKey, kCountValue, 3));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(WriteText(EntryKey(kWorkingPlainTextKey, i), u"Name", u"d"));
  // With three records, a maximum of 2 is refused and nothing is stored, while 3 is accepted: the
  // limit may equal the number of records but not fall below it.
  EXPECT_FALSE(Apply(u"Maximum disclaimers", -2, u"2"));
  EXPECT_EQ(Dword(kSettings, u"Maximum disclaimers"), kNone);
  EXPECT_TRUE(Apply(u"Maximum disclaimers", -2, u"3"));
  EXPECT_EQ(Dword(kSettings, u"Maximum disclaimers"), 3u);
}

TEST_F(SettingsNodeTest, TheUniqueTagIsMadeOnceAndNeverReplaced) {
  ASSERT_TRUE(Apply(u"Use a unique tag", 0));
  const std::optional<std::u16string> tag = ReadText(kSettings, kUniqueTagValue);
  ASSERT_TRUE(tag);
  // 36 characters of uppercase hex digits and dashes, the length of a GUID written without braces.
  EXPECT_EQ(tag->size(), 36u);
  EXPECT_TRUE(std::all_of(tag->begin(), tag->end(), [](char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || c == u'-';
  })) << Utf16ToUtf8(*tag);
  // Switching the option off stores 4 but leaves the tag in place, so switching it on again must
  // find the same tag and not make a second one.
  ASSERT_TRUE(Apply(u"Use a unique tag", 1));
  EXPECT_EQ(Dword(kSettings, u"Use a unique tag"), 4u);
  ASSERT_TRUE(Apply(u"Use a unique tag", 0));
  EXPECT_EQ(ReadText(kSettings, kUniqueTagValue), tag);
}

class SettingsPagesTest : public SettingsNodeTest {
 protected:
  // ApplyNodePage - page (0 General, 1 SMTP) opened, changed by edit, applied.
  bool ApplyNodePage(size_t index, const std::function<void(DialogPage&)>& edit) {
    PropertyPages pages;
    node_.CreatePropertyPages(&pages, 0);
    Site site(host_);
    DialogPage& page = *pages[index];
    page.OnInit(site);
    edit(page);
    const bool applied = page.OnApply(site);
    // Copied out because the site is local to this call, and the tests look at the notifications
    // afterwards.
    notified_ = site.notified;
    return applied;
  }
  // The nodes reported by the most recent ApplyNodePage only; each call replaces the list.
  std::vector<CNodesBase*> notified_;
};

TEST_F(SettingsPagesTest, GeneralPageKeepsSeparatorsWhenEmptiedAndStoresTheCheckedBits) {
  PropertyPages pages;
  node_.CreatePropertyPages(&pages, 0);
  Site site(host_);
  pages[0]->OnInit(site);
  // Nothing is stored yet, so this is the length of the built-in default text.
  EXPECT_EQ(pages[0]->Text(kReplySeparatorsEdit).size(), 359u);

  ASSERT_TRUE(ApplyNodePage(0, [](DialogPage& p) {
    p.SetText(kReplySeparatorsEdit, u"-- ; __");
    p.SetChecked(kIgnoreHtmlCheck, true);
  }));
  EXPECT_EQ(Text(kSettings, kReplySeparatorsValue), "-- ; __");
  // The HTML box alone gives 4. With all three boxes checked the value is 7, so dashes and
  // underscores share the remaining 3.
  EXPECT_EQ(Dword(kSettings, kDuplicateRemovalValue), 4u);
  EXPECT_EQ(notified_, std::vector<CNodesBase*>{&node_});
  ASSERT_TRUE(ApplyNodePage(0, [](DialogPage& p) {
    p.SetText(kReplySeparatorsEdit, u"");
    for (int box : {kIgnoreDashesCheck, kIgnoreUnderscoresCheck, kIgnoreHtmlCheck}) p.SetChecked(box, true);
  }));
  // An emptied box does not erase the stored separators, although the check boxes applied with it
  // are saved.
  EXPECT_EQ(Text(kSettings, kReplySeparatorsValue), "-- ; __");
  EXPECT_EQ(Dword(kSettings, kDuplicateRemovalValue), 7u);
  // Two successful applies, one step each. The second counts once even though it was asked to
  // change both text and boxes.
  EXPECT_EQ(Dword(kSettings, kVersionValue), 2u);

  // A text of 2048 characters is refused, and the stored one stays.
  EXPECT_FALSE(ApplyNodePage(0, [](DialogPage& p) { p.SetText(kReplySeparatorsEdit, std::u16string(2048, u'-')); }));
  EXPECT_EQ(Text(kSettings, kReplySeparatorsValue), "-- ; __");
}

TEST_F(SettingsPagesTest, SmtpServiceIsNotChosenWithoutAServiceThatReachesIt) {
  // No service answers in this store's root.
  ASSERT_TRUE(ApplyNodePage(1, [](DialogPage& p) { p.SetSelected(kUseSmtpChoice, 0); }));
  // The apply succeeds, but the choice of entry 0 is stored as 4, the value for No, and the box
  // gives the reason.
  EXPECT_EQ(Dword(kSettings, kUseSmtpServiceValue), 4u);
  ASSERT_EQ(host_.boxes.size(), 1u);
  EXPECT_EQ(host_.boxes.front().text, kServiceNotRunningText);
  EXPECT_EQ(host_.boxes.front().caption, kConsoleCaption);

  host_.boxes.clear();
  // Choosing No needs no service, so the same value is reached without a box.
  ASSERT_TRUE(ApplyNodePage(1, [](DialogPage& p) { p.SetSelected(kUseSmtpChoice, 1); }));
  EXPECT_EQ(Dword(kSettings, kUseSmtpServiceValue), 4u);
  EXPECT_TRUE(host_.boxes.empty());
}

TEST_F(SettingsNodeTest, AChangeThatFailsHalfWayLeavesNothingBehind) {
  const int32_t result = node_.SaveChange(host_, [] {
    // The write happens first and the callback then returns false, which imitates a change that
    // fails after part of it is already stored.
    return WriteNumber(kWorkingSettingsKey, u"Disclaimer size", 99) && false;
  });
  EXPECT_NE(result, kSOk);
  // The callback's own write must be undone, and neither the version nor the pending mark may
  // appear, or the failed change would look like one waiting to be sent.
  EXPECT_EQ(Dword(kSettings, u"Disclaimer size"), kNone);
  EXPECT_EQ(Dword(kSettings, kVersionValue), kNone);
  EXPECT_EQ(Dword(kWorkingKey, kUpdateSettingsValue), kNone);
}

}  // namespace
}  // namespace drelm::console::testing
