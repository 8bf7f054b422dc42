// logging_nodes.cpp - the logging branch, its folders, its option rows and their pages.
#include "console/core/logging_nodes.h"

#include <algorithm>

#include "console/core/console_keys.h"
#include "console/core/directory_pickers.h"
#include "console/core/working_copy.h"

namespace drelm::console {

namespace {

using K = LoggingKind;
using F = LoggingFolderType;

// Builds the logging branch from a table of options and lets its pages change them in the working
// copy. Each entry gives the folder that lists it, the name it is both stored and shown under, the
// kind that picks its control and checks, and a default number. CLogging creates one node per
// folder type when it is constructed, and an option folder creates its rows when it is shown. A
// row reads its stored value as it is constructed; its page changes the row first and then has it
// save itself. The two pages of CLogging write the refresh settings and the log level with no row
// in between.
constexpr LoggingOption kOptions[] = {
    {F::kErrorsAndEvents, u"Log errors", K::kOnOff, 0, u"Send errors to the event log."},
    {F::kErrorsAndEvents, u"Log warnings", K::kOnOff, 0, u"Send warnings to the event log."},
    {F::kErrorsAndEvents, u"Log messages", K::kOnOff, 1, u"Send information messages to event log."},
    {F::kErrorsAndEvents, u"Error procedure", K::kErrorProcedure, 6,
     u"Define how errors adding a disclaimer should be treated."},
    {F::kErrorsAndEvents, u"Report exceptions", K::kYesNo, 3, u"Send error reports to 'Admin e-mail'."},
    {F::kErrorsAndEvents, u"Report handled exceptions", K::kExceptionReport, 15,
     u"Save handled exceptions as a mini dump for further analysis."},
    {F::kErrorsAndEvents, u"Admin e-mail", K::kAddress, 0,
     u"E-mail address to send notifications, status messages and error reports."},
    {F::kErrorsAndEvents, u"Stopped status", K::kOnOff, 1,
     u"Send the admin a status e-mail if the engine is stopped due to a failure."},
    {F::kErrorsAndEvents, u"Monitor log", K::kMonitorText, 0,
     u"Monitor the log for an entry and send the admin a status e-mail."},
    {F::kLogging, u"Save mail details", K::kDetailSaving, 1, u"Send information about each e-mail to a CSV file."},
    {F::kLogging, u"Save mail details folder", K::kFolder, 0, u"Folder to store the mail details CSV file"},
    {F::kLogging, u"Log mail processed", K::kYesNo, 4, u"Log the 'From' and 'Subject' of each e-mail processed."},
    {F::kAdvanced, u"Send copy", K::kYesNo, 4, u"Send a copy of each e-mail to an alternative address."},
    {F::kAdvanced, u"Send copy e-mail", K::kAddress, 0, u"Address to send a copy to"},
    {F::kAdvanced, u"Archive mail", K::kArchive, 4,
     u"Save each e-mail into an archive folder (as full source with or without the appended disclaimer)."},
    {F::kAdvanced, u"Archive folder", K::kFolder, 0, u"Folder to archive to"},
};

struct FolderLook {
  const char16_t* name;
  int image;
  int open_image;
};
// Indexed by the number of LoggingFolderType, so the entries must keep the order of the enum:
// kEvents is 3 and finds images 30 and 31.
constexpr FolderLook kFolders[] = {
    {u"Errors and events", 15, 16}, {u"Logging", 15, 16},    {u"Advanced", 15, 16},
    {u"Events", 30, 31},            {u"Log files", 15, 16}, {u"Statistics", 15, 16},
};

constexpr char16_t kSaveFailedText[] = u"The change could not be saved in the configuration. Please try again.";

// Relies on the enum's order: types 0 to 2 hold option rows. A new type placed before kAdvanced
// would count as an option folder and would not be offered to the factory.
bool IsSettingFolder(LoggingFolderType type) { return type <= F::kAdvanced; }

// Returns false in every case, so an OnApply can show its reason and fail in a single return
// statement.
bool Refuse(ConsoleHost& host, std::u16string_view text) {
  (void)ConsoleMessageBoxAndLog(host, text, kConsoleCaption, mb::kOk | mb::kIconWarning);
  return false;
}

// TextLimit - the longest text of an option: the engine's limit where it has one.
size_t TextLimit(std::u16string_view name) {
  // A name without an engine row, or a row whose limit is 0, gets kOptionTextLimit. An engine
  // limit can only lower that bound, because the smaller of the two wins.
  const engine::config::ConfigValue* row = ConfigRow(name);
  return row != nullptr && row->limit != 0 ? std::min(row->limit, kOptionTextLimit) : kOptionTextLimit;
}

// LooksLikeAddress - one address "local@domain": no spaces, separators or brackets.
bool LooksLikeAddress(std::u16string_view text) {
  const size_t at = text.find(u'@');
  // Both sides of the sign must hold something: "a@b" passes (at 1, size 3), while "@b" fails on
  // at 0 and "a@" on at + 1 reaching the size. The domain needs no dot, so "admin@localhost" is
  // taken.
  if (at == 0 || at == std::u16string_view::npos || at + 1 >= text.size()) return false;
  if (text.find(u'@', at + 1) != std::u16string_view::npos) return false;
  // The test against the space also catches tabs, line breaks and the other control characters
  // below it. Refusing commas and semicolons keeps a list of addresses out.
  return std::none_of(text.begin(), text.end(), [](char16_t c) {
    return c <= u' ' || c == u',' || c == u';' || c == u'<' || c == u'>' || c == u'"' || c == u'(' || c == u')';
  });
}

// LoggingSettingPage - the page of one option: its description, then the control of its kind.
class LoggingSettingPage : public DialogPage {
 public:
  // Both the combo and the edit are added whatever the kind; OnInit then shows the one that fits.
  // The page keeps a reference to the row, so the row must live as long as the page.
  explicit LoggingSettingPage(CLoggingSetting& item) : DialogPage(kLoggingSettingPage, u"General"), item_(item) {
    Add(Label(kLoggingSettingTitle, u""));
    Control separator;
    separator.kind = ControlKind::kSeparator;
    Add(separator);
    Add(Combo(kLoggingSettingChoice, u"Value:", {}));
    Add(Edit(kLoggingSettingText, TextLabel(item.Option().kind)));
    Add(Button(kLoggingSettingPick, item.Option().kind == K::kAddress ? u"Add..." : u""));
  }

