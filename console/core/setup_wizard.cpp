// setup_wizard.cpp - the set-up wizard's pages, the scratch key and the commit.
#include "console/core/setup_wizard.h"

#include <functional>
#include <utility>

#include "common/strings/message_format.h"
#include "common/registry/registry.h"
#include "console/core/console_keys.h"
#include "console/core/directory_pickers.h"
#include "console/core/domain_nodes.h"
#include "console/core/setting_values.h"
#include "console/core/working_copy.h"
#include "platform/registry/registry.h"

namespace drelm::console {

// Collects domains, disclaimers, archiving, an administrator address and a user restriction
// through a series of wizard pages, and applies them together at the end. An input page fills its
// controls from a scratch registry key whenever it becomes active and stores them there on both
// Next and Back. Finish copies the scratch key over the working key and deletes it in one
// transaction, so the pages leave the working copy alone until then. Page classes find their
// header and buttons by position in kPages, so the table, those positions and the order in
// AddSetupWizardPages must change together.
const char16_t kDefaultExternalDisclaimer[] =
    u"This e-mail is confidential and may contain legally privileged information.\r\nIf you are not the intended "
    u"recipient, you should not copy, distribute,\r\ndisclose or use the information it contains, please e-mail the "
    u"sender\r\nimmediately and delete this message from your system.\r\nNote: e-mails are susceptible to "
    u"corruption, interception and unauthorised\r\namendment; we do not accept liability for any such changes, or "
    u"for their\r\nconsequences. You should be aware that we may monitor your e-mails and\r\ntheir content.\r\n";
const char16_t kDefaultInternalDisclaimer[] =
    u"This e-mail is confidential and may contain legally privileged information.\r\nIf you are not the intended "
    u"recipient you are notified that disclosing,\r\ncopying, distributing or taking any action in reliance on the "
    u"contents\r\nof this information is strictly prohibited.\r\n";

namespace {

constexpr char16_t kTitle[] = u"Drelm Disclaimer Wizard";
// Objects in one source file are initialised in the order they are written, so this must stay
// above the four paths built from it.
const std::u16string kScratch = kWizardScratchKey;
const std::u16string kScratchDomains = kScratch + u"\\Domains";
const std::u16string kScratchSettings = kScratch + u"\\Settings";
const std::u16string kScratchGroups = kScratch + u"\\Groups";
const std::u16string kScratchPlain = kScratch + u"\\Disclaimers\\PlainText";

struct PageRow {
  int dialog;
  const char16_t* header;
  const char16_t* heading;  // of the summary
  unsigned buttons;
};
// The constructors below pick their rows by number, from 0 for the start page to 7 for the
// summary. A row added in the middle shifts the numbers after it.
constexpr PageRow kPages[] = {
    {kSetupStartPage, nullptr, nullptr, wizard::kNext},
    {kSetupDomainPage, u"Set up the mail domain(s) used", u"Domains", wizard::kBack | wizard::kNext},
    {kSetupExternalPage, u"Set up the default external disclaimer to use", u"Disclaimers", wizard::kBack | wizard::kNext},
    {kSetupInternalPage, u"Set up the default internal disclaimer to use", nullptr, wizard::kBack | wizard::kNext},
    {kSetupArchivingPage, u"Add mail archiving", u"Archiving", wizard::kBack | wizard::kNext},
    {kSetupAdminPage, u"Supply an administrator e-mail address", u"Admin", wizard::kBack | wizard::kNext},
    {kSetupGroupPage, u"Restrict use to a list of comma seperated e-mail addresses", u"Group",
     wizard::kBack | wizard::kNext},
    {kSetupSummaryPage, u"View a summary of your set up", nullptr, wizard::kBack | wizard::kFinish},
};

// A template that cannot be formatted gives empty text rather than an error.
std::u16string Format(std::u16string_view templ, const std::u16string& a) {
  return common::FormatMessageText<char16_t>(templ, a).value_or(u"");
}

// Reads the scratch key, not the working copy. The caller gives the default because a missing
// value does not mean the same thing everywhere: DisclaimerPage::Fill takes it as on, while
// DisclaimerPage::Store takes the other side's as off.
uint32_t Setting(const char16_t* name, uint32_t def) { return ReadNumber(kScratchSettings, name, def); }

// DisclaimerCount - external only 1; internal on 2 (its text is record 1); neither 0.
uint32_t DisclaimerCount(bool external, bool internal) { return internal ? 2 : external ? 1 : 0; }

class SetupPage : public DialogPage {
 public:
  explicit SetupPage(const PageRow& row) : DialogPage(row.dialog, kTitle), row_(row) {
    // A row without a header marks the page as an exterior one; only the start page has such a
    // row.
    if (row.header != nullptr) header_title = row.header;
    else exterior = true;
  }
  // Runs at each visit, not just the first, so the controls are always refilled from the scratch
  // key. That is why leaving a page has to store it.
  bool OnSetActive(PageSite& site) override {
    Fill(site);
    site.SetWizardButtons(row_.buttons);
    return true;
  }
  int OnWizardNext(PageSite& site) override { return Store(site) ? kWizardDefault : kWizardStay; }
  // Back stores as well, since the refill on the next visit would otherwise lose what was typed. A
  // failed store keeps the page open in this direction too.
  int OnWizardBack(PageSite& site) override { return Store(site) ? kWizardDefault : kWizardStay; }

