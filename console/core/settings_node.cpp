// settings_node.cpp - the settings node, its option rows and their pages.
#include "console/core/settings_node.h"

#include <algorithm>

#include "console/core/console_keys.h"
#include "console/core/service_client.h"
#include "console/core/working_copy.h"

namespace drelm::console {

namespace {

// Shows the engine options of the working copy as rows under one console node and lets the user
// edit them in property pages. CSettings::OnShow builds one CSetting for each declared option, and
// the row reads its stored value or the default. A row's page checks the input, puts it into the
// row and has the row write itself through SaveChange. The node's own two pages hold no values in
// the node and write them inside the node's SaveChange instead. Pages notify the views only after
// the save has succeeded.
constexpr char kSettingsNodeType[] = "{FB1D3D76-6E79-4324-947E-119508C2CCCC}";
constexpr char kSettingNodeType[] = "{A72F4031-5345-435A-909F-01C96871C60C}";

// The bits of "Advanced plain text duplicate removal" and their boxes.
constexpr std::pair<int, uint32_t> kDuplicateRemovalBits[] = {
    {kIgnoreDashesCheck, 1}, {kIgnoreUnderscoresCheck, 2}, {kIgnoreHtmlCheck, 4}};

// InUseFor - the records a maximum option must leave room for.
uint32_t InUseFor(std::u16string_view name) {
  // Plain text and HTML disclaimers are separate lists under one maximum, so the longer list
  // decides: with 3 plain and 5 HTML records the result is 5. The names compared here must match
  // the option names exactly, or the option falls through to 0.
  if (name == u"Maximum disclaimers") return std::max(LoadedCount(kWorkingPlainTextKey), LoadedCount(kWorkingHtmlKey));
  if (name == u"Maximum user groups") return LoadedCount(kWorkingUserGroupsKey);
  return 0;
}

// Shows the reason and returns false in every case, so a page can end OnApply with it in one
// statement.
bool Refuse(ConsoleHost& host, std::u16string_view text) {
  (void)ConsoleMessageBoxAndLog(host, text, kConsoleCaption, mb::kOk | mb::kIconWarning);
  return false;
}

constexpr char16_t kSaveFailedText[] = u"The change could not be saved in the configuration. Please try again.";

// SettingPage - "Setting Property Page" of one row.
class SettingPage : public DialogPage {
 public:
  // Both value controls are created here because the layout is the same for each kind of option;
  // OnInit then shows the one that fits.
  explicit SettingPage(CSetting& item) : DialogPage(kSettingPage, u"General"), item_(item) {
    Control name = Edit(kSettingNameEdit, u"Setting:");
    name.read_only = true;
    Add(std::move(name));
    Control description = Edit(kSettingDescription, u"Description:");
    description.kind = ControlKind::kMultiline;
    description.read_only = true;
    Add(std::move(description));
    Add(Combo(kSettingChoice, u"Value:", {}));
    Add(Edit(kSettingText, u"Value:"));
  }

  void OnInit(PageSite&) override {
    const SettingOption& option = item_.Option();
    SetText(kSettingNameEdit, option.name);
    SetText(kSettingDescription, option.description);
    // These three kinds are picked from a list, and the other two are typed. OnApply must sort the
    // kinds the same way, since it reads only the control that is visible.
    const bool list = option.kind == SettingKind::kChoice || option.kind == SettingKind::kUniqueTag ||
                      option.kind == SettingKind::kDuplicateTag;
    Show(kSettingChoice, list);
    Show(kSettingText, !list);
    if (list) {
      const ChoiceSet set = Set();
      if (Control* combo = Find(kSettingChoice)) combo->items = ChoiceWords(set);
      // The words and the position come from the same set, and OnApply turns the position back
      // into a value with that set too. Mixing sets would store a different value from the one
      // shown.
      SetSelected(kSettingChoice, ChoicePosition(set, item_.Value()));
    } else if (option.kind == SettingKind::kText) {
      SetText(kSettingText, item_.Text());
    } else {
      SetText(kSettingText, IndexText(item_.Value()));
    }
  }

  void OnCommand(PageSite& site, int control, ControlEvent event) override {
    // Only the two value controls mark the sheet as changed; name and description are read-only.
    if ((control == kSettingChoice && event == ControlEvent::kSelectionChanged) ||
        (control == kSettingText && event == ControlEvent::kChanged)) {
      site.SetChanged(true);
    }
  }

