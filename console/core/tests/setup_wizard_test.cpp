// The set-up wizard over a store: the pages write the scratch key, the internal disclaimer stays
// reachable, the summary byte for byte, a cancelled run comes back with its values, and Finish
// puts it all into the working copy.
#include <gtest/gtest.h>

#include "console/core/console_keys.h"
#include "console/core/setup_wizard.h"
#include "console/core/working_copy.h"
#include "console_store.h"
#include "platform/text/utf.h"

namespace drelm::console::testing {
namespace {

using platform::text::Utf16ToUtf8;
// A std::u16string, so that subkeys can be appended with +, as in kScratch + u"\\Domains\\0".
const std::u16string kScratch = kWizardScratchKey;

using Site = RecordingPageSite;

// Drives the pages by hand in the order a wizard would: Open builds and initialises them, Page
// activates one, Next leaves it. The store lives as long as the test, so a second Open in the same
// test sees whatever the first run left in the scratch key.
class SetupWizardTest : public ConsoleStoreTest {
 protected:
  // Calling this again throws the old page objects away without OnWizardFinish, which is how a
  // test plays a cancelled run. The ASSERT returns from Open only, not from the calling test, and
  // on a wrong count the pages stay uninitialised.
  void Open() {
    pages_.clear();
    AddSetupWizardPages(module_, &pages_);
    ASSERT_EQ(pages_.size(), 8u);
    for (auto& page : pages_) page->OnInit(site_);
  }
  // Not a plain getter: each call activates the page again through OnSetActive, so keep the
  // reference when several controls are set. The index is the page's place in the wizard, from 0
  // for the start page to 7 for the summary, and is not range-checked.
  DialogPage& Page(size_t i) {
    EXPECT_TRUE(pages_[i]->OnSetActive(site_));
    return *pages_[i];
  }
  // Goes to pages_ directly and does not activate the page, so OnWizardNext sees the controls as
  // the test left them. kWizardDefault means the wizard may move on.
  int Next(size_t i) { return pages_[i]->OnWizardNext(site_); }

