// domain_nodes.cpp - the domain folders, their rows and pages, and the new-domain wizard.
#include "console/core/domain_nodes.h"

#include <functional>
#include <memory>
#include <span>

#include "common/disclaimer/disclaimer_record.h"
#include "common/strings/message_format.h"
#include "console/core/console_keys.h"
#include "console/core/disclaimer_store.h"
#include "console/core/working_copy.h"
#include "engine/domains/domain_entry.h"

namespace drelm::console {

namespace {

// Shows and edits the domains of the working copy through two folders, external and internal,
// which both list the same domain records. A row reads the name and description that both sides
// share, and the status and disclaimers through value names of its own side. Pages, renaming and
// menu commands write through SaveChange, while the wizard collects its answers in its pages and a
// shared state until AddDomain stores them as one new record. Wherever a disclaimer is picked from
// a list, MakeDisclaimerChoice translates between the position in the list and the index of the
// record.
constexpr char kDomainsNodeType[] = "{98B7EF0C-F577-4AF9-842F-F1C22BF958A9}";
constexpr char kDomainFolderNodeType[] = "{9E2C0C45-20E4-428F-B2CE-369858012D6E}";
constexpr char kDomainNodeType[] = "{DF23161E-D410-4B50-82D5-2A5FAB8DAC3D}";
constexpr char16_t kWizardTitle[] = u"Drelm Disclaimer Wizard";
constexpr char16_t kSaveFailedText[] = u"The domain could not be saved in the configuration. Please try again.";
constexpr size_t kNameLimit = 255;
// The refusal text in DomainGeneralPage::OnApply spells out 1023, so the two have to change
// together.
constexpr size_t kDescriptionLimit = 1023;

constexpr char16_t kExternalDisabledText[] =
    u"External disclaimers are disabled.\n\nTo enable external disclaimers, in the settings node, double-click 'Add "
    u"to external mail' and select enable.\n\nFor more information about domains see the online help.";
constexpr char16_t kExternalOnlyText[] =
    u"The delivery type is set to external disclaimers only.\n\nTo change the delivery type, right-click on the "
    u"'Drelm Disclaimer' node, and select 'Change delivery type', then select 'Internal and external' and click "
    u"OK.\n\nFor more information about domains see the online help.";
constexpr char16_t kInternalDisabledText[] =
    u"Internal disclaimers are disabled.\n\nTo enable internal disclaimers, in the settings node, double-click 'Add "
    u"to internal mail' and select enable.\n\nFor more information about domains see the online help.";
constexpr char16_t kNoDomainsText[] =
    u"No domains are set.\n\nTo add a domain, on the Action menu, click New domain.\n\nFor more information about "
    u"domains see the online help.";

// The variants of the two variant pages: (variant number, check box caption).
struct VariantRow {
  // Serves both as the variant argument of DomainValueName and as the base of the row's control
  // ids.
  int variant;
  const char16_t* caption;
};
constexpr VariantRow kImportance[] = {{1, u"Disclaimer based on a high message priority"},
                                      {2, u"Disclaimer based on a low message priority"}};
// The order here is only the order on the page: 4 comes before 3. Control ids and value names
// derive from the variant number, so rows can be moved without changing what is stored.
constexpr VariantRow kSensitivity[] = {{4, u"Disclaimer based on a personal message"},
                                       {3, u"Disclaimer based on a private message"},
                                       {5, u"Disclaimer based on a confidential message"}};

int Box(ConsoleHost& host, std::u16string_view text, unsigned style) {
  return ConsoleMessageBoxAndLog(host, text, kConsoleCaption, style);
}

// Without a stored maximum the limit is 250.
uint32_t MaximumDomains() { return ReadNumber(kWorkingSettingsKey, u"Maximum domains", 250); }

// Gives the text shown in a list, not the record index behind it. Empty when the control is
// missing, nothing is selected or the selection lies past the last item; the test for a negative
// selection has to come before the cast to size_t.
std::u16string ChosenWord(const DialogPage& page, int control) {
  const Control* c = page.Find(control);
  if (c == nullptr || c->selected < 0 || static_cast<size_t>(c->selected) >= c->items.size()) return u"";
  return c->items[static_cast<size_t>(c->selected)];
}

// DomainGeneralPage - name, description, status and the side's two disclaimers.
class DomainGeneralPage : public DialogPage {
 public:
  // Keeps a reference to the row, which must outlive the page. The disclaimer lists start without
  // items and get them in OnInit.
  explicit DomainGeneralPage(CDomainServer& row) : DialogPage(kDomainGeneralPage, u"General"), row_(row) {
    header_title = u"Domain settings";
    Add(Edit(kDomainNameField, u"Name:"));
    Add(Edit(kDomainDescriptionField, u"Description:"));
    Add(Combo(kDomainStatusChoice, u"Status:", {u"Enabled", u"Disabled"}));
    Add(Combo(kPlainChoice, u"Plain text disclaimer:", {}));
    Add(Combo(kHtmlChoice, u"HTML disclaimer:", {}));
  }
  void OnInit(PageSite&) override {
    const std::u16string key = row_.Key();
    const int side = row_.Folder().Side();
    SetText(kDomainNameField, ReadTextOr(key, u"DomainName", u""));
    SetText(kDomainDescriptionField, ReadTextOr(key, u"Description", u""));
    const uint32_t enabled = ReadNumber(key, DomainValueName(u"Enabled", side, 0), 0);
    // The stored status is 0 for enabled and 1 for disabled, which is also the order of the list's
    // items, so the number can be used as the position. Any other value selects nothing, and
    // OnApply then leaves it as it is.
    SetSelected(kDomainStatusChoice, enabled <= 1 ? static_cast<int>(enabled) : -1);
    // The store holds unsigned numbers; the cast turns kNoChoice back into the -1 that stands for
    // "None" in the list.
    FillDisclaimerChoice(*this, kPlainChoice, 0, static_cast<int32_t>(ReadNumber(key, DomainValueName(u"PlainText", side, 0), kNoChoice)));
    FillDisclaimerChoice(*this, kHtmlChoice, 1, static_cast<int32_t>(ReadNumber(key, DomainValueName(u"HTML", side, 0), kNoChoice)));
  }
  void OnCommand(PageSite& site, int, ControlEvent) override { site.SetChanged(true); }
  bool OnApply(PageSite& site) override {
    ConsoleHost& host = site.Host();
    std::u16string refusal;
    // The returned name is already trimmed and without a leading "@", and that form is what gets
    // saved, not the text as typed.
    const std::u16string name = CheckDomainName(Text(kDomainNameField), &refusal);
    const std::u16string description = Text(kDomainDescriptionField);
    if (refusal.empty() && description.size() > kDescriptionLimit) {
      refusal = u"The description can have at most 1023 characters. Please shorten it.";
    }
    if (!refusal.empty()) {
      (void)Box(host, refusal, mb::kOk | mb::kIconWarning);
      return false;
    }
    const std::u16string key = row_.Key();
    const int side = row_.Folder().Side();
    // Reads the stored index at the time of applying. ReadDisclaimerChoice falls back to it when
    // nothing is selected in the list, so applying an unrelated change doesn't wipe such a choice.
    const auto current = [&](const char16_t* base) {
      return static_cast<int32_t>(ReadNumber(key, DomainValueName(base, side, 0), kNoChoice));
    };
    const int32_t plain = ReadDisclaimerChoice(*this, kPlainChoice, 0, current(u"PlainText"));
    const int32_t html = ReadDisclaimerChoice(*this, kHtmlChoice, 1, current(u"HTML"));
    const int status = Selected(kDomainStatusChoice);
    // The writes are chained, so the first failure skips the rest and makes the callback return
    // false. A negative status skips its write without counting as a failure.
    if (row_.SaveChange(host, [&] {
          return WriteText(key, u"DomainName", name) && WriteText(key, u"Description", description) &&
                 (status < 0 || WriteNumber(key, DomainValueName(u"Enabled", side, 0), static_cast<uint32_t>(status))) &&
                 WriteNumber(key, DomainValueName(u"PlainText", side, 0), static_cast<uint32_t>(plain)) &&
                 WriteNumber(key, DomainValueName(u"HTML", side, 0), static_cast<uint32_t>(html));
        }) != kSOk) {
      (void)Box(host, kSaveFailedText, mb::kOk | mb::kIconWarning);
      return false;
    }
    // Sent only after the save has succeeded, so a view that reads the record again finds the new
    // values.
    site.PropertyChangeNotify(row_);
    return true;
  }