  bool OnApply(PageSite& site) override {
    ConsoleHost& host = site.Host();
    const SettingOption& option = item_.Option();
    // SaveToWorkingCopy writes what the row holds, so the row has to be changed before the save.
    // These copies bring it back if the save fails.
    const uint32_t old_value = item_.Value();
    const std::u16string old_text = item_.Text();
    switch (option.kind) {
      case SettingKind::kText: {
        const std::u16string text = Text(kSettingText);
        if (std::u16string refusal = CheckTextOption(option.name, text, kOptionTextLimit); !refusal.empty()) {
          return Refuse(host, refusal);
        }
        item_.SetText(text);
        break;
      }
      case SettingKind::kNumber: {
        // The check has three outcomes: no value means refusal, a value with a question needs the
        // user's consent, and a value alone is accepted at once. The row is untouched until one of
        // the last two is settled.
        const NumberCheck check = CheckNumberOption(option.name, Text(kSettingText), InUseFor(option.name));
        if (!check.value) return Refuse(host, check.refusal);
        if (!check.question.empty() &&
            host.MessageBox(check.question, kConsoleCaption, mb::kYesNo | mb::kIconQuestion) != mb::kIdYes) {
          return false;
        }
        item_.SetValue(*check.value);
        break;
      }
      default: {
        // Nothing chosen (a stored value outside the list) keeps the stored value.
        const std::optional<uint32_t> value = ChoiceValue(Set(), Selected(kSettingChoice));
        // Returning true accepts the page without a write or a notification.
        if (!value) return true;
        item_.SetValue(*value);
        break;
      }
    }
    // On failure both fields are put back, whichever kind the option is; the one that was not
    // edited simply receives its own value again.
    if (item_.SaveToWorkingCopy(host) != kSOk) {
      item_.SetValue(old_value);
      item_.SetText(old_text);
      return Refuse(host, kSaveFailedText);
    }
    site.PropertyChangeNotify(item_);
    return true;
  }

 private:
  // The duplicate-tag kind has a fixed set of its own, and other list kinds take theirs from the
  // option's declaration. OnInit and OnApply both come through here, which keeps positions and
  // values in step.
  ChoiceSet Set() const {
    return item_.Option().kind == SettingKind::kDuplicateTag ? ChoiceSet::kDuplicateTag
                                                             : DeclaredChoiceSet(item_.Option());
  }
  CSetting& item_;
};

// AdvancedGeneralPage - the node's "General" page: reply separators and duplicate removal flags.
class AdvancedGeneralPage : public DialogPage {
 public:
  explicit AdvancedGeneralPage(CSettings& node) : DialogPage(kAdvancedGeneralPage, u"General"), node_(node) {
    header_title = u"Advanced settings";
    Control separators = Edit(kReplySeparatorsEdit, u"Reply separators:");
    separators.kind = ControlKind::kMultiline;
    Add(std::move(separators));
    Add(Label(0, u"Plain text duplicate disclaimer removal"));
    Add(Check(kIgnoreDashesCheck, u"Ignore dashes (\"-\")"));
    Add(Check(kIgnoreUnderscoresCheck, u"Ignore underscores (\"_\")"));
    Add(Check(kIgnoreHtmlCheck, u"Ignore HTML elements inside the disclaimer"));
  }

  void OnInit(PageSite&) override {
    SetText(kReplySeparatorsEdit,
            ReadTextOr(kWorkingSettingsKey, kReplySeparatorsValue, DefaultText(kReplySeparatorsValue)));
    // A stored 5 is 1 + 4, so dashes and HTML are ticked and underscores are not. A missing value
    // reads as 0 and leaves all three clear.
    const uint32_t bits = ReadNumber(kWorkingSettingsKey, kDuplicateRemovalValue, 0);
    for (const auto& [control, bit] : kDuplicateRemovalBits) SetChecked(control, (bits & bit) != 0);
  }

  void OnCommand(PageSite& site, int, ControlEvent) override { site.SetChanged(true); }