  void OnInit(PageSite&) override {
    const LoggingOption& option = item_.Option();
    SetText(kLoggingSettingTitle, option.description[0] != u'\0' ? option.description : option.name);
    // Whether a choice set exists is what divides the kinds here and in OnApply: with a set the
    // combo carries the value, without one the edit does. Both places must ask the same question,
    // or OnApply would read the hidden control.
    const std::optional<ChoiceSet> set = LoggingChoiceSet(option.kind);
    Show(kLoggingSettingChoice, set.has_value());
    Show(kLoggingSettingText, !set);
    Show(kLoggingSettingPick, option.kind == K::kAddress);
    if (set) {
      if (Control* combo = Find(kLoggingSettingChoice)) combo->items = ChoiceWords(*set);
      SetSelected(kLoggingSettingChoice, ChoicePosition(*set, item_.Value()));
    } else {
      SetText(kLoggingSettingText, item_.Text());
      // The same limit is checked again in OnApply, so the edit and the check agree on the longest
      // text.
      if (Control* edit = Find(kLoggingSettingText)) edit->limit = TextLimit(option.name);
    }
  }

  void OnCommand(PageSite& site, int control, ControlEvent event) override {
    if (control == kLoggingSettingPick && event == ControlEvent::kClicked) {
      std::u16string chosen;
      // A cancelled picker or an empty choice leaves the typed text alone. A taken choice replaces
      // the whole text and marks the page changed itself, without counting on a change event for
      // text set by code.
      if (PickDirectoryObjects(site.Host(), 3, 0, kPickUsersUplevel, kPickUsersDownlevel, &chosen) == kSOk &&
          !chosen.empty()) {
        SetText(kLoggingSettingText, chosen);
        site.SetChanged(true);
      }
      return;
    }
    if ((control == kLoggingSettingChoice && event == ControlEvent::kSelectionChanged) ||
        (control == kLoggingSettingText && event == ControlEvent::kChanged)) {
      site.SetChanged(true);
    }
  }