 private:
  CDomainServer& row_;
};

// ---- the wizard ----

struct WizardState {
  // Only the domain travels through this state. The disclaimer choices stay in the two side pages,
  // and the summary page asks those directly.
  std::u16string domain;
};

// In page order: entry 0 belongs to the name page, 1 and 2 to the side pages and 3 to the summary
// page. The start page lists all of them, and DomainSummary uses entry 0 as its first caption, so
// a reworded header changes in several places.
constexpr const char16_t* kWizardHeaders[] = {u"Add the e-mail domain", u"Set up the external disclaimer to use",
                                              u"Set up the internal disclaimer to use", u"View a summary of your set up"};

class WizardPage : public DialogPage {
 public:
  WizardPage(int dialog, const char16_t* header, unsigned buttons)
      : DialogPage(dialog, kWizardTitle), buttons_(buttons) {
    // A null header marks an exterior page, as the start page is.
    if (header != nullptr) header_title = header;
    else exterior = true;
  }
  bool OnSetActive(PageSite& site) override {
    // Set on every activation because the pages ask for different buttons. A derived page that
    // overrides OnSetActive has to call this one, as SummaryPage does.
    site.SetWizardButtons(buttons_);
    return true;
  }

 private:
  unsigned buttons_;
};

class StartPage : public WizardPage {
 public:
  StartPage() : WizardPage(kDomainStartPage, nullptr, wizard::kNext) {
    Add(Label(0, u"Welcome to the e-mail domain set up wizard"));
    std::u16string text = u"This wizard will help you through the steps needed to create an e-mail domain.\n\nYou will:\r\n\r\n";
    for (const char16_t* header : kWizardHeaders) text += std::u16string(u"  \u2022  ") + header + u".\r\n";
    Add(Label(0, text));
    Add(Label(0, u"To continue, click Next."));
  }
};

class DomainNamePage : public WizardPage {
 public:
  DomainNamePage(std::shared_ptr<WizardState> state, std::function<std::u16string()> user_mail)
      : WizardPage(kDomainNamePage, kWizardHeaders[0], wizard::kNext),
        state_(std::move(state)),
        user_mail_(std::move(user_mail)) {
    Add(Edit(kDomainNameField, u"Enter your mail domain:"));
    Add(Label(0, u"This is the e-mail domain, not the name of the mail server. For the address "
                 u"john@example.com enter example.com or @example.com."));
  }
  void OnInit(PageSite&) override {
    // The first domain: the one of the administrator's own directory address, from its "@" on.
    if (ListCount(kWorkingDomainsKey) != 0 || !user_mail_) return;
    const std::u16string mail = user_mail_();
    if (const size_t at = mail.find(u'@'); at != std::u16string::npos) SetText(kDomainNameField, mail.substr(at));
  }
  int OnWizardNext(PageSite& site) override {
    std::u16string refusal;
    const std::u16string name = CheckDomainName(Text(kDomainNameField), &refusal);
    if (!refusal.empty()) {
      (void)Box(site.Host(), refusal, mb::kOk | mb::kIconWarning);
      return kWizardStay;
    }
    const int count = static_cast<int>(ListCount(kWorkingDomainsKey));
    for (int i = 0; i < count; ++i) {
      // The comparison comes first, so the question is asked only for a domain of the same name.
      // Duplicates are allowed on purpose: any answer but Yes stays on the page, and Yes lets the
      // loop go on.
      if (common::SameNameIgnoringCase(ReadTextOr(EntryKey(kWorkingDomainsKey, i), u"DomainName", u""), name) &&
          Box(site.Host(),
              u"The domain '" + name + u"' is set up already. Would you like to add it a second time?",
              mb::kYesNo | mb::kIconQuestion) != mb::kIdYes) {
        return kWizardStay;
      }
    }
    // Reached only with a valid name that was either new or confirmed. The field gets the cleaned
    // form as well, so on coming back the user sees "example.com" where "@example.com" was typed.
    state_->domain = name;
    SetText(kDomainNameField, name);
    return kWizardDefault;
  }