  PropertyPages pages_;
  // Built over the base class's host_, so boxes that pages raise through the site can be read back
  // from host_.BoxTexts().
  Site site_{host_};
};

TEST_F(SetupWizardTest, ThePagesBuildAWorkingConfiguration) {
  Open();
  // Compared byte for byte, so the bare \n\n before "You will:" and the \r\n used after it both
  // count.
  EXPECT_EQ(Utf16ToUtf8(Page(0).Find(kSetupStartText)->label),
            "This wizard will help you through the steps needed to set up Drelm Disclaimer on your system.\n\nYou "
            "will:\r\n\r\n  \u2022  Set up the mail domain(s) used.\r\n  \u2022  Set up the default external "
            "disclaimer to use.\r\n  \u2022  Set up the default internal disclaimer to use.\r\n  \u2022  Add mail "
            "archiving.\r\n  \u2022  Supply an administrator e-mail address.\r\n  \u2022  Restrict use to a list of "
            "comma seperated e-mail addresses.\r\n  \u2022  View a summary of your set up.\r\n");
  DialogPage& domains = Page(1);
  // The leading @ is accepted and dropped: the summary and the stored DomainName below both read
  // "example.org".
  domains.SetText(kSetupDomainEdit, u"@example.org");
  domains.OnCommand(site_, kSetupAddDomainButton, ControlEvent::kClicked);
  EXPECT_EQ(host_.BoxTexts().back(), "The domain has been successfully added.");
  EXPECT_EQ(Utf16ToUtf8(domains.Find(kSetupDomainCount)->label), "1 Domain(s) added");
  domains.SetText(kSetupDomainEdit, u"bad domain");
  domains.OnCommand(site_, kSetupAddDomainButton, ControlEvent::kClicked);
  // rfind with position 0 returns 0 only if the text starts with the phrase, so the rest of the
  // message is left open.
  EXPECT_EQ(host_.BoxTexts().back().rfind("The domain entered is invalid.", 0), 0u);
  ASSERT_EQ(Next(1), kWizardDefault);

  DialogPage& external = Page(2);
  EXPECT_TRUE(external.Checked(kSetupExternalCheck));
  EXPECT_EQ(external.Text(kSetupDisclaimerText), kDefaultExternalDisclaimer);
  external.SetChecked(kSetupExternalCheck, false);  // internal only
  ASSERT_EQ(Next(2), kWizardDefault);
  DialogPage& internal = Page(3);
  internal.SetText(kSetupDisclaimerText, u"Internal only.");
  ASSERT_EQ(Next(3), kWizardDefault);
  DialogPage& archiving = Page(4);
  archiving.SetChecked(kSetupArchiveCheck, true);
  archiving.SetChecked(kSetupArchiveFolderCheck, true);
  archiving.SetText(kSetupArchiveFolder, u"/var/mail/archive");
  ASSERT_EQ(Next(4), kWizardDefault);
  Page(5).SetText(kSetupAdminAddress, u"admin@example.org");
  ASSERT_EQ(Next(5), kWizardDefault);
  Page(6).SetChecked(kSetupGroupCheck, false);
  ASSERT_EQ(Next(6), kWizardDefault);

  // The summary gathers what pages 1 to 6 stored when they were left, so each Next above has to
  // come first. Only the folder box was ticked on the archiving page, hence Yes for the folder and
  // No for the e-mail address.
  EXPECT_EQ(Utf16ToUtf8(Page(7).Text(kSetupSummaryText)),
            "Domains:\r\n  example.org\r\nDisclaimers:\r\n  External disclaimer: Disabled\r\n  Internal disclaimer: "
            "Enabled\r\nArchiving:\r\n  Archive mail to a folder: Yes\r\n  Archive mail to an e-mail address: No\r\n"
            "Admin:\r\n  Send status messages to: admin@example.org\r\nGroup:\r\n  Disclaimer users group: "
            "Disabled\r\n");
  ASSERT_TRUE(pages_[7]->OnWizardFinish(site_));

  // The internal text is record 1 and the list holds it.
  const std::u16string plain = std::u16string(kWorkingKey) + u"\\Disclaimers\\PlainText";
  // Two records although the external disclaimer was switched off: its default text still takes
  // record 0, which puts the internal text at record 1.
  EXPECT_EQ(Dword(plain, kCountValue), 2u);
  EXPECT_EQ(Text(EntryKey(plain, 1), u"Bottom disclaimer"), "Internal only.");
  EXPECT_EQ(Text(EntryKey(plain, 0), u"Name"), "Default external disclaimer");
  const std::u16string domain = std::u16string(kWorkingDomainsKey) + u"\\0";
  EXPECT_EQ(Text(domain, u"DomainName"), "example.org");
  // The same number as the internal text's record above, so this value depends on the order in
  // which the records are written.
  EXPECT_EQ(Dword(domain, u"PlainText_IN"), 1u);
  EXPECT_EQ(Dword(kWorkingSettingsKey, u"Add to external mail"), 1u);
  EXPECT_EQ(Dword(kWorkingSettingsKey, u"Add to internal mail"), 0u);
  EXPECT_EQ(Dword(kWorkingSettingsKey, u"Use plain text for HTML"), 3u);
  EXPECT_EQ(Text(kWorkingSettingsKey, u"Archive folder"), "/var/mail/archive");
  EXPECT_EQ(Dword(kWorkingGroupsKey, u"Disclaimer users"), 1u);
  // Finish has to remove the scratch key; a run that is only cancelled leaves it, and the next run
  // reads its values from there.
  EXPECT_FALSE(KeyExists(kScratch));
}

TEST_F(SetupWizardTest, LeavingWithoutADomainWarnsAndMovesOn) {
  Open();
  // Called only to activate the page; nothing is typed, so the next step meets an empty list and
  // an empty edit field.
  Page(1);
  EXPECT_EQ(Next(1), kWizardDefault);
  // The whole list is compared, so a second box would fail the test as well as a wrong text.
  EXPECT_EQ(host_.BoxTexts(),
            std::vector<std::string>{
                "No mail domains have been added. Without a mail domain, no disclaimers will be added."});
  // A typed but unadded domain is offered; Yes adds it without a further box.
  Page(1).SetText(kSetupDomainEdit, u"example.net");
  // The answer is queued before Next, because the box is raised and answered inside that call.
  host_.Answer(mb::kIdYes);
  EXPECT_EQ(Next(1), kWizardDefault);
  // The question being the last box also shows that no "successfully added" box followed, unlike
  // after a click on the Add button.
  EXPECT_EQ(host_.BoxTexts().back(), "No mail domains have been added. Would you like to add the domain 'example.net'?");
  // The domain is in the scratch key as soon as the page is left, before any Finish.
  EXPECT_EQ(Text(kScratch + u"\\Domains\\0", u"DomainName"), "example.net");
}

TEST_F(SetupWizardTest, ACancelledRunComesBackWithItsValues) {
  Open();
  Page(2).SetText(kSetupDisclaimerText, u"Our own words.");
  ASSERT_EQ(Next(2), kWizardDefault);
  Page(5).SetText(kSetupAdminAddress, u"postmaster@example.org");
  ASSERT_EQ(Next(5), kWizardDefault);
  // The page objects are new, so the texts checked below cannot come from the old controls.
  Open();  // cancelled, run again
  EXPECT_EQ(Page(2).Text(kSetupDisclaimerText), u"Our own words.");
  EXPECT_EQ(Page(5).Text(kSetupAdminAddress), u"postmaster@example.org");
  // Page 3 was never left with Next in the first run, so nothing was stored for it and it shows
  // its default.
  EXPECT_EQ(Page(3).Text(kSetupDisclaimerText), kDefaultInternalDisclaimer);
}

// With a directory, the administrator's own address fills the mail domain (before the first
// domain is added) and the administrator's address (until one was stored).
TEST_F(SetupWizardTest, TheDirectoryAddressOfTheUserIsOffered) {
  // Captured by reference in the helper, so it is declared before the module that holds the helper
  // and outlives it.
  int asked = 0;
  ConsoleServerHelpers helpers;
  helpers.current_user_mail = [&asked] {
    ++asked;
    return std::u16string(u"ada@mail.drelm.test");
  };
  // The helpers go in through the constructor, so the test needs its own module, and it repeats
  // the steps of Open with that module instead of module_.
  ConsoleModule module(host_, helpers);
  pages_.clear();
  AddSetupWizardPages(module, &pages_);
  for (auto& page : pages_) page->OnInit(site_);
  EXPECT_EQ(Page(1).Text(kSetupDomainEdit), u"@mail.drelm.test");
  EXPECT_EQ(Page(5).Text(kSetupAdminAddress), u"ada@mail.drelm.test");
  // A stored address and an added domain win over the directory's.
  Page(5).SetText(kSetupAdminAddress, u"postmaster@example.org");
  ASSERT_EQ(Next(5), kWizardDefault);
  // The offered domain was never added with the button, so leaving page 1 asks about it. Yes
  // stores it without the @.
  host_.Answer(mb::kIdYes);
  ASSERT_EQ(Next(1), kWizardDefault);
  ASSERT_EQ(Text(kScratch + u"\\Domains\\0", u"DomainName"), "mail.drelm.test");
  pages_.clear();
  AddSetupWizardPages(module, &pages_);
  for (auto& page : pages_) page->OnInit(site_);
  EXPECT_EQ(Page(1).Text(kSetupDomainEdit), u"");
  EXPECT_EQ(Page(5).Text(kSetupAdminAddress), u"postmaster@example.org");
  // Pages 1 and 5 are activated five times in all, so a lookup on each activation would go over
  // the limit.
  EXPECT_LE(asked, 3);  // once per page that needed it
}

}  // namespace
}  // namespace drelm::console::testing