  bool OnApply(PageSite& site) override {
    ConsoleHost& host = site.Host();
    const std::u16string separators = Text(kReplySeparatorsEdit);
    if (std::u16string refusal = CheckTextOption(u"Reply separators", separators, kReplySeparatorsLimit);
        !refusal.empty()) {
      return Refuse(host, refusal);
    }
    const size_t count = CountReplySeparators(separators);
    // Too many entries is a question, not a refusal: on Yes the whole text is stored, surplus
    // included. Any other answer leaves before anything is written.
    if (count > kReplySeparatorsUsed &&
        host.MessageBox(u"The reply separators hold " + IndexText(static_cast<int64_t>(count)) +
                            u" entries, but only the first " + IndexText(kReplySeparatorsUsed) +
                            u" are used. Would you like to save them anyway?",
                        kConsoleCaption, mb::kYesNo | mb::kIconQuestion) != mb::kIdYes) {
      return false;
    }
    // The number is rebuilt from the boxes alone, so underscores and HTML give 2 | 4 = 6. A stored
    // bit that has no box is not carried over.
    uint32_t bits = 0;
    for (const auto& [control, bit] : kDuplicateRemovalBits) {
      if (Checked(control)) bits |= bit;
    }
    // An emptied field keeps the separators stored before.
    const bool saved = node_.SaveChange(host, [&] {
      // An empty field skips the first write and goes on to the flags. If the separators cannot be
      // written, the flags are not tried and the whole change is reported as failed.
      return (separators.empty() || WriteText(kWorkingSettingsKey, kReplySeparatorsValue, separators)) &&
             WriteNumber(kWorkingSettingsKey, kDuplicateRemovalValue, bits);
    }) == kSOk;
    if (!saved) return Refuse(host, kSaveFailedText);
    site.PropertyChangeNotify(node_);
    return true;
  }

 private:
  CSettings& node_;
};

// SmtpPage - the node's "SMTP" page: "Use SMTP service", Yes only when the service reaches the
// local SMTP service.
class SmtpPage : public DialogPage {
 public:
  explicit SmtpPage(CSettings& node) : DialogPage(kSmtpPage, u"SMTP"), node_(node) {
    header_title = u"Virtual SMTP server settings";
    Add(Combo(kUseSmtpChoice, u"Use SMTP service:", ChoiceWords(ChoiceSet::kYesNo)));
    Add(Label(0,
              u"Process mail using the SMTP service rather than Exchange (this has performance advantages for high use "
              u"mail systems).\nIMPORTANT NOTE: This option requires access to localhost by the virtual SMTP server."));
  }

  void OnInit(PageSite&) override {
    SetSelected(kUseSmtpChoice, ChoicePosition(ChoiceSet::kYesNo, ReadNumber(kWorkingSettingsKey, kUseSmtpServiceValue,
                                                                             DefaultNumber(kUseSmtpServiceValue))));
  }

  void OnCommand(PageSite& site, int, ControlEvent) override { site.SetChanged(true); }

  bool OnApply(PageSite& site) override {
    ConsoleHost& host = site.Host();
    const std::optional<uint32_t> chosen = ChoiceValue(ChoiceSet::kYesNo, Selected(kUseSmtpChoice));
    if (!chosen) return true;
    uint32_t value = *chosen;
    // Only Yes is tested against the service; No is stored without asking it.
    if (value == setting::kYes) {
      int32_t status = 0;
      const bool answered = RequestSmtpTest(&status);
      // No answer from the service and a non-zero status get different messages but the same
      // result. The choice falls back to No, the list shows it, and that No is still saved, so the
      // page closes with a stored value.
      if (!answered || status != 0) {
        (void)ConsoleMessageBoxAndLog(host, answered ? kSmtpTestFailedText : kServiceNotRunningText, kConsoleCaption,
                                      mb::kOk | mb::kIconInformation);
        value = setting::kNo;
        SetSelected(kUseSmtpChoice, ChoicePosition(ChoiceSet::kYesNo, value));
      }
    }
    if (node_.SaveChange(host, [&] { return WriteNumber(kWorkingSettingsKey, kUseSmtpServiceValue, value); }) !=
        kSOk) {
      return Refuse(host, kSaveFailedText);
    }
    site.PropertyChangeNotify(node_);
    return true;
  }