 private:
  std::shared_ptr<WizardState> state_;
  std::function<std::u16string()> user_mail_;
};

class SidePage : public WizardPage {
 public:
  // The flag checked has two effects: the initial state of the check box and, in OnInit, which
  // disclaimer is offered first.
  SidePage(int dialog, const char16_t* header, const char16_t* check, bool checked)
      : WizardPage(dialog, header, wizard::kBack | wizard::kNext), checked_(checked) {
    Add(Check(kSideEnableCheck, check));
    Add(Combo(kPlainChoice, u"Plain text disclaimer:", {}));
    Add(Combo(kHtmlChoice, u"HTML disclaimer:", {}));
  }
  void OnInit(PageSite&) override {
    SetChecked(kSideEnableCheck, checked_);
    // The first disclaimer is offered on the external side, "None" on the internal side.
    const int32_t first = checked_ ? 0 : -1;
    FillDisclaimerChoice(*this, kPlainChoice, 0, first);
    FillDisclaimerChoice(*this, kHtmlChoice, 1, first);
    // Has to follow the filling of the lists, because FillDisclaimerChoice sets their enabled
    // state itself. Called earlier, it would leave the lists open for input although the box isn't
    // checked.
    EnableLists();
  }
  void OnCommand(PageSite&, int control, ControlEvent) override {
    if (control == kSideEnableCheck) EnableLists();
  }
  [[nodiscard]] bool Enabled() const { return Checked(kSideEnableCheck); }
  // A side that is switched off yields -1 whatever its lists still show, so a disclaimer picked
  // before the box was cleared isn't stored.
  [[nodiscard]] int32_t Plain() const { return Enabled() ? ReadDisclaimerChoice(*this, kPlainChoice, 0, -1) : -1; }
  [[nodiscard]] int32_t Html() const { return Enabled() ? ReadDisclaimerChoice(*this, kHtmlChoice, 1, -1) : -1; }
  [[nodiscard]] std::u16string PlainWord() const { return ChosenWord(*this, kPlainChoice); }
  [[nodiscard]] std::u16string HtmlWord() const { return ChosenWord(*this, kHtmlChoice); }

 private:
  void EnableLists() {
    const bool on = Checked(kSideEnableCheck);
    for (int id : {kPlainChoice, kHtmlChoice}) {
      Control* c = Find(id);
      // A list with a single item holds just "Not defined", since MakeDisclaimerChoice puts "None"
      // in front of at least one name otherwise. Such a list stays disabled even when the side is
      // switched on.
      if (c != nullptr && c->items.size() > 1) c->enabled = on;
    }
  }
  bool checked_;
};

class SummaryPage : public WizardPage {
 public:
  // Holds references to the node and to both side pages, so these must live as long as this page
  // does.
  SummaryPage(CDomainServers& node, std::shared_ptr<WizardState> state, SidePage& external, SidePage& internal)
      : WizardPage(kDomainSummaryPage, kWizardHeaders[3], wizard::kBack | wizard::kFinish),
        node_(node), state_(std::move(state)), external_(external), internal_(internal) {
    Add(Label(0, u"This is a summary of your set up"));
    Control summary = Edit(kDomainSummaryField, u"");
    summary.kind = ControlKind::kMultiline;
    summary.read_only = true;
    Add(std::move(summary));
  }
  bool OnSetActive(PageSite& site) override {
    // Built anew on every activation, so changes made after going back show up. The values are
    // given in the order of the fields of DomainWizardChoices: the domain, then flag, plain text
    // and HTML for the external side, then the same for the internal side.
    SetText(kDomainSummaryField, DomainSummary({state_->domain, external_.Enabled(), external_.PlainWord(),
                                                external_.HtmlWord(), internal_.Enabled(), internal_.PlainWord(),
                                                internal_.HtmlWord()}));
    return WizardPage::OnSetActive(site);
  }
  bool OnWizardFinish(PageSite& site) override {
    // Passes record indexes, whereas the summary shows words. The choices are read from the side
    // pages at this moment and not from the summary text.
    if (!node_.AddDomain(site.Host(), state_->domain, external_.Enabled(), external_.Plain(), external_.Html(),
                         internal_.Enabled(), internal_.Plain(), internal_.Html())) {
      (void)Box(site.Host(), kSaveFailedText, mb::kOk | mb::kIconWarning);
      return false;
    }
    return true;
  }