  bool OnApply(PageSite& site) override {
    ConsoleHost& host = site.Host();
    const LoggingOption& option = item_.Option();
    // SaveToWorkingCopy writes what the row holds, so the row has to change before the save. The
    // old number and text are kept to put the row back if the save fails; otherwise the list would
    // show a value that was never stored.
    const uint32_t old_value = item_.Value();
    const std::u16string old_text = item_.Text();
    if (const std::optional<ChoiceSet> set = LoggingChoiceSet(option.kind)) {
      // Nothing chosen (a stored value outside the list) keeps the stored value.
      const std::optional<uint32_t> value = ChoiceValue(*set, Selected(kLoggingSettingChoice));
      if (!value) return true;
      item_.SetValue(*value);
    } else {
      const std::u16string text = Text(kLoggingSettingText);
      // Both checks run before the row is touched, so a refusal has nothing to undo. The first
      // looks at the form of the text for its kind, the second gets the name and the length limit.
      if (std::u16string refusal = CheckLoggingText(option.kind, text); !refusal.empty()) return Refuse(host, refusal);
      if (std::u16string refusal = CheckTextOption(option.name, text, TextLimit(option.name)); !refusal.empty()) {
        return Refuse(host, refusal);
      }
      item_.SetText(text);
    }
    if (item_.SaveToWorkingCopy(host) != kSOk) {
      item_.SetValue(old_value);
      item_.SetText(old_text);
      return Refuse(host, kSaveFailedText);
    }
    // Sent only after a successful save, so whoever hears of the change finds the new value
    // already in the working copy.
    site.PropertyChangeNotify(item_);
    return true;
  }

 private:
  // The choice kinds get the default label as well, since the constructor builds the edit for each
  // option; OnInit hides it for them.
  static std::u16string TextLabel(LoggingKind kind) {
    switch (kind) {
      case K::kAddress: return u"E-mail:";
      case K::kFolder: return u"Location:";
      default: return u"Log text:";
    }
  }
  CLoggingSetting& item_;
};

// LoggingGeneralPage - "General": whether and how often the log files and statistics refresh.
class LoggingGeneralPage : public DialogPage {
 public:
  explicit LoggingGeneralPage(CLogging& node) : DialogPage(kLoggingGeneralPage, u"General"), node_(node) {
    header_title = u"Events and logging settings";
    Add(Check(kRefreshCheck, u"Refresh the results pane"));
    Add(Edit(kRefreshEdit, u"Refresh every:", 5));
    Add(Label(0, u"seconds"));
  }

  void OnInit(PageSite&) override {
    // The defaults used here, refreshing on and 30 seconds, are the ones LoggingRefreshIntervalMs
    // uses, so the page shows what the timers do when nothing is stored. A stored period is shown
    // clamped: 2 appears as 5.
    SetChecked(kRefreshCheck, ReadNumber(kWorkingSettingsKey, kRefreshLoggingValue, 1) != 0);
    SetText(kRefreshEdit,
            IndexText(ClampRefreshCount(ReadNumber(kWorkingSettingsKey, kRefreshCountValue, kRefreshCountDefault))));
  }

  void OnCommand(PageSite& site, int, ControlEvent) override { site.SetChanged(true); }

  bool OnApply(PageSite& site) override {
    ConsoleHost& host = site.Host();
    const std::u16string text = Text(kRefreshEdit);
    uint64_t seconds = 0;
    for (char16_t c : text) {
      if (c < u'0' || c > u'9') {
        return Refuse(host, u"Please enter the number of seconds between two refreshes (" +
                                IndexText(kRefreshCountMin) + u" to " + IndexText(kRefreshCountMax) + u").");
      }
      // Capping after each digit keeps a long number from overflowing: "99999" goes 9, 99, 999,
      // 9999 and then 86400, and further digits leave it there. The value before the cap never
      // passes 864,009.
      seconds = std::min<uint64_t>(seconds * 10 + static_cast<uint64_t>(c - u'0'), kRefreshCountMax);
    }
    // An empty field means the default of 30. A typed "0" is not empty; it stays 0 here and is
    // raised to 5 by the clamp below.
    if (text.empty()) seconds = kRefreshCountDefault;
    const uint32_t count = ClampRefreshCount(static_cast<uint32_t>(seconds));
    // Puts the corrected number back in the field, so the administrator sees the period that is
    // about to be stored and not the one typed.
    SetText(kRefreshEdit, IndexText(count));
    const bool on = Checked(kRefreshCheck);
    // Both values go through one SaveChange, so the check and the period belong to the same
    // change. The lambda answers false if either write fails, and the second is not tried after a
    // failed first.
    if (node_.SaveChange(host, [&] {
          return WriteNumber(kWorkingSettingsKey, kRefreshLoggingValue, on ? 1 : 0) &&
                 WriteNumber(kWorkingSettingsKey, kRefreshCountValue, count);
        }) != kSOk) {
      return Refuse(host, kSaveFailedText);
    }
    site.PropertyChangeNotify(node_);
    return true;
  }