 protected:
  // Fill - the page's controls from the scratch key; Store - the page into it (false keeps the
  // page, with the reason shown).
  virtual void Fill(PageSite&) {}
  virtual bool Store(PageSite&) { return true; }
  // Passes the result through, so a Store can return it directly and stay on the page after the
  // message.
  bool Saved(PageSite& site, bool written) {
    if (!written) {
      (void)ConsoleMessageBoxAndLog(site.Host(), u"The wizard could not save this page. Please try again.",
                                    kConsoleCaption, mb::kOk | mb::kIconError);
    }
    return written;
  }

 private:
  const PageRow& row_;
};

class StartPage : public SetupPage {
 public:
  StartPage() : SetupPage(kPages[0]) {
    Add(Label(390, u"Welcome to the Drelm Disclaimer set up wizard"));
    std::u16string text =
        u"This wizard will help you through the steps needed to set up Drelm Disclaimer on your system.\n\nYou will:"
        u"\r\n\r\n";
    // Starts at 1 because the start page does not list itself and its header is null. Each later
    // row needs a header, as this line appends it unchecked.
    for (size_t i = 1; i < std::size(kPages); ++i) text += std::u16string(u"  \u2022  ") + kPages[i].header + u".\r\n";
    Add(Label(kSetupStartText, text));
    Add(Label(1035, u"To continue, click Next."));
  }
};

// UserMail - the current user's directory address, asked once per page.
class UserMail {
 public:
  explicit UserMail(std::function<std::u16string()> lookup) : lookup_(std::move(lookup)) {}
  const std::u16string& Get() {
    // The flag is set even when the lookup gives nothing, so an empty answer is kept and not asked
    // for again. A missing lookup function also yields empty text.
    if (!asked_ && lookup_) value_ = lookup_();
    asked_ = true;
    return value_;
  }

 private:
  std::function<std::u16string()> lookup_;
  std::u16string value_;
  bool asked_ = false;
};

class DomainPage : public SetupPage {
 public:
  explicit DomainPage(std::function<std::u16string()> mail) : SetupPage(kPages[1]), mail_(std::move(mail)) {
    Add(Edit(kSetupDomainEdit, u"Mail domain:"));
    Add(Button(kSetupAddDomainButton, u"Add domain"));
    Add(Label(kSetupDomainCount, u""));
  }
  void OnCommand(PageSite& site, int control, ControlEvent event) override {
    // The edit is cleared only after a successful add; a refused name stays there to be corrected.
    // Fill then updates the count, and as the list is no longer empty it does not propose an
    // address again.
    if (control == kSetupAddDomainButton && event == ControlEvent::kClicked && AddDomain(site, true)) {
      SetText(kSetupDomainEdit, u"");
      Fill(site);
    }
  }