 private:
  CDomainServers& node_;
  std::shared_ptr<WizardState> state_;
  SidePage& external_;
  SidePage& internal_;
};

// Accepts ASCII only, so an internationalized domain passes only in its "xn--" form. The '.' isn't
// included because CheckDomainName treats it as the end of a label.
bool IsHostLabelChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-';
}

// VariantPage - "Importance" or "Sensitivity" of a record on one side: per variant its own-choice
// flag and two lists.
class VariantPage : public DialogPage {
 public:
  // The variants are a view, not a copy, so they must come from storage that outlives the page,
  // such as the constant tables above. The key is taken separately because the page knows its row
  // only as a CDelegationBase, which may belong to different kinds of record.
  VariantPage(CDelegationBase& row, std::u16string key, int side, int dialog, const char16_t* title,
              const char16_t* text, std::span<const VariantRow> variants)
      : DialogPage(dialog, title), row_(row), key_(std::move(key)), side_(side), variants_(variants) {
    Add(Label(0, text));
    for (const VariantRow& v : variants_) {
      // Each variant takes three ids in a row: check box, plain text list, HTML list. Variant 2
      // has the offsets 6, 7 and 8, and variant 3 goes on at 9, so the ids of the two pages don't
      // overlap. OnInit and OnApply must use the same formula.
      const int base = kVariantControlBase + 3 * v.variant;
      Add(Check(base, v.caption));
      Add(Combo(base + 1, u"Plain text disclaimer:", {}));
      Add(Combo(base + 2, u"HTML disclaimer:", {}));
    }
  }
  void OnInit(PageSite&) override {
    const std::u16string& key = key_;
    const int side = side_;
    for (const VariantRow& v : variants_) {
      const int base = kVariantControlBase + 3 * v.variant;
      // For a variant, a nonzero "Enabled" means switched on and a missing value means off. This
      // is the reverse of the normal set, where 0 means enabled, so the two must not share code
      // that interprets the flag.
      SetChecked(base, ReadNumber(key, DomainValueName(u"Enabled", side, v.variant), 0) != 0);
      FillDisclaimerChoice(*this, base + 1, 0,
                 static_cast<int32_t>(ReadNumber(key, DomainValueName(u"PlainText", side, v.variant), kNoChoice)));
      FillDisclaimerChoice(*this, base + 2, 1,
                 static_cast<int32_t>(ReadNumber(key, DomainValueName(u"HTML", side, v.variant), kNoChoice)));
    }
  }
  void OnCommand(PageSite& site, int, ControlEvent) override { site.SetChanged(true); }
  bool OnApply(PageSite& site) override {
    const std::u16string& key = key_;
    const int side = side_;
    // All variants of the page are written inside one SaveChange. The two lists are written even
    // if the box isn't checked, so a choice survives while its variant is switched off.
    if (row_.SaveChange(site.Host(), [&] {
          for (const VariantRow& v : variants_) {
            const int base = kVariantControlBase + 3 * v.variant;
            const std::u16string plain = DomainValueName(u"PlainText", side, v.variant);
            const std::u16string html = DomainValueName(u"HTML", side, v.variant);
            if (!WriteNumber(key, DomainValueName(u"Enabled", side, v.variant), Checked(base) ? 1 : 0) ||
                !WriteNumber(key, plain,
                             static_cast<uint32_t>(ReadDisclaimerChoice(*this, base + 1, 0,
                                                              static_cast<int32_t>(ReadNumber(key, plain, kNoChoice))))) ||
                !WriteNumber(key, html,
                             static_cast<uint32_t>(ReadDisclaimerChoice(*this, base + 2, 1,
                                                              static_cast<int32_t>(ReadNumber(key, html, kNoChoice)))))) {
              return false;
            }
          }
          return true;
        }) != kSOk) {
      (void)Box(site.Host(), kSaveFailedText, mb::kOk | mb::kIconWarning);
      return false;
    }
    site.PropertyChangeNotify(row_);
    return true;
  }

 private:
  CDelegationBase& row_;
  std::u16string key_;
  int side_;
  std::span<const VariantRow> variants_;
};

}  // namespace

// ---- shared helpers ----

void AddVariantPages(CDelegationBase& row, const std::u16string& key, int side, PropertyPages* pages) {
  pages->push_back(std::make_unique<VariantPage>(row, key, side, kDomainImportancePage, u"Importance",
                                                 u"Settings based on the message importance", kImportance));
  pages->push_back(std::make_unique<VariantPage>(row, key, side, kDomainSensitivityPage, u"Sensitivity",
                                                 u"Settings based on the message sensitivity", kSensitivity));
}