 private:
  CLogging& node_;
};

// LoggingAdvancedPage - "Advanced": the engine's log level.
class LoggingAdvancedPage : public DialogPage {
 public:
  explicit LoggingAdvancedPage(CLogging& node) : DialogPage(kLoggingAdvancedPage, u"Advanced"), node_(node) {
    header_title = u"Advanced logging settings";
    // The control number is the base plus the level, and OnInit and OnApply calculate with that.
    // The four numbers must stay consecutive and in the order of the levels.
    Add(Radio(kLogLevelRadio0 + 0, u"No logging", 1));
    Add(Radio(kLogLevelRadio0 + 1, u"Minimum (log only errors)", 1));
    Add(Radio(kLogLevelRadio0 + 2, u"Normal (log only warnings and errors) (recommended)", 1));
    Add(Radio(kLogLevelRadio0 + 3, u"Maximum log level", 1));
    Add(Label(0, u"Note: Changing the log level to 'Maximum log level' will also turn on the logging option 'Log mail "
                 u"processed'."));
  }

  void OnInit(PageSite&) override {
    // Nothing stored selects level 2, and a stored number above 3 is shown as the maximum, so one
    // of the four buttons is always set.
    const uint32_t level = std::min<uint32_t>(ReadNumber(kWorkingKey, kLogLevelValue, 2), 3);
    SetChecked(kLogLevelRadio0 + static_cast<int>(level), true);
  }

  void OnCommand(PageSite& site, int, ControlEvent) override { site.SetChanged(true); }

  bool OnApply(PageSite& site) override {
    uint32_t level = 0;
    // Level 0 is a real choice, so a separate flag tells "No logging" from no button being set.
    // With none set, Apply succeeds and keeps the stored level.
    bool chosen = false;
    for (uint32_t i = 0; i <= 3; ++i) {
      if (Checked(kLogLevelRadio0 + static_cast<int>(i))) {
        level = i;
        chosen = true;
      }
    }
    if (!chosen) return true;
    if (node_.SaveChange(site.Host(), [&] { return WriteNumber(kWorkingKey, kLogLevelValue, level); }) != kSOk) {
      return Refuse(site.Host(), kSaveFailedText);
    }
    site.PropertyChangeNotify(node_);
    return true;
  }