 protected:
  void Fill(PageSite&) override {
    if (Control* count = Find(kSetupDomainCount)) {
      count->label = Format(u"%1 Domain(s) added", IndexText(ListCount(kScratchDomains)));
    }
    // Before the first domain: the administrator's own directory address, from its "@" on.
    if (ListCount(kScratchDomains) == 0 && Text(kSetupDomainEdit).empty()) {
      const std::u16string& mail = mail_.Get();
      const size_t at = mail.find(u'@');
      if (at != std::u16string::npos) SetText(kSetupDomainEdit, mail.substr(at));
    }
  }
  bool Store(PageSite& site) override {
    // Once a domain has been added, text left in the edit is ignored on leaving. The questions
    // below are only for an empty list.
    if (ListCount(kScratchDomains) != 0) return true;
    const std::u16string typed = Text(kSetupDomainEdit);
    if (typed.empty()) {
      (void)ConsoleMessageBoxAndLog(
          site.Host(), u"No mail domains have been added. Without a mail domain, no disclaimers will be added.",
          kConsoleCaption, mb::kOk | mb::kIconWarning);
      return true;
    }
    if (ConsoleMessageBoxAndLog(site.Host(),
                                Format(u"No mail domains have been added. Would you like to add the domain '%1'?",
                                       typed),
                                kConsoleCaption, mb::kYesNo | mb::kIconQuestion) == mb::kIdYes) {
      // A failed add keeps the page open, while answering No moves on without a domain. The
      // success message is left out here because the user is already on the way to another page.
      return AddDomain(site, false);
    }
    return true;
  }

 private:
  // Returns true only when the name passed the check and the record was committed. The tell flag
  // controls just the success message; errors are shown either way.
  bool AddDomain(PageSite& site, bool tell) {
    std::u16string refusal;
    const std::u16string name = CheckDomainName(Text(kSetupDomainEdit), &refusal);
    if (!refusal.empty()) {
      (void)ConsoleMessageBoxAndLog(site.Host(),
                                    u"The domain entered is invalid. Enter a mail domain such as example.com.\n\n" +
                                        refusal,
                                    kConsoleCaption, mb::kOk | mb::kIconError);
      return false;
    }
    platform::registry::RegTransaction transaction;
    int index = 0;
    std::optional<std::u16string> key;
    // The order of this chain matters. NewListEntry must supply the key before it is dereferenced,
    // and the index it returns is used to raise the count after the record is filled. Any failing
    // step skips the rest, Commit included.
    const bool written = transaction.Begin(platform::registry::HKEY_LOCAL_MACHINE) == 0 &&
                         (key = NewListEntry(kScratchDomains, &index)) && WriteText(*key, u"DomainName", name) &&
                         WriteText(*key, u"Description", u"") && WriteNumber(*key, u"Enabled", 0) &&
                         WriteNumber(*key, u"Enabled_IN", 0) && WriteNumber(*key, u"PlainText", 0) &&
                         WriteNumber(*key, u"PlainText_IN", 1) && RaiseListCount(kScratchDomains, index) &&
                         transaction.Commit() == 0;
    if (!Saved(site, written)) return false;
    if (tell) {
      (void)ConsoleMessageBoxAndLog(site.Host(), u"The domain has been successfully added.", kConsoleCaption,
                                    mb::kOk | mb::kIconInformation);
    }
    return true;
  }

  UserMail mail_;
};

// DisclaimerPage - 208 (record 0, external) or 209 (record 1, internal).
class DisclaimerPage : public SetupPage {
 public:
  // One class serves both sides, and the flag selects the row, check box, option name, record and
  // default text. The external page is row 2 and the internal page row 3.
  explicit DisclaimerPage(bool external) : SetupPage(kPages[external ? 2 : 3]), external_(external) {
    Add(console::Check(external ? kSetupExternalCheck : kSetupInternalCheck,
              external ? u"Enable external disclaimers" : u"Enable internal disclaimers"));
    Control text = Edit(kSetupDisclaimerText, u"Disclaimer:");
    text.kind = ControlKind::kMultiline;
    Add(std::move(text));
  }