// Replaces the items, the selection and the enabled state together. A control id that isn't on the
// page is ignored, so the controls have to be added before this is called.
void FillDisclaimerChoice(DialogPage& page, int control, int type, int32_t current) {
  DisclaimerChoice choice = MakeDisclaimerChoice(type, current);
  if (Control* c = page.Find(control)) {
    c->items = std::move(choice.words);
    c->selected = choice.selected;
    c->enabled = choice.enabled;
  }
}

// Turns the selected position back into a record index. It builds the choice list again instead of
// remembering the one from FillDisclaimerChoice, so the position means the same record only while
// the disclaimers are those the list was filled from.
int32_t ReadDisclaimerChoice(const DialogPage& page, int control, int type, int32_t current) {
  const DisclaimerChoice choice = MakeDisclaimerChoice(type, current);
  const int selected = page.Selected(control);
  // Without any disclaimer to choose, the result is -1, which replaces whatever index was stored.
  if (!choice.enabled) return -1;
  // Nothing selected keeps the index passed in.
  if (selected < 0 || static_cast<size_t>(selected) >= choice.indexes.size()) return current;
  return choice.indexes[static_cast<size_t>(selected)];
}


// Builds two parallel lists, words for display and indexes for storage; each push into one needs
// its partner in the other. Records without a name are left out, so positions and indexes can
// drift apart: with records 0 "A", 1 unnamed, 2 "B" and 3 "C", the words are None, A, B, C and the
// indexes -1, 0, 2, 3. A current index of 3 therefore selects position 3, and 0 selects position
// 1.
DisclaimerChoice MakeDisclaimerChoice(int type, int32_t current) {
  DisclaimerChoice choice;
  const std::u16string list = DisclaimerListKey(type);
  const int count = static_cast<int>(LoadedCount(list));
  for (int i = 0; i < count; ++i) {
    const std::optional<std::u16string> name = ReadText(EntryKey(list, i), u"Name");
    if (!name) continue;
    // "None" is added together with the first name found, so that empty words after the loop mean
    // that there is nothing to choose from.
    if (choice.words.empty()) {
      choice.words.push_back(u"None");
      choice.indexes.push_back(-1);
    }
    choice.words.push_back(*name);
    choice.indexes.push_back(i);
  }
  if (choice.words.empty()) {
    choice.words.push_back(u"Not defined");
    choice.indexes.push_back(-1);
    choice.selected = 0;
    choice.enabled = false;
    return choice;
  }
  for (size_t i = 0; i < choice.indexes.size(); ++i) {
    // An index that matches no entry, such as one past the end of the list, leaves the selection
    // at its default.
    if (choice.indexes[i] == current) choice.selected = static_cast<int>(i);
  }
  return choice;
}

// The order of the tests decides the word. An empty list gives "Not defined" even for -1, and
// "None" appears only when there are disclaimers that could have been chosen. An index past the
// end is "Not defined" too, while a record that exists without a name gives an empty text.
std::u16string DisclaimerNameForIndex(int type, int32_t index) {
  const std::u16string list = DisclaimerListKey(type);
  const int32_t count = static_cast<int32_t>(ListCount(list));
  if (count == 0) return u"Not defined";
  if (index == -1) return u"None";
  if (index < 0 || index >= count) return u"Not defined";
  return ReadTextOr(EntryKey(list, index), u"Name", u"");
}

// Cleans and checks a typed domain. Callers decide by refusal, which must not be null, and not by
// the returned name, since the cleaned text comes back even when it is refused.
std::u16string CheckDomainName(std::u16string_view typed, std::u16string* refusal) {
  refusal->clear();
  while (!typed.empty() && (typed.front() == u' ' || typed.front() == u'\t')) typed.remove_prefix(1);
  while (!typed.empty() && (typed.back() == u' ' || typed.back() == u'\t')) typed.remove_suffix(1);
  // Comes after the trimming, so " @example.com" works too. Only one "@" is dropped; a second one
  // fails the character check below.
  if (!typed.empty() && typed.front() == u'@') typed.remove_prefix(1);
  const std::u16string name(typed);
  bool valid = !name.empty() && name.size() <= kNameLimit;
  size_t label = 0;
  // Runs one step past the last character, so the final label is checked by the same branch as
  // those that end in a '.'. The loop ends at the first fault.
  for (size_t i = 0; valid && i <= name.size(); ++i) {
    if (i == name.size() || name[i] == u'.') {
      // Here label counts the characters since the last '.', so name[i - label] is the first
      // character of the label and name[i - 1] its last. For "a-.com" at i = 2, label is 2 and
      // name[1] is '-', which is refused. The test for label > 0 must stay in front: for ".com" at
      // i = 0 it stops the evaluation before name[i - 1] would reach outside the text. A single
      // label without any '.' is accepted.
      valid = label > 0 && label <= 63 && name[i - label] != u'-' && name[i - 1] != u'-';
      label = 0;
    } else {
      valid = IsHostLabelChar(name[i]);
      ++label;
    }
  }
  if (name.empty()) {
    *refusal = u"Enter the e-mail domain, for example example.com.";
  } else if (!valid) {
    *refusal = u"'" + name + u"' is not an e-mail domain. Enter a domain such as example.com: letters, digits "
               u"and '-', with '.' between the parts.";
  }
  return name;
}

// Side 0 is the internal one and gets "_IN"; the external side has no mark. The pages, the rows
// and AddDomain all take their value names from here, so what one writes the others find.
std::u16string DomainValueName(std::u16string_view base, int side, int variant) {
  std::u16string name(base);
  if (side == 0) name += u"_IN";
  name += engine::domains::VariantSuffix(static_cast<engine::domains::Variant>(variant));
  return name;
}