 private:
  CLogging& node_;
};

}  // namespace

// The table has static storage, so the span and the references that rows keep to its entries stay
// valid for the whole run.
std::span<const LoggingOption> LoggingOptions() noexcept { return kOptions; }

// A kind without a case here is a text kind, since IsTextKind is derived from this answer. A new
// numeric kind needs its case, or its rows would be read and written as text.
std::optional<ChoiceSet> LoggingChoiceSet(LoggingKind kind) noexcept {
  switch (kind) {
    case K::kOnOff: return ChoiceSet::kOnOff;
    case K::kYesNo: return ChoiceSet::kYesNo;
    case K::kErrorProcedure: return ChoiceSet::kErrorProcedure;
    case K::kDetailSaving: return ChoiceSet::kDetailSaving;
    case K::kArchive: return ChoiceSet::kArchive;
    case K::kExceptionReport: return ChoiceSet::kExceptionReport;
    default: return std::nullopt;
  }
}

bool IsTextKind(LoggingKind kind) noexcept { return !LoggingChoiceSet(kind).has_value(); }

// Only two names have a default. With an installation path of /opt/app, the details folder is
// /opt/app and the archive folder /opt/app/Mail archive; a trailing slash is not doubled. An empty
// path is returned before its last character is looked at, which also keeps the archive from
// defaulting to a folder at the root.
std::u16string DefaultLoggingText(std::u16string_view name) {
  const bool details = name == u"Save mail details folder";
  if (!details && name != u"Archive folder") return u"";
  std::u16string path = ReadTextOr(kProductKey, kInstallationPathValue, u"");
  if (details || path.empty()) return path;
  if (path.back() != u'/') path += u'/';
  return path + u"Mail archive";
}

// An empty text is taken for each kind, so an option can be cleared. A folder is judged by its
// first character alone and its existence is not tested; monitored text is taken as it is. Length
// is left to CheckTextOption, which the page calls next.
std::u16string CheckLoggingText(LoggingKind kind, std::u16string_view text) {
  if (text.empty()) return u"";
  if (kind == K::kAddress && !LooksLikeAddress(text)) {
    return u"'" + std::u16string(text) + u"' is not an e-mail address. Please enter one address, such as "
                                         u"admin@example.com.";
  }
  if (kind == K::kFolder && text.front() != u'/') {
    return u"'" + std::u16string(text) + u"' is not a folder on the mail server. Please enter the folder's full "
                                         u"path, such as /var/lib/drelm/archive.";
  }
  return u"";
}

uint32_t ClampRefreshCount(uint32_t seconds) noexcept {
  return std::clamp(seconds, kRefreshCountMin, kRefreshCountMax);
}

// ---- CLoggingSetting ----

CLoggingSetting::CLoggingSetting(const LoggingOption& option) : option_(option) {
  // Only the member that fits the kind is loaded; the other keeps 0 or the empty text. Defaults
  // are not written back: "Log mail processed" with nothing stored holds 4, and the working copy
  // stays without it until the page is applied. The row keeps a reference to its option, so it
  // must be given an entry that outlives it.
  if (IsTextKind(option.kind)) {
    text_ = ReadTextOr(kWorkingSettingsKey, option.name, DefaultLoggingText(option.name));
  } else {
    value_ = ReadNumber(kWorkingSettingsKey, option.name, option.default_number);
  }
}

std::u16string CLoggingSetting::GetDisplayName(int column) {
  switch (column) {
    case 0: return option_.name;
    case 1:
      // "Not defined" exists only in the list. The row's text stays empty, so the page opens with
      // an empty edit and the words are never saved.
      if (IsTextKind(option_.kind)) return text_.empty() ? std::u16string(u"Not defined") : text_;
      return SettingValueText(value_);
    case 2: return option_.description;
    default: return u"";
  }
}

int32_t CLoggingSetting::SaveToWorkingCopy(ConsoleHost& console) {
  // The option's shown name is also the name of the stored value. Rewording a label in the table
  // would therefore read and write a different value and leave the old one behind.
  return SaveChange(console, [this] {
    return IsTextKind(option_.kind) ? WriteText(kWorkingSettingsKey, option_.name, text_)
                                    : WriteNumber(kWorkingSettingsKey, option_.name, value_);
  });
}

int32_t CLoggingSetting::OnSelect(ConsoleHost& console, bool, bool select) {
  if (select) {
    console.SetVerbState(ConsoleVerb::kProperties, ButtonState::kEnabled, true);
    console.SetDefaultVerb(ConsoleVerb::kProperties);
  }
  return UpdateToolbarButtons();
}

int32_t CLoggingSetting::OnViewChange(CComponent*, ConsoleHost& console, intptr_t, int) {
  UpdateResultItems(console);
  return kSOk;
}

int32_t CLoggingSetting::CreatePropertyPages(PropertyPages* pages, intptr_t) {
  pages->push_back(std::make_unique<LoggingSettingPage>(*this));
  return kSOk;
}

// ---- CLoggingFolder ----

std::u16string CLoggingFolder::GetDisplayName(int column) {
  return column == 0 ? kFolders[static_cast<int>(type_)].name : u"";
}

int CLoggingFolder::GetBitmapIndex() { return kFolders[static_cast<int>(type_)].image; }

int CLoggingFolder::GetOpenBitmapIndex() { return kFolders[static_cast<int>(type_)].open_image; }

// The old rows go first, so showing a folder twice does not list its options twice. Each new row
// reads its value again, and a pointer to an earlier row must not be used after this call.
void CLoggingFolder::BuildSettingItems() {
  DeleteChildren();
  for (const LoggingOption& option : kOptions) {
    if (option.folder == type_) AddChild(std::make_unique<CLoggingSetting>(option));
  }
}

int32_t CLoggingFolder::OnShow(ConsoleHost& console, bool select, ScopeItem) {
  if (!select) return kSOk;
  if (!IsSettingFolder(type_)) {
    console.ShowMessageView(GetDisplayName(0), u"This part of the configuration cannot be shown in this console yet.",
                            MessageViewIcon::kInformation);
    return kSOk;
  }
  // Rebuilt on each selection, so the list follows the working copy even if a value was changed
  // elsewhere since the folder was last shown.
  BuildSettingItems();
  console.SetResultColumns({{u"Name", 140}, {u"Value", -1}, {u"Description", 310}});
  console.DeleteAllResultItems();
  for (int i = 0; i < GetChildCount(); ++i) (void)console.InsertResultItem(*GetChild(i), GetChild(i)->GetBitmapIndex());
  return kSOk;
}

int32_t CLoggingFolder::OnSelect(ConsoleHost& console, bool, bool select) {
  if (select) console.SetVerbState(ConsoleVerb::kRefresh, ButtonState::kEnabled, true);
  return UpdateToolbarButtons();
}

int32_t CLoggingFolder::OnRefresh(ConsoleHost& console) {
  // Reads nothing itself: the views are told to select the folder, and OnShow is where the rows
  // are rebuilt.
  console.UpdateAllViews(this, GetScopeItem(), kHintSelectScopeItem);
  return kSOk;
}

// ---- CLogging ----

CLogging::CLogging(ConsoleModule& module, const LoggingFolderFactory& folders) : module_(module) {
  // Adds exactly one child per type in the order of the enum, because Folder takes the type's
  // number as the child's index. The factory is asked only about the last three types; without a
  // factory, or when it returns null, a CLoggingFolder takes the place, so the later indexes do
  // not shift.
  for (int type = 0; type <= static_cast<int>(F::kStatistics); ++type) {
    const auto folder = static_cast<LoggingFolderType>(type);
    std::unique_ptr<CNodesBase> node;
    if (!IsSettingFolder(folder) && folders) node = folders(module, folder);
    if (!node) node = std::make_unique<CLoggingFolder>(folder);
    AddChild(std::move(node));
  }
}

std::u16string CLogging::GetDisplayName(int column) { return column == 0 ? u"Events and logging" : u""; }

CNodesBase* CLogging::Folder(LoggingFolderType type) {
  const int index = static_cast<int>(type);
  return index < GetChildCount() ? GetChild(index) : nullptr;
}

// Null when the factory supplied a node of another class. A placeholder is a CLoggingFolder too,
// so an answer for one of the last three types does not mean that it has option rows.
CLoggingFolder* CLogging::SettingFolder(LoggingFolderType type) { return dynamic_cast<CLoggingFolder*>(Folder(type)); }

int32_t CLogging::OnExpand(CComponentData&, ConsoleHost& console, ScopeItem parent) {
  return InsertScopeChildren(console, parent);
}

int32_t CLogging::OnShow(ConsoleHost& console, bool select, ScopeItem) {
  if (!select) return kSOk;
  console.SetResultColumns({{u"Name", 200}});
  console.DeleteAllResultItems();
  return kSOk;
}

int32_t CLogging::OnSelect(ConsoleHost& console, bool, bool select) {
  if (select) console.SetVerbState(ConsoleVerb::kProperties, ButtonState::kEnabled, true);
  return UpdateToolbarButtons();
}

int32_t CLogging::CreatePropertyPages(PropertyPages* pages, intptr_t) {
  pages->push_back(std::make_unique<LoggingGeneralPage>(*this));
  pages->push_back(std::make_unique<LoggingAdvancedPage>(*this));
  return kSOk;
}

int32_t CLogging::OnScopePropertyChange(CComponentData*, ConsoleHost&) {
  // The pages saved their values with the change marks already.
  return kSOk;
}

}  // namespace drelm::console