 protected:
  void Fill(PageSite&) override {
    // These options are stored the other way round from a usual flag: 0 means on and 1 means off.
    // With nothing stored the box is ticked, so a first visit proposes the disclaimer as enabled.
    SetChecked(Box(), Setting(Option(), 0) == 0);
    SetText(kSetupDisclaimerText, ReadTextOr(Record(), u"Bottom disclaimer",
                                             external_ ? kDefaultExternalDisclaimer : kDefaultInternalDisclaimer));
  }
  bool Store(PageSite& site) override {
    const bool on = Checked(Box());
    // The other side as stored so far (not yet chosen counts as off).
    const bool other = Setting(external_ ? u"Add to internal mail" : u"Add to external mail", 1) == 0;
    platform::registry::RegTransaction transaction;
    // The text is written even when the box is clear, so switching a disclaimer off does not lose
    // an edited text. The count is worked out anew on each store, whichever of the two pages is
    // left last.
    bool written = transaction.Begin(platform::registry::HKEY_LOCAL_MACHINE) == 0 &&
                   WriteText(Record(), u"Name",
                             external_ ? u"Default external disclaimer" : u"Default internal disclaimer") &&
                   WriteText(Record(), u"Bottom disclaimer", Text(kSetupDisclaimerText)) &&
                   WriteNumber(kScratchSettings, Option(), on ? 0 : 1) &&
                   WriteNumber(kScratchPlain, kCountValue,
                               external_ ? DisclaimerCount(on, other) : DisclaimerCount(other, on));
    // The internal text is record 1: record 0 must be there for it, with the external text.
    if (written && !external_ && on && !KeyExists(EntryKey(kScratchPlain, 0))) {
      written = WriteText(EntryKey(kScratchPlain, 0), u"Name", u"Default external disclaimer") &&
                WriteText(EntryKey(kScratchPlain, 0), u"Bottom disclaimer", kDefaultExternalDisclaimer);
    }
    // These two options are set by the external page alone, and whether or not its box is ticked.
    if (written && external_) {
      written = WriteNumber(kScratchSettings, u"Use plain text for HTML", setting::kYes) &&
                WriteNumber(kScratchSettings, u"Use plain text for enriched", setting::kYes);
    }
    // Commit runs only if all the writes above succeeded; its own failure is reported in the same
    // way.
    return Saved(site, written && transaction.Commit() == 0);
  }

 private:
  int Box() const { return external_ ? kSetupExternalCheck : kSetupInternalCheck; }
  const char16_t* Option() const { return external_ ? u"Add to external mail" : u"Add to internal mail"; }
  std::u16string Record() const { return EntryKey(kScratchPlain, external_ ? 0 : 1); }
  bool external_;
};

class ArchivingPage : public SetupPage {
 public:
  ArchivingPage() : SetupPage(kPages[4]) {
    Add(Check(kSetupArchiveCheck, u"Enable mail archiving"));
    Add(Check(kSetupArchiveFolderCheck, u"Save to a folder"));
    Add(Edit(kSetupArchiveFolder, u"Folder on the mail server:"));
    Add(Check(kSetupArchiveCopyCheck, u"Copy mail to an alternative e-mail address"));
    Add(Edit(kSetupArchiveAddress, u"E-mail address:"));
    Add(Button(kSetupArchiveAddressPick, u"Browse..."));
  }
  void OnCommand(PageSite& site, int control, ControlEvent) override {
    if (control == kSetupArchiveCheck) EnableArchiving();
    if (control == kSetupArchiveAddressPick) Pick(site, kSetupArchiveAddress);
  }

 protected:
  void Fill(PageSite&) override {
    // The main box has no stored value of its own. It is derived from the two options, and is
    // ticked when at least one of them is Yes.
    const bool folder = Setting(u"Archive mail", setting::kNo) == setting::kYes;
    const bool copy = Setting(u"Send copy", setting::kNo) == setting::kYes;
    SetChecked(kSetupArchiveFolderCheck, folder);
    SetChecked(kSetupArchiveCopyCheck, copy);
    SetChecked(kSetupArchiveCheck, folder || copy);
    SetText(kSetupArchiveFolder, ReadTextOr(kScratchSettings, u"Archive folder", u""));
    SetText(kSetupArchiveAddress, ReadTextOr(kScratchSettings, u"Send copy e-mail", u""));
    // Must come after the boxes are set, because it reads the main box to decide which controls
    // are usable.
    EnableArchiving();
  }
  bool Store(PageSite& site) override {
    platform::registry::RegTransaction transaction;
    // The folder and address are stored even when their boxes are clear, so they are still there
    // if archiving is switched on again later.
    return Saved(site, transaction.Begin(platform::registry::HKEY_LOCAL_MACHINE) == 0 &&
                           WriteNumber(kScratchSettings, u"Archive mail",
                                       Checked(kSetupArchiveFolderCheck) ? setting::kYes : setting::kNo) &&
                           WriteText(kScratchSettings, u"Archive folder", Text(kSetupArchiveFolder)) &&
                           WriteNumber(kScratchSettings, u"Send copy",
                                       Checked(kSetupArchiveCopyCheck) ? setting::kYes : setting::kNo) &&
                           WriteText(kScratchSettings, u"Send copy e-mail", Text(kSetupArchiveAddress)) &&
                           transaction.Commit() == 0);
  }