std::u16string DomainSummary(const DomainWizardChoices& c) {
  std::u16string text = std::u16string(kWizardHeaders[0]) + u": " + c.domain + u"\r\n\r\n";
  // A disabled side gets no disclaimer lines, because its lists may still show words that won't be
  // stored.
  const auto side = [&](const char16_t* title, bool enabled, const std::u16string& plain, const std::u16string& html) {
    text += title;
    text += enabled ? u"Enabled" : u"Disabled";
    if (enabled) text += u"\r\n  Plain text: " + plain + u"\r\n  HTML: " + html;
    text += u"\r\n\r\n";
  };
  side(u"External disclaimer: ", c.external, c.external_plain, c.external_html);
  side(u"Internal disclaimer: ", c.internal, c.internal_plain, c.internal_html);
  return text;
}

// ---- CDomainServer ----

CDomainServer::CDomainServer(CDomainFolder& folder, int index) : folder_(folder) {
  // The index must be set before Reload, which finds the record through Key().
  SetListIndex(index);
  Reload();
}

// A row is bound to a position in the list, not to a particular record. Once entries have moved,
// the same row would address a different domain, so rows have to be built again after a deletion.
std::u16string CDomainServer::Key() const { return EntryKey(kWorkingDomainsKey, GetListIndex()); }

// Refreshes the copies that GetDisplayName shows. Whoever changes the record has to call this or
// set the matching field, or the row goes on showing the old value.
void CDomainServer::Reload() {
  const std::u16string key = Key();
  const int side = folder_.Side();
  name_ = ReadTextOr(key, u"DomainName", u"");
  description_ = ReadTextOr(key, u"Description", u"");
  enabled_ = ReadNumber(key, DomainValueName(u"Enabled", side, 0), 0);
  plain_ = static_cast<int32_t>(ReadNumber(key, DomainValueName(u"PlainText", side, 0), 0));
  html_ = static_cast<int32_t>(ReadNumber(key, DomainValueName(u"HTML", side, 0), 0));
}

std::u16string CDomainServer::GetDisplayName(int column) {
  switch (column) {
    case 0: return name_;
    // A status other than 0 or 1 is shown with its number and not passed off as one of the two.
    case 1: return enabled_ == 0 ? u"Enabled" : enabled_ == 1 ? u"Disabled" : u"(value " + IndexText(enabled_) + u")";
    case 2: return DisclaimerNameForIndex(0, plain_);
    case 3: return DisclaimerNameForIndex(1, html_);
    case 4: return description_;
    default: return u"";
  }
}

std::string_view CDomainServer::GetNodeType() { return kDomainNodeType; }

int32_t CDomainServer::OnRename(ConsoleHost& console, std::u16string_view typed) {
  std::u16string refusal;
  const std::u16string name = CheckDomainName(typed, &refusal);
  if (!refusal.empty()) {
    (void)Box(console, refusal, mb::kOk | mb::kIconWarning);
    return kSFalse;
  }
  const std::u16string key = Key();
  // The key is tested inside the save, so a record that has gone makes the rename fail rather than
  // being written to.
  if (SaveChange(console, [&] { return KeyExists(key) && WriteText(key, u"DomainName", name); }) != kSOk) {
    (void)Box(console, kSaveFailedText, mb::kOk | mb::kIconWarning);
    return kSFalse;
  }
  // Changed only after the store has accepted the name; after a failure the row still shows the
  // stored one.
  name_ = name;
  return kSOk;
}

int32_t CDomainServer::OnSelect(ConsoleHost& console, bool, bool select) {
  if (select) {
    for (ConsoleVerb verb : {ConsoleVerb::kRename, ConsoleVerb::kRefresh, ConsoleVerb::kDelete,
                             ConsoleVerb::kProperties}) {
      console.SetVerbState(verb, ButtonState::kEnabled, true);
    }
    console.SetDefaultVerb(ConsoleVerb::kProperties);
  }
  return UpdateToolbarButtons();
}

int32_t CDomainServer::OnRefresh(ConsoleHost& console) {
  // Refreshing one row goes through the whole folder, because entries may have been added, removed
  // or moved since the rows were built.
  folder_.ReselectFolder(console);
  return kSOk;
}

int32_t CDomainServer::OnDelete(ConsoleHost& console) {
  const int32_t hr =
      DeleteListEntry(console, u"Are you sure you want to delete the domain?", kWorkingDomainsKey, kSaveFailedText);
  // The other rows may have new positions now, so the folder is selected again. If that leads to
  // LoadDomains, this row is destroyed with the rest, which is why only the local hr is used
  // afterwards.
  if (hr == kSOk) folder_.ReselectFolder(console);
  return hr;
}

int32_t CDomainServer::OnViewChange(CComponent*, ConsoleHost& console, intptr_t, int) {
  // Has to come before UpdateResultItems, since the texts are served from the copies in the row
  // and not from the store.
  Reload();
  UpdateResultItems(console);
  return kSOk;
}

int32_t CDomainServer::CreatePropertyPages(PropertyPages* pages, intptr_t) {
  pages->push_back(std::make_unique<DomainGeneralPage>(*this));
  // The variant pages get the key as it is now and the side of this row's folder, so opening the
  // same domain in the other folder edits the other set of values.
  AddVariantPages(*this, Key(), folder_.Side(), pages);
  return kSOk;
}