 private:
  CSettings& node_;
};

}  // namespace

// Reads one of the two fields by kind and leaves the other at its initial value. The row keeps a
// reference to the option, not a copy, so the option must outlive the row.
CSetting::CSetting(const SettingOption& option) : option_(option) {
  if (option.kind == SettingKind::kText) {
    text_ = ReadTextOr(kWorkingSettingsKey, option.name, DefaultText(option.name));
  } else {
    value_ = ReadNumber(kWorkingSettingsKey, option.name, DefaultNumber(option.name));
  }
}

// The column numbers follow the order given to SetResultColumns in CSettings::OnShow: name,
// status, description. Changing one order means changing the other.
std::u16string CSetting::GetDisplayName(int column) {
  if (column == 0) return option_.name;
  if (column == 2) return option_.description;
  if (column != 1) return u"";
  switch (option_.kind) {
    case SettingKind::kText: return text_.empty() ? std::u16string(u"Not defined") : text_;
    case SettingKind::kNumber: return IndexText(value_);
    case SettingKind::kDuplicateTag: return DuplicateTagText(value_);
    default: return SettingValueText(value_);
  }
}

std::string_view CSetting::GetNodeType() { return kSettingNodeType; }

int32_t CSetting::SaveToWorkingCopy(ConsoleHost& console) {
  return SaveChange(console, [this] {
    if (option_.kind == SettingKind::kText) return WriteText(kWorkingSettingsKey, option_.name, text_);
    // The option is written first, and the tag is looked at only when a unique-tag option was set
    // to Yes. Setting it to No leaves a stored tag in place.
    if (!WriteNumber(kWorkingSettingsKey, option_.name, value_)) return false;
    if (option_.kind != SettingKind::kUniqueTag || value_ != setting::kYes) return true;
    // A tag once made is never replaced: mail already tagged with it is recognised by it.
    const std::optional<std::u16string> tag = ReadText(kWorkingSettingsKey, kUniqueTagValue);
    // A tag stored as empty text counts as missing and gets a new one. If that write fails, the
    // result is false and SaveChange fails with it.
    return (tag && !tag->empty()) || WriteText(kWorkingSettingsKey, kUniqueTagValue, NewUniqueTag());
  });
}

int32_t CSetting::OnSelect(ConsoleHost& console, bool, bool select) {
  if (select) {
    console.SetVerbState(ConsoleVerb::kProperties, ButtonState::kEnabled, true);
    console.SetDefaultVerb(ConsoleVerb::kProperties);
  }
  return UpdateToolbarButtons();
}

int32_t CSetting::OnViewChange(CComponent*, ConsoleHost& console, intptr_t, int) {
  // The page saved the value before it told the views; they only show it.
  UpdateResultItems(console);
  return kSOk;
}

int32_t CSetting::OnRefresh(ConsoleHost& console) {
  // Showing the parent again deletes and rebuilds its rows, this one among them, so no member may
  // be used after the call.
  if (CNodesBase* parent = GetParent()) console.UpdateAllViews(parent, parent->GetScopeItem(), kHintSelectScopeItem);
  return kSOk;
}

int32_t CSetting::CreatePropertyPages(PropertyPages* pages, intptr_t) {
  pages->push_back(std::make_unique<SettingPage>(*this));
  return kSOk;
}

CSettings::CSettings(ConsoleModule& module) : module_(module) {}

std::u16string CSettings::GetDisplayName(int column) { return column == 0 ? u"Settings" : u""; }

std::string_view CSettings::GetNodeType() { return kSettingsNodeType; }

int32_t CSettings::OnExpand(CComponentData&, ConsoleHost&, ScopeItem) { return kSOk; }

void CSettings::BuildSettingItems() {
  // The old rows go first; otherwise each new showing of the node would add a second set of the
  // same options.
  DeleteChildren();
  for (const SettingOption& option : SettingOptions()) AddChild(std::make_unique<CSetting>(option));
}

int32_t CSettings::OnShow(ConsoleHost& console, bool select, ScopeItem) {
  // The rows are made anew only when the list is filled: a row that is still listed keeps its
  // node.
  if (!select) return kSOk;
  BuildSettingItems();
  console.SetResultColumns({{u"Setting", 150}, {u"Status", -1}, {u"Description", 300}});
  console.DeleteAllResultItems();
  for (int i = 0; i < GetChildCount(); ++i) (void)console.InsertResultItem(*GetChild(i), GetChild(i)->GetBitmapIndex());
  return kSOk;
}

// Enables Properties but, unlike a row, does not make it the default verb.
int32_t CSettings::OnSelect(ConsoleHost& console, bool, bool select) {
  if (select) console.SetVerbState(ConsoleVerb::kProperties, ButtonState::kEnabled, true);
  return UpdateToolbarButtons();
}

// Both pages keep a reference to this node and save through it, so the node must outlive them.
int32_t CSettings::CreatePropertyPages(PropertyPages* pages, intptr_t) {
  pages->push_back(std::make_unique<AdvancedGeneralPage>(*this));
  pages->push_back(std::make_unique<SmtpPage>(*this));
  return kSOk;
}

int32_t CSettings::OnScopePropertyChange(CComponentData*, ConsoleHost&) {
  // The pages saved their values and marked the working copy with them.
  return kSOk;
}

}  // namespace drelm::console