 private:
  void EnableArchiving() {
    const bool on = Checked(kSetupArchiveCheck);
    // Clearing the main box also clears both options, which makes Store write No for each. Ticking
    // it again enables them but does not bring the old ticks back.
    if (!on) {
      SetChecked(kSetupArchiveFolderCheck, false);
      SetChecked(kSetupArchiveCopyCheck, false);
    }
    for (int id : {kSetupArchiveFolderCheck, kSetupArchiveCopyCheck, kSetupArchiveFolder, kSetupArchiveAddress,
                   kSetupArchiveAddressPick}) {
      Enable(id, on);
    }
  }

 public:
  // Pick - a directory user's address into the field.
  void Pick(PageSite& site, int field) {
    std::u16string address;
    // A result other than 0 leaves the field as it was, so cancelling or failing does not erase an
    // address.
    if (PickDirectoryUsers(site.Host(), &address) == 0) SetText(field, address);
  }
};

class AdminPage : public SetupPage {
 public:
  explicit AdminPage(std::function<std::u16string()> mail) : SetupPage(kPages[5]), mail_(std::move(mail)) {
    Add(Edit(kSetupAdminAddress, u"Administrator e-mail address:"));
    Add(Button(kSetupAdminPick, u"Browse..."));
  }
  void OnCommand(PageSite& site, int control, ControlEvent) override {
    std::u16string address;
    if (control == kSetupAdminPick && PickDirectoryUsers(site.Host(), &address) == 0) {
      SetText(kSetupAdminAddress, address);
    }
  }

 protected:
  void Fill(PageSite&) override {
    std::u16string address = ReadTextOr(kScratchSettings, u"Admin e-mail", u"");
    // An address stored as empty counts as not given, so the current user's own address is
    // proposed again on the next visit.
    if (address.empty()) address = mail_.Get();
    SetText(kSetupAdminAddress, address);
  }
  bool Store(PageSite& site) override {
    // A single value needs no transaction, unlike the pages that write several.
    return Saved(site, WriteText(kScratchSettings, u"Admin e-mail", Text(kSetupAdminAddress)));
  }

 private:
  UserMail mail_;
};

class GroupPage : public SetupPage {
 public:
  GroupPage() : SetupPage(kPages[6]) {
    Add(Check(kSetupGroupCheck, u"Enable restricted users"));
    Control list = Edit(kSetupGroupList, u"E-mail addresses (separated by commas):");
    list.kind = ControlKind::kMultiline;
    Add(std::move(list));
    Add(Button(kSetupGroupPick, u"Browse..."));
  }
  void OnCommand(PageSite& site, int control, ControlEvent) override {
    std::u16string address;
    if (control == kSetupGroupPick && PickDirectoryUsers(site.Host(), &address) == 0) {
      std::u16string list = Text(kSetupGroupList);
      if (!list.empty()) list += u",";
      SetText(kSetupGroupList, list + address);
    }
  }