int32_t CDomainServer::OnAddMenuItems(std::vector<MenuItem>* items, long allowed) {
  if ((allowed & menu::kAllowedTask) == 0) return kSOk;
  items->push_back({u"Enable", u"Enable this domain", kCommandEnableDomain, menu::kInsertionTask, 0});
  items->push_back({u"Disable", u"Disable this domain", kCommandDisableDomain, menu::kInsertionTask, 0});
  return kSOk;
}

int32_t CDomainServer::OnMenuCommand(CComponentData&, ConsoleHost& console, int command) {
  // Other commands are handed back as kSFalse, so from here on the command is one of the two and a
  // single comparison gives the value.
  if (command != kCommandEnableDomain && command != kCommandDisableDomain) return kSFalse;
  const uint32_t value = command == kCommandEnableDomain ? 0 : 1;
  const std::u16string key = Key();
  if (SaveChange(console, [&] {
        // Touches the normal set of this folder's side alone. Disabling a domain under External
        // leaves its internal status and all variant flags as they were.
        return KeyExists(key) && WriteNumber(key, DomainValueName(u"Enabled", folder_.Side(), 0), value);
      }) != kSOk) {
    (void)Box(console, kSaveFailedText, mb::kOk | mb::kIconWarning);
    return kSFalse;
  }
  enabled_ = value;
  UpdateResultItems(console);
  return kSOk;
}

// ---- CDomainFolder ----

std::u16string CDomainFolder::GetDisplayName(int column) {
  if (column != 0) return u"";
  return side_ == 1 ? u"External" : side_ == 0 ? u"Internal" : u"Error";
}

std::string_view CDomainFolder::GetNodeType() { return kDomainFolderNodeType; }

// True when the side as a whole is switched off. A setting of 1 means off and a missing one counts
// as on. The delivery type can only switch off the internal side.
bool CDomainFolder::Disabled() {
  if (ReadNumber(kWorkingSettingsKey, side_ == 1 ? u"Add to external mail" : u"Add to internal mail", 0) == 1) {
    return true;
  }
  if (side_ != 0) return false;
  const uint32_t delivery = GetMailDeliveryType();
  // Applies when the delivery type is 1 or 2 and the SMTP type isn't 0. A missing SMTP type reads
  // as 2, so it counts as not 0.
  return (delivery == 1 || delivery == 2) && ReadNumber(kWorkingKey, u"Mail SMTP type", 2) != 0;
}

// Does more than answer: for a side that is switched off it also drops the rows, so pointers to
// them must not be kept across this call.
bool CDomainFolder::IsEmptyNode() {
  if (Disabled()) {
    DeleteChildren();
    return true;
  }
  return ListCount(kWorkingDomainsKey) == 0;
}

void CDomainFolder::LoadDomains() {
  // Rows carry their position from when they were built, so the old set is dropped completely and
  // not patched. This also keeps a repeated call from adding rows twice.
  DeleteChildren();
  const int count = static_cast<int>(LoadedCount(kWorkingDomainsKey));
  for (int i = 0; i < count; ++i) AddChild(std::make_unique<CDomainServer>(*this, i));
}

int32_t CDomainFolder::OnShow(ConsoleHost& console, bool select, ScopeItem) {
  // Leaving the folder changes nothing; the rows stay until the next selection builds them again.
  if (!select) return kSOk;
  if (Disabled()) {
    DeleteChildren();
    const bool smtp = ReadNumber(kWorkingKey, u"Mail SMTP type", 2) != 0;
    console.ShowMessageView(GetDisplayName(0),
                            side_ == 1 ? kExternalDisabledText : smtp ? kExternalOnlyText : kInternalDisabledText,
                            MessageViewIcon::kInformation);
    return kSOk;
  }
  LoadDomains();
  // Can only be asked after LoadDomains, which creates the children from the store.
  if (GetChildCount() == 0) {
    console.ShowMessageView(GetDisplayName(0), kNoDomainsText, MessageViewIcon::kInformation);
    return kSOk;
  }
  // The columns must stay in the order of the numbers in CDomainServer::GetDisplayName: 0 name, 1
  // status, 2 plain text, 3 HTML, 4 description. A column added here needs a case there.
  console.SetResultColumns({{u"Domain", 150},
                            {u"Status", 70},
                            {u"Plain text disclaimer", 90},
                            {u"HTML disclaimer", 90},
                            {u"Description", 200}});
  for (int i = 0; i < GetChildCount(); ++i) (void)console.InsertResultItem(*GetChild(i), 9);
  return kSOk;
}

int32_t CDomainFolder::OnSelect(ConsoleHost& console, bool, bool select) {
  if (select) console.SetVerbState(ConsoleVerb::kRefresh, ButtonState::kEnabled, true);
  return UpdateToolbarButtons();
}

// Asks all views to select this folder again instead of changing the rows directly. The calling
// row may belong to the set that gets replaced, so callers should do nothing with their own
// members afterwards.
void CDomainFolder::ReselectFolder(ConsoleHost& console) {
  console.UpdateAllViews(this, GetScopeItem(), kHintSelectScopeItem);
}

// ---- CDomainServers ----

CDomainServers::CDomainServers(ConsoleModule& module) : module_(module) {
  // The arguments are the side numbers, 1 for external and 0 for internal. Adding them in this
  // order puts the external folder first.
  AddChild(std::make_unique<CDomainFolder>(1));
  AddChild(std::make_unique<CDomainFolder>(0));
}