 protected:
  void Fill(PageSite&) override {
    SetChecked(kSetupGroupCheck, ReadNumber(kScratchGroups, u"Disclaimer users", 0) == 0);
    SetText(kSetupGroupList, ReadTextOr(kScratchGroups, u"Disclaimer users LIST", u""));
  }
  bool Store(PageSite& site) override {
    const bool on = Checked(kSetupGroupCheck);
    platform::registry::RegTransaction transaction;
    // As with the disclaimer options, 0 stands for on and 1 for off. The list is kept in both
    // cases, but the type is written only when the restriction is on.
    return Saved(site, transaction.Begin(platform::registry::HKEY_LOCAL_MACHINE) == 0 &&
                           WriteNumber(kScratchGroups, u"Disclaimer users", on ? 0 : 1) &&
                           WriteText(kScratchGroups, u"Disclaimer users LIST", Text(kSetupGroupList)) &&
                           (!on || WriteNumber(kScratchGroups, u"Disclaimer users type", 4)) &&
                           transaction.Commit() == 0);
  }
};

class SummaryPage : public SetupPage {
 public:
  SummaryPage() : SetupPage(kPages[7]) {
    Control summary = Edit(kSetupSummaryText, u"");
    summary.kind = ControlKind::kMultiline;
    summary.read_only = true;
    Add(std::move(summary));
  }
  bool OnWizardFinish(PageSite& site) override {
    // The scratch key replaces what it holds of the working copy, all at once; on failure it is
    // kept for another try.
    platform::registry::RegTransaction transaction;
    // With no scratch key there is nothing to apply and this succeeds. Otherwise the copy must
    // come before the delete, and RegCopyKey reports success as 1, whereas Begin and Commit report
    // it as 0.
    const bool copied = transaction.Begin(platform::registry::HKEY_LOCAL_MACHINE) == 0 &&
                        (!KeyExists(kScratch) ||
                         (common::RegCopyKey(platform::registry::HKEY_LOCAL_MACHINE, kScratch.c_str(),
                                             platform::registry::HKEY_LOCAL_MACHINE, kWorkingKey) == 1 &&
                          DeleteKey(kScratch))) &&
                        transaction.Commit() == 0;
    if (!copied) {
      (void)ConsoleMessageBoxAndLog(site.Host(), u"Failed to apply the wizard configuration data.", kConsoleCaption,
                                    mb::kOk | mb::kIconError);
    }
    return copied;
  }

 protected:
  // The text is built again at each visit, so going back to change a page is reflected here.
  void Fill(PageSite&) override { SetText(kSetupSummaryText, SetupWizardSummary()); }
};

}  // namespace

// Reads only the scratch key and writes nothing, so it describes what Finish is about to copy.
std::u16string SetupWizardSummary() {
  const auto word = [](uint32_t value) { return SettingValueText(value); };
  std::u16string text = u"Domains:\r\n";
  const int count = static_cast<int>(ListCount(kScratchDomains));
  // Domain records are numbered from 0, so a count of 2 reads entries 0 and 1. An entry without a
  // name gives a blank line rather than ending the list.
  for (int i = 0; i < count; ++i) {
    text += u"  " + ReadTextOr(EntryKey(kScratchDomains, i), u"DomainName", u"") + u"\r\n";
  }
  text += u"Disclaimers:\r\n  External disclaimer: " + word(Setting(u"Add to external mail", 0)) +
          u"\r\n  Internal disclaimer: " + word(Setting(u"Add to internal mail", 0)) + u"\r\n";
  text += u"Archiving:\r\n  Archive mail to a folder: " + word(Setting(u"Archive mail", setting::kNo)) +
          u"\r\n  Archive mail to an e-mail address: " + word(Setting(u"Send copy", setting::kNo)) + u"\r\n";
  text += u"Admin:\r\n";
  const std::u16string admin = ReadTextOr(kScratchSettings, u"Admin e-mail", u"");
  // The line is left out when no address is stored, which leaves the heading on its own.
  if (!admin.empty()) text += u"  Send status messages to: " + admin + u"\r\n";
  text += u"Group:\r\n  Disclaimer users group: " + word(ReadNumber(kScratchGroups, u"Disclaimer users", 1)) + u"\r\n";
  return text;
}

void AddSetupWizardPages(ConsoleModule& module, PropertyPages* pages) {
  // Two pages receive this function, and each wraps it in its own UserMail, so it may be called
  // once by each of them.
  const std::function<std::u16string()> mail = module.Helpers().current_user_mail;
  pages->push_back(std::make_unique<StartPage>());
  pages->push_back(std::make_unique<DomainPage>(mail));
  pages->push_back(std::make_unique<DisclaimerPage>(true));
  pages->push_back(std::make_unique<DisclaimerPage>(false));
  pages->push_back(std::make_unique<ArchivingPage>());
  pages->push_back(std::make_unique<AdminPage>(mail));
  pages->push_back(std::make_unique<GroupPage>());
  pages->push_back(std::make_unique<SummaryPage>());
}

}  // namespace drelm::console