std::u16string CDomainServers::GetDisplayName(int column) { return column == 0 ? u"Domains" : u""; }

std::string_view CDomainServers::GetNodeType() { return kDomainsNodeType; }

int32_t CDomainServers::OnExpand(CComponentData&, ConsoleHost& console, ScopeItem parent) {
  return InsertScopeChildren(console, parent);
}

int32_t CDomainServers::OnSelect(ConsoleHost& console, bool, bool select) {
  if (select) console.SetVerbState(ConsoleVerb::kRefresh, ButtonState::kEnabled, true);
  return UpdateToolbarButtons();
}

// Here the pages of the node are the steps of the wizard, and their order in the list is the order
// in which the user meets them. The name page and the summary page share one state.
int32_t CDomainServers::CreatePropertyPages(PropertyPages* pages, intptr_t) {
  auto state = std::make_shared<WizardState>();
  pages->push_back(std::make_unique<StartPage>());
  pages->push_back(std::make_unique<DomainNamePage>(state, module_.Helpers().current_user_mail));
  auto external = std::make_unique<SidePage>(kExternalDisclaimerPage, kWizardHeaders[1],
                                             u"Enable external disclaimers", true);
  auto internal = std::make_unique<SidePage>(kInternalDisclaimerPage, kWizardHeaders[2],
                                             u"Enable internal disclaimers", false);
  // Must be created before the side pages are moved into the list, because the pointers are empty
  // after the move. The references stay valid, since moving a unique_ptr leaves the page itself
  // where it is.
  auto summary = std::make_unique<SummaryPage>(*this, state, *external, *internal);
  pages->push_back(std::move(external));
  pages->push_back(std::move(internal));
  pages->push_back(std::move(summary));
  return kSOk;
}

int32_t CDomainServers::GetWatermarks(Watermarks* marks) {
  marks->watermark = 161;
  marks->header = 162;
  marks->stretch = true;
  return kSOk;
}

int32_t CDomainServers::OnAddMenuItems(std::vector<MenuItem>* items, long allowed) {
  if ((allowed & menu::kAllowedNew) == 0) return kSOk;
  items->push_back({u"New e-mail domain...", u"Add a new e-mail domain", kCommandNewDomain, menu::kInsertionNew, 0,
                    menu::kSpecialDefault});
  return kSOk;
}

int32_t CDomainServers::OnMenuCommand(CComponentData&, ConsoleHost& console, int command) {
  if (command != kCommandNewDomain) return kSFalse;
  // Checked before the wizard opens, so nobody fills it in for nothing. With a maximum of 250 the
  // wizard still opens at 249 domains and no longer at 250. The command counts as handled, hence
  // kSOk.
  if (ListCount(kWorkingDomainsKey) >= MaximumDomains()) {
    (void)Box(console,
              u"You have reached the maximum domains allowed. Please delete an old domain before adding any more.",
              mb::kOk | mb::kIconWarning);
    return kSOk;
  }
  if (console.ShowPropertySheet(*this, kWizardTitle, true) == mb::kIdOk) {
    // Needed only when the wizard was finished, as a cancelled one has stored nothing. Selecting
    // the node again lets the views take in the new domain.
    console.UpdateAllViews(this, GetScopeItem(), kHintSelectScopeItem);
  }
  return kSOk;
}

bool CDomainServers::AddDomain(ConsoleHost& console, const std::u16string& domain, bool external, int32_t plain,
                               int32_t html, bool internal, int32_t internal_plain, int32_t internal_html) {
  // Everything from the new entry to the raised count happens inside one SaveChange, and the first
  // write that fails makes the callback return false.
  return SaveChange(console, [&] {
           int index = 0;
           const std::optional<std::u16string> key = NewListEntry(kWorkingDomainsKey, &index);
           if (!key || !WriteText(*key, u"DomainName", domain) || !WriteText(*key, u"Description", u"")) return false;
           // Both sides are written whole: a side left out would read as "enabled, disclaimer 0".
           for (int side : {1, 0}) {
             const bool on = side == 1 ? external : internal;
             const int32_t p = side == 1 ? plain : internal_plain;
             const int32_t h = side == 1 ? html : internal_html;
             for (int variant = 0; variant < static_cast<int>(engine::domains::kVariantCount); ++variant) {
               // Variant 0 takes the answers from the wizard; the other variants start switched
               // off and without a disclaimer.
               const bool base = variant == 0;
               // The flag reads differently by variant: for the normal set 0 is enabled and 1
               // disabled, for the others 0 is off. With external on and plain text 2 but internal
               // off, "Enabled" is 0 and "PlainText" 2, while "Enabled_IN" is 1 and "PlainText_IN"
               // is -1.
               if (!WriteNumber(*key, DomainValueName(u"Enabled", side, variant), base ? (on ? 0 : 1) : 0) ||
                   !WriteNumber(*key, DomainValueName(u"PlainText", side, variant),
                                static_cast<uint32_t>(base && on ? p : -1)) ||
                   !WriteNumber(*key, DomainValueName(u"HTML", side, variant),
                                static_cast<uint32_t>(base && on ? h : -1))) {
                 return false;
               }
             }
           }
           // Comes last because walks over the list stop at the count: the entry is only included
           // once all its values have been written.
           return RaiseListCount(kWorkingDomainsKey, index);
         }) == kSOk;
}

}  // namespace drelm::console
