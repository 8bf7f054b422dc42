// disclaimer_nodes.cpp - the disclaimer folders, their rows, pages and the editor's watch.
#include "console/core/disclaimer_nodes.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/disclaimer/disclaimer_record.h"
#include "common/disclaimer/disclaimer_text.h"
#include "common/service/service_control.h"
#include "console/core/console_keys.h"
#include "console/core/disclaimer_store.h"
#include "console/core/preview_host.h"
#include "console/core/working_copy.h"
#include "platform/text/utf.h"

// Builds the disclaimer branch of the console tree: one scope node with a folder per type, each
// folder making its rows from the working copy. A row holds a copy of one record and finds it
// again in the store by list index, so a change of order in the store matters to rows, pages and
// editors alike. Changes from rows, the page and the add dialog run as callbacks of SaveChange,
// and the folder is then reselected or the row updated. Editors run as separate processes kept in
// the folder's map by record index; a timer reads their output and collects them, and that map
// decides what rows and pages allow meanwhile.
extern char** environ;

namespace drelm::console {

namespace {

constexpr char kDisclaimersNodeType[] = "{2D3DEDE5-264C-461E-BED0-03D1029994D8}";
constexpr char kFolderNodeType[] = "{FD0C8EA5-23A5-4D6E-A23D-DBB347C8B45E}";
constexpr char kDisclaimerNodeType[] = "{0248DF38-710A-43E1-ACB7-3DD3272CEB96}";
constexpr int kEditorTimerBase = 4;  // plus the type: one watch per folder
constexpr int kEditorIntervalMs = 500;
// Until an editor names its page (or says why it cannot), the administrator is waiting for it.
constexpr int kEditorStartIntervalMs = 25;
// Checked before a chunk of up to 512 bytes is appended, so the kept text can reach 4095 + 512 =
// 4607 bytes. Output past that is still read, then dropped, so the pipe does not fill up.
constexpr size_t kEditorOutputLimit = 4096;

// The place in this array is the stored "Force character set" value and also the choice's index on
// the page, so reordering the words would change what existing records mean.
constexpr const char16_t* kCharsetWords[] = {u"Auto", u"US-ASCII", u"ISO-8859-1", u"UTF8"};
// Indexed by the stored "Positioning" value, 0 to 6, and kept in step with PositionShowsPart: 4
// reads "Top and signature" here and shows parts 0 and 1 there.
constexpr const char16_t* kPositionWords[] = {u"Bottom", u"Top", u"Signature", u"Top and bottom",
                                              u"Top and signature", u"Signature and bottom",
                                              u"Top, signature and bottom"};
// Both arrays go by the part numbers of PositionShowsPart (0 top, 1 signature, 2 bottom). A
// different order in one of them would enable the wrong field or name the wrong part in a warning.
constexpr const char16_t* kPartNames[] = {u"top", u"signature", u"bottom"};
constexpr int kPartEdits[] = {kDisclaimerTopEdit, kDisclaimerSignatureEdit, kDisclaimerBottomEdit};

constexpr char16_t kNoDisclaimersText[] =
    u"No disclaimers are set.\n\nTo add a disclaimer, on the Action menu, click New disclaimer.\n\nFor more "
    u"information about disclaimers see the online help.";
constexpr char16_t kMaximumReachedText[] =
    u"You have reached the maximum disclaimers allowed. Please delete an old disclaimer before adding any more.";
constexpr char16_t kSaveFailedText[] = u"Failed to save disclaimer to the registry.";
constexpr char16_t kEditorFailedText[] = u"Failed to run the HTML editor.";
constexpr char16_t kEditorOpenText[] =
    u"A disclaimer of this list is open in the disclaimer editor. Close the editor before deleting a disclaimer: "
    u"deleting moves the disclaimers after it, and the editor would save into another one.";

std::vector<std::u16string> Words(std::initializer_list<const char16_t*> words) {
  return {words.begin(), words.end()};
}

// Fits a text into a list column: at most the first 255 UTF-16 units, with each control character
// replaced by one space. A carriage return and line feed therefore become two spaces, and the
// length does not change after the cut.
std::u16string OneLine(std::u16string_view text) {
  std::u16string line(text.substr(0, 255));
  for (char16_t& c : line) {
    if (c < 32) c = u' ';
  }
  return line;
}

int Box(ConsoleHost& host, std::u16string_view text, unsigned style) {
  return ConsoleMessageBoxAndLog(host, text, kConsoleCaption, style);
}

// Read at each call, so a changed maximum counts at the next add. Callers refuse when the count is
// equal or greater: with 100, the hundredth record can still be added and the next one cannot.
uint32_t MaximumDisclaimers() {
  return ReadNumber(kWorkingSettingsKey, u"Maximum disclaimers", 100);
}

size_t SizeLimit() { return common::GetDisclaimerSizeLimit(); }

// PreviewEml - the sample message "Preview.eml" of the installation, when there is one.
std::optional<std::string> PreviewEml() {
  const std::optional<std::u16string> folder = ReadText(kProductKey, kInstallationPathValue);
  // The empty check must come before path.back() below, which is undefined on an empty string.
  if (!folder || folder->empty()) return std::nullopt;
  std::string path = platform::text::Utf16ToUtf8(*folder);
  if (path.back() != '/') path += '/';
  std::ifstream file(path + "Preview.eml", std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// NewDisclaimerDialog - "Add a new disclaimer".
class NewDisclaimerDialog : public DialogPage {
 public:
  explicit NewDisclaimerDialog(CDisclaimerFolder& folder)
      : DialogPage(kNewDisclaimerDialog, u"Add a new disclaimer"), folder_(folder) {
    Add(Edit(kNewNameEdit, u"Name:"));
    Control text = Edit(kNewTextEdit, u"Disclaimer:");
    text.kind = ControlKind::kMultiline;
    Add(std::move(text));
  }
  // True only when the record was added. The refusal is shown here because AddDisclaimer hands it
  // back as text, and an empty text means success.
  bool OnOk(PageSite& site) override {
    const std::u16string refusal = folder_.AddDisclaimer(site.Host(), Text(kNewNameEdit), Text(kNewTextEdit));
    if (refusal.empty()) return true;
    (void)Box(site.Host(), refusal, mb::kOk | mb::kIconWarning);
    return false;
  }

 private:
  CDisclaimerFolder& folder_;
};

// DisclaimerPage - "Disclaimer Property Page" of a row.
class DisclaimerPage : public DialogPage {
 public:
  // The record is the page's own copy, taken when the page is made, and serves as the baseline
  // OnApply compares with the store. The row is held by reference and must outlive the page.
  DisclaimerPage(CDisclaimer& row, common::DisclaimerRecord record)
      : DialogPage(kDisclaimerPage, u"General"), row_(row), record_(std::move(record)) {
    Add(Label(kDisclaimerKindLabel, row.Folder().Type() == 0 ? u"Plain text disclaimer" : u"HTML disclaimer"));
    Add(Edit(kDisclaimerNameEdit, u"Name:"));
    Add(Edit(kDisclaimerTopEdit, u"Top:"));
    for (int id : {kDisclaimerSignatureEdit, kDisclaimerBottomEdit}) {
      Control part = Edit(id, id == kDisclaimerSignatureEdit ? u"Signature:" : u"Bottom:");
      part.kind = ControlKind::kMultiline;
      Add(std::move(part));
    }
    Add(Combo(kDisclaimerCharsetChoice, u"Message encoding:",
              Words({kCharsetWords[0], kCharsetWords[1], kCharsetWords[2], kCharsetWords[3]})));
    Add(Combo(kDisclaimerPositionChoice, u"Position:",
              Words({kPositionWords[0], kPositionWords[1], kPositionWords[2], kPositionWords[3], kPositionWords[4],
                     kPositionWords[5], kPositionWords[6]})));
    Add(Button(kDisclaimerPreviewButton, u"Preview"));
    Control preview;
    preview.id = kDisclaimerPreview;
    preview.kind = ControlKind::kPreview;
    preview.label = u"Preview";
    Add(std::move(preview));
  }

  // A stored value outside the known range selects nothing (-1) instead of a wrong word, and
  // OnApply then writes the stored number back: a charset of 9 stays 9 unless the administrator
  // picks one or accepts a prompt. EnableParts comes last because it reads the position selected
  // just before.
  void OnInit(PageSite&) override {
    limit_ = SizeLimit();
    SetText(kDisclaimerNameEdit, record_.name);
    SetText(kDisclaimerTopEdit, record_.top);
    SetText(kDisclaimerSignatureEdit, record_.signature);
    SetText(kDisclaimerBottomEdit, record_.bottom);
    SetSelected(kDisclaimerCharsetChoice, record_.force_charset < 4 ? static_cast<int>(record_.force_charset) : -1);
    SetSelected(kDisclaimerPositionChoice, record_.positioning < 7 ? static_cast<int>(record_.positioning) : -1);
    EnableParts();
  }

  void OnCommand(PageSite& site, int control, ControlEvent) override {
    if (control == kDisclaimerPositionChoice) EnableParts();
    // Returns before SetChanged, so asking for a preview does not by itself mark the page as
    // changed.
    if (control == kDisclaimerPreviewButton) {
      ShowPreview(site);
      return;
    }
    site.SetChanged(true);
  }

  // The refusals and questions come first and the store is written last, so a page turned down for
  // its name or an open editor has changed nothing.
  bool OnApply(PageSite& site) override {
    ConsoleHost& host = site.Host();
    const int type = row_.Folder().Type();
    const std::u16string name = Text(kDisclaimerNameEdit);
    if (std::u16string refusal = CheckDisclaimerName(type, name, row_.Index()); !refusal.empty()) {
      (void)Box(host, refusal, mb::kOk | mb::kIconWarning);
      return false;
    }
    // Asked again although CreatePropertyPages refuses a record that is being edited: an editor
    // can be started after the page was opened, and both would then write the same record.
    if (row_.Folder().EditorOpen(row_.Index())) {
      (void)Box(host, u"This disclaimer is open in the disclaimer editor. Close the editor first.",
                mb::kOk | mb::kIconWarning);
      return false;
    }
    std::u16string parts[3];
    ReadParts(host, parts);
    const int selected = Selected(kDisclaimerCharsetChoice);
    int charset = selected < 0 ? static_cast<int>(record_.force_charset) : selected;
    int asked = 0;
    // Each part is checked against the same starting charset, and the highest answer wins: results
    // of 0, 3 and 0 give 3, which then replaces the selection, while three zeros leave it alone.
    // The callback receives the caption first, but MessageBox takes the question first, hence the
    // swapped arguments.
    for (const std::u16string& part : parts) {
      asked = std::max(asked, common::PromptForceCharacterSet(part, charset, true,
                                                              [&](std::u16string_view caption,
                                                                  std::u16string_view question) {
                                                                return host.MessageBox(question, caption,
                                                                                       mb::kYesNo | mb::kIconQuestion) ==
                                                                       mb::kIdYes;
                                                              }));
    }
    if (asked != 0) charset = asked;
    const int position = Selected(kDisclaimerPositionChoice);
    const uint32_t positioning = position < 0 ? record_.positioning : static_cast<uint32_t>(position);
    const std::u16string key = EntryKey(DisclaimerListKey(type), row_.Index());
    // The chain stops at the first comparison or write that fails, so the name comparison has to
    // stay in front: placed later, it would come after values had already gone into a record that
    // is no longer this page's.
    const bool saved = row_.SaveChange(host, [&] {
      // The record must still be the one this page opened (another window may have renumbered).
      return ReadTextOr(key, u"Name", u"") == record_.name && WriteText(key, u"Name", name) &&
             WriteText(key, u"Top disclaimer", parts[0]) && WriteText(key, u"Signature disclaimer", parts[1]) &&
             WriteText(key, u"Bottom disclaimer", parts[2]) &&
             WriteNumber(key, u"Force character set", static_cast<uint32_t>(charset)) &&
             WriteNumber(key, u"Positioning", positioning);
    }) == kSOk;
    if (!saved) {
      (void)Box(host, kSaveFailedText, mb::kOk | mb::kIconWarning);
      return false;
    }
    // Moves the baseline to what was just saved. Without it, renaming A to B and applying twice
    // would fail the second time, since the store holds B while the page still expects A.
    record_ = {name, parts[0], parts[1], parts[2], static_cast<uint32_t>(charset), positioning};
    SetSelected(kDisclaimerCharsetChoice, charset);
    site.PropertyChangeNotify(row_);
    return true;
  }

 private:
  // Only the fields' enabled state changes, not their text: ReadParts still reads a disabled
  // field, so text of a part the position leaves out is kept on saving. Position 5 enables
  // signature and bottom; with no position selected all three are disabled.
  void EnableParts() {
    const int position = Selected(kDisclaimerPositionChoice);
    for (int part = 0; part < 3; ++part) {
      Enable(kPartEdits[part], position >= 0 && PositionShowsPart(static_cast<uint32_t>(position), part));
    }
  }

  // ReadParts - the three fields fitted into the size limit, with a warning for each cut.
  void ReadParts(ConsoleHost& host, std::u16string (&parts)[3]) {
    // Used by both OnApply and ShowPreview, so the preview is built from the same cut text that
    // saving would store. A cut text is put back into its field before it is moved into parts, so
    // the administrator sees what remains.
    const bool html = row_.Folder().Type() == 1;
    for (int part = 0; part < 3; ++part) {
      SizedText sized = CheckDisclaimerSize(Text(kPartEdits[part]), limit_, html);
      if (sized.excess > 0) {
        (void)Box(host, DisclaimerSizeWarning(kPartNames[part], sized.excess), mb::kOk | mb::kIconWarning);
        SetText(kPartEdits[part], sized.text);
      }
      parts[part] = std::move(sized.text);
    }
  }

  void ShowPreview(PageSite& site) {
    std::u16string parts[3];
    ReadParts(site.Host(), parts);
    const int position = Selected(kDisclaimerPositionChoice);
    Control* window = Find(kDisclaimerPreview);
    // The second call runs only when the first returned 0, and either failure leads to the same
    // box. An unselected position is previewed as 0 (bottom), whereas OnApply keeps the stored
    // number.
    if (EmbedBrowserObject(window) != 0 ||
        DisplayHtmlString(window, common::BuildPreviewMessage(row_.Folder().Type() == 1, parts[0], parts[1], parts[2],
                                                              position < 0 ? 0 : position, PreviewEml(), limit_)) !=
            0) {
      (void)Box(site.Host(), u"Could not create the disclaimer preview.", mb::kOk | mb::kIconInformation);
    }
  }

  CDisclaimer& row_;
  common::DisclaimerRecord record_;
  size_t limit_ = common::kDefaultDisclaimerSize;
};

}  // namespace

// A value above 6 matches no case and shows no part, so callers may pass a stored number
// unchecked.
bool PositionShowsPart(uint32_t positioning, int part) noexcept {
  switch (part) {
    case 0: return positioning == 1 || positioning == 3 || positioning == 4 || positioning == 6;
    case 1: return positioning == 2 || positioning == 4 || positioning == 5 || positioning == 6;
    case 2: return positioning == 0 || positioning == 3 || positioning == 5 || positioning == 6;
    default: return false;
  }
}

// ---- CDisclaimer ----

CDisclaimer::CDisclaimer(CDisclaimerFolder& folder, int index) : folder_(folder) {
  // The index is the record's place in the stored list, and every later read, write or delete by
  // this row uses it. Missing values load as empty text or 0.
  SetListIndex(index);
  const std::u16string key = EntryKey(DisclaimerListKey(folder.Type()), index);
  name_ = ReadTextOr(key, u"Name", u"");
  top_ = ReadTextOr(key, u"Top disclaimer", u"");
  signature_ = ReadTextOr(key, u"Signature disclaimer", u"");
  bottom_ = ReadTextOr(key, u"Bottom disclaimer", u"");
  force_charset_ = ReadNumber(key, u"Force character set", 0);
  positioning_ = ReadNumber(key, u"Positioning", 0);
}

std::u16string CDisclaimer::GetDisplayName(int column) {
  switch (column) {
    case 0: return name_;
    case 1: return force_charset_ < 4 ? kCharsetWords[force_charset_] : u"(value " + IndexText(force_charset_) + u")";
    // One part stands for the whole disclaimer. The signature is taken for 2 and 4, the top only
    // for 1, and the bottom for everything else: "Top and signature" (4) shows the signature,
    // "Signature and bottom" (5) the bottom, and so does an unknown number.
    case 2:
      if (positioning_ == 2 || positioning_ == 4) return OneLine(signature_);
      if (positioning_ == 1) return OneLine(top_);
      return OneLine(bottom_);
    default: return u"";
  }
}

std::string_view CDisclaimer::GetNodeType() { return kDisclaimerNodeType; }
int CDisclaimer::GetBitmapIndex() { return folder_.Type() == 0 ? 17 : 18; }

// The store must still hold the old name at this index before the new one is written; otherwise
// the list has moved and another record would be renamed. The row's own name changes only after
// the save succeeded, so a refused rename leaves it as it was.
int32_t CDisclaimer::OnRename(ConsoleHost& console, std::u16string_view name) {
  if (std::u16string refusal = CheckDisclaimerName(folder_.Type(), name, Index()); !refusal.empty()) {
    (void)Box(console, refusal, mb::kOk | mb::kIconWarning);
    return kSFalse;
  }
  const std::u16string key = EntryKey(DisclaimerListKey(folder_.Type()), Index());
  const std::u16string old = name_;
  if (SaveChange(console, [&] { return ReadTextOr(key, u"Name", u"") == old && WriteText(key, u"Name", name); }) !=
      kSOk) {
    (void)Box(console, kSaveFailedText, mb::kOk | mb::kIconWarning);
    return kSFalse;
  }
  name_ = name;
  return kSOk;
}

int32_t CDisclaimer::OnSelect(ConsoleHost& console, bool, bool select) {
  if (select) {
    for (ConsoleVerb verb : {ConsoleVerb::kRename, ConsoleVerb::kDelete, ConsoleVerb::kProperties,
                             ConsoleVerb::kRefresh}) {
      console.SetVerbState(verb, ButtonState::kEnabled, true);
    }
  }
  return UpdateToolbarButtons();
}

int32_t CDisclaimer::OnRefresh(ConsoleHost& console) {
  // Showing the folder rebuilds its rows through LoadDisclaimers, so this row may be gone when the
  // call returns. Nothing after it may use a member, here or in OnDelete.
  folder_.ReselectFolder(console);
  return kSOk;
}

int32_t CDisclaimer::OnDelete(ConsoleHost& console) {
  // Any open editor of the folder blocks the deletion, not just this row's, because editors are
  // bound to an index and the records after the deleted one move down.
  if (folder_.AnyEditorOpen()) {
    (void)Box(console, kEditorOpenText, mb::kOk | mb::kIconWarning);
    return kSFalse;
  }
  const std::vector<std::u16string> users = FindDisclaimerUsers(folder_.Type(), Index());
  std::u16string question;
  if (users.empty()) {
    question = u"Are you sure you want to delete the disclaimer?";
  } else {
    question = u"This disclaimer is in use by ";
    // Joins the names as a sentence would: one gives "A", two "A and B", three "A, B and C". The
    // word "and" is used when i + 1 equals the count, that is before the last name.
    for (size_t i = 0; i < users.size(); ++i) {
      if (i > 0) question += i + 1 == users.size() ? u" and " : u", ";
      question += users[i];
    }
    question += u". They will use no disclaimer in its place. Are you sure you want to delete the disclaimer?";
  }
  // Answering No is a normal end, not a failure, hence kSOk with nothing changed.
  if (Box(console, question, mb::kYesNo | mb::kIconQuestion) != mb::kIdYes) return kSOk;
  const bool deleted = DeleteDisclaimer(folder_.Type(), Index());
  (void)UpdateToolbarButtons();
  if (!deleted) {
    (void)Box(console, kSaveFailedText, mb::kOk | mb::kIconWarning);
    return kSFalse;
  }
  (void)console.DeleteResultItem(GetCookie());
  folder_.ReselectFolder(console);
  return kSOk;
}

int32_t CDisclaimer::OnDblClick(ConsoleHost& console) {
  (void)folder_.StartEditor(console, Index());
  return kSOk;
}

int32_t CDisclaimer::OnViewChange(CComponent*, ConsoleHost& console, intptr_t, int) {
  // The page saved the record already; the row shows it.
  const CDisclaimer fresh(folder_, Index());
  name_ = fresh.name_;
  top_ = fresh.top_;
  signature_ = fresh.signature_;
  bottom_ = fresh.bottom_;
  force_charset_ = fresh.force_charset_;
  positioning_ = fresh.positioning_;
  UpdateResultItems(console);
  return kSOk;
}

int32_t CDisclaimer::CreatePropertyPages(PropertyPages* pages, intptr_t) {
  // Must use the same condition as HasPropertySheets below, or the console would offer a sheet
  // that then gets no page.
  if (folder_.EditorOpen(Index())) return kSFalse;
  pages->push_back(std::make_unique<DisclaimerPage>(
      *this, common::DisclaimerRecord{name_, top_, signature_, bottom_, force_charset_, positioning_}));
  return kSOk;
}

int32_t CDisclaimer::HasPropertySheets() { return folder_.EditorOpen(Index()) ? kSFalse : kSOk; }

int32_t CDisclaimer::OnAddMenuItems(std::vector<MenuItem>* items, long allowed) {
  if ((allowed & menu::kAllowedTop) == 0) return kSOk;
  items->push_back({u"Edit disclaimer...", u"Edit the disclaimer using the HTML editor", kCommandEditDisclaimer,
                    menu::kInsertionTop, folder_.EditorOpen(Index()) ? menu::kGrayed : 0, menu::kSpecialDefault});
  return kSOk;
}

int32_t CDisclaimer::OnMenuCommand(CComponentData&, ConsoleHost& console, int command) {
  if (command != kCommandEditDisclaimer) return kSFalse;
  (void)folder_.StartEditor(console, Index());
  return kSOk;
}

// ---- CDisclaimerFolder ----

CDisclaimerFolder::CDisclaimerFolder(ConsoleModule& module, int type) : module_(module), type_(type) {}

CDisclaimerFolder::~CDisclaimerFolder() {
  // Only the read ends of the pipes are closed; editors still running are neither stopped nor
  // waited for. An output of -1 was closed earlier by WatchEditors.
  for (auto& [index, editor] : editors_) {
    if (editor.output >= 0) ::close(editor.output);
  }
}

std::u16string CDisclaimerFolder::GetDisplayName(int column) {
  if (column != 0) return u"";
  return type_ == 0 ? u"Plain text" : type_ == 1 ? u"HTML" : u"Error";
}

// Goes by the stored count and not by the loaded rows, so the answer holds before the folder was
// ever shown.
bool CDisclaimerFolder::IsEmptyNode() { return ListCount(DisclaimerListKey(type_)) == 0; }

std::string_view CDisclaimerFolder::GetNodeType() { return kFolderNodeType; }

void CDisclaimerFolder::LoadDisclaimers() {
  DeleteChildren();
  const std::u16string list = DisclaimerListKey(type_);
  const int count = static_cast<int>(LoadedCount(list));
  for (int i = 0; i < count; ++i) {
    // A record without a name gets no row, but the others keep their stored index: with records 0,
    // 1 and 2 and no name on 1, the two children carry indexes 0 and 2. A child's position must
    // therefore not be used as a record index.
    if (!ReadText(EntryKey(list, i), u"Name")) continue;
    AddChild(std::make_unique<CDisclaimer>(*this, i));
  }
}

int32_t CDisclaimerFolder::OnShow(ConsoleHost& console, bool select, ScopeItem) {
  if (!select) return kSOk;
  // Rows are read again at each selection, which is what makes ReselectFolder a refresh. The
  // message view depends on the rows made, so a list whose records all lack names shows it too.
  LoadDisclaimers();
  if (GetChildCount() == 0) {
    console.ShowMessageView(u"Drelm Disclaimer", kNoDisclaimersText, MessageViewIcon::kInformation);
    return kSOk;
  }
  console.SetResultColumns({{u"Name", 180}, {u"Message encoding", 100}, {u"Disclaimer", 320}});
  for (int i = 0; i < GetChildCount(); ++i) (void)console.InsertResultItem(*GetChild(i), GetChild(i)->GetBitmapIndex());
  return kSOk;
}

int32_t CDisclaimerFolder::OnSelect(ConsoleHost& console, bool, bool select) {
  if (select) console.SetVerbState(ConsoleVerb::kRefresh, ButtonState::kEnabled, true);
  return UpdateToolbarButtons();
}

int32_t CDisclaimerFolder::OnAddMenuItems(std::vector<MenuItem>* items, long allowed) {
  if ((allowed & menu::kAllowedNew) == 0) return kSOk;
  items->push_back({u"New disclaimer...",
                    type_ == 0 ? u"Add a new plain text disclaimer" : u"Add a new HTML disclaimer",
                    type_ == 0 ? kCommandNewPlainDisclaimer : kCommandNewHtmlDisclaimer, menu::kInsertionNew, 0,
                    menu::kSpecialDefault});
  return kSOk;
}

int32_t CDisclaimerFolder::OnMenuCommand(CComponentData&, ConsoleHost& console, int command) {
  // Either command is accepted because the type comes from the folder and not from the command
  // number.
  if (command != kCommandNewPlainDisclaimer && command != kCommandNewHtmlDisclaimer) return kSFalse;
  if (ListCount(DisclaimerListKey(type_)) >= MaximumDisclaimers()) {
    (void)Box(console, kMaximumReachedText, mb::kOk | mb::kIconWarning);
    return kSOk;
  }
  NewDisclaimerDialog dialog(*this);
  if (console.RunDialog(dialog) == mb::kIdOk) ReselectFolder(console);
  return kSOk;
}

std::u16string CDisclaimerFolder::AddDisclaimer(ConsoleHost& console, std::u16string_view name,
                                                std::u16string_view text) {
  // Repeats the check made before the dialog opened, since the count can grow while the dialog is
  // up.
  if (ListCount(DisclaimerListKey(type_)) >= MaximumDisclaimers()) return kMaximumReachedText;
  if (std::u16string refusal = CheckDisclaimerName(type_, name); !refusal.empty()) return refusal;
  const SizedText sized = CheckDisclaimerSize(text, SizeLimit(), type_ == 1);
  // Text that is too long is refused whole here, not cut as on the property page, and nothing has
  // been written yet.
  if (sized.excess > 0) return DisclaimerSizeWarning(u"bottom", sized.excess);
  const std::u16string list = DisclaimerListKey(type_);
  // The count is raised last, so a record is counted only after all its values were written. The
  // text goes in as the bottom part and "Positioning" is 0, which shows exactly that part.
  const bool saved = SaveChange(console, [&] {
    int index = 0;
    const std::optional<std::u16string> key = NewListEntry(list, &index);
    return key && WriteText(*key, u"Name", name) && WriteText(*key, u"Top disclaimer", u"") &&
           WriteText(*key, u"Signature disclaimer", u"") && WriteText(*key, u"Bottom disclaimer", sized.text) &&
           WriteNumber(*key, u"Force character set", 0) && WriteNumber(*key, u"Positioning", 0) &&
           RaiseListCount(list, index);
  }) == kSOk;
  if (!saved) return kSaveFailedText;
  constexpr char16_t kPlainForHtml[] = u"Use plain text for HTML";
  // Asked only for HTML and only when the setting is 3; a missing value reads as 4, which is also
  // what Yes writes. The outcome of this second save is not reported, because the disclaimer
  // itself has been added by then and an empty text must say so.
  if (type_ == 1 && ReadNumber(kWorkingSettingsKey, kPlainForHtml, 4) == 3 &&
      Box(console,
          u"You have added a HTML disclaimer but this will be overridden by the setting 'Use plain text for HTML'.\n"
          u"Would you like to disable 'Use plain text for HTML'?",
          mb::kYesNo | mb::kIconQuestion) == mb::kIdYes) {
    (void)SaveChange(console, [&] { return WriteNumber(kWorkingSettingsKey, kPlainForHtml, 4); });
  }
  return {};
}

void CDisclaimerFolder::ReselectFolder(ConsoleHost& console) {
  console.UpdateAllViews(this, GetScopeItem(), kHintSelectScopeItem);
}

bool CDisclaimerFolder::StartEditor(ConsoleHost& console, int index) {
  // An editor already open for the record gives false without a box; a box appears only when the
  // start itself fails.
  if (EditorOpen(index)) return false;
  // The editor is installed beside the console; without "Installation path" it is looked for
  // in this program's folder, never in the current one.
  const std::optional<std::u16string> folder = ReadText(kProductKey, kInstallationPathValue);
  std::string program = folder ? platform::text::Utf16ToUtf8(*folder) : std::string();
  if (program.empty()) program = std::filesystem::path(common::ProgramPath()).parent_path().string();
  if (!program.empty() && program.back() != '/') program += '/';
  program += kEditorProgram;
  // The zero-based record index: record 3 is passed as "/d3", and "/p" is added below for the
  // plain text folder.
  const std::string record = "/d" + std::to_string(index);
  // The editor serves its page and names its address on its first line; the console passes the
  // address to the administrator's browser, which may be on another machine than this one.
  std::vector<std::string> args = {kEditorProgram, "--browser=none", record};
  if (type_ == 0) args.emplace_back("/p");
  // These pointers lead into the strings of args, so args must be complete before this loop and
  // stay untouched until the spawn. posix_spawn needs the null at the end.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int out[2];
  pid_t pid = -1;
  bool started = false;
  // Both pipe ends close when the editor program starts; only the copy made by adddup2 on standard
  // output stays open in it. The console closes its own write end after the spawn, since the read
  // end could not report the end of output while that was open.
  if (::pipe2(out, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    started = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // After a failed start nobody will read the pipe, so its last end is closed. Otherwise reading
    // is made non-blocking: a quiet editor must not hold up the console on a timer tick.
    if (!started) ::close(out[0]);
    else (void)::fcntl(out[0], F_SETFL, O_NONBLOCK);
  }
  if (!started) {
    (void)Box(console, kEditorFailedText, mb::kOk | mb::kIconError);
    return false;
  }
  // Kept by record index and not in the row, because rows are made anew whenever the folder is
  // shown while the editor goes on running.
  editors_[index] = Editor{pid, out[0], {}, {}};
  Watch(console);
  return true;
}

// An open output means an editor is still starting, so a single one sets 25 ms for all; once all
// are closed the pace drops to 500 ms, and without editors the timer stops. An unchanged pace
// returns early, so the call at the end of each tick does not restart the timer.
void CDisclaimerFolder::Watch(ConsoleHost& console) {
  const bool starting = std::any_of(editors_.begin(), editors_.end(), [](const auto& e) { return e.second.output >= 0; });
  const int interval = editors_.empty() ? 0 : starting ? kEditorStartIntervalMs : kEditorIntervalMs;
  if (interval == watch_interval_ms_) return;
  watch_interval_ms_ = interval;
  if (interval == 0) console.StopTimer(kEditorTimerBase + type_);
  else console.StartTimer(kEditorTimerBase + type_, interval, [this] { WatchEditors(module_.Host()); });
}

void CDisclaimerFolder::WatchEditors(ConsoleHost& console) {
  bool reload = false;
  std::vector<std::u16string> failures;
  for (auto it = editors_.begin(); it != editors_.end();) {
    Editor& editor = it->second;
    // The editor names its page on its first line, and the administrator's browser opens it;
    // an editor that cannot start says why instead, and ends.
    const auto read_output = [&] {
      char chunk[512];
      ssize_t got = 0;
      // Ends in one of three ways: -1 when nothing is waiting, 0 at the end of the output, or
      // output set to -1 once the address was found. In the last case got is still positive, so
      // the check after the loop does not close the pipe twice.
      while (editor.output >= 0 && (got = ::read(editor.output, chunk, sizeof chunk)) > 0) {
        if (editor.line.size() < kEditorOutputLimit) editor.line.append(chunk, static_cast<size_t>(got));
        const size_t end = editor.line.find('\n');
        // The address may arrive in pieces, so it is used only once its newline is there. Output
        // that does not begin this way keeps collecting as the possible reason for a failure.
        if (end != std::string::npos && editor.line.rfind("http://", 0) == 0) {
          editor.url = platform::text::Utf8ToUtf16(editor.line.substr(0, end));
          console.OpenUrl(editor.url);
          ::close(editor.output);
          editor.output = -1;
        }
      }
      if (got == 0 && editor.output >= 0) {
        ::close(editor.output);
        editor.output = -1;
      }
    };
    read_output();
    int status = 0;
    // With WNOHANG the call returns 0 while the editor runs, and the process id once it has ended,
    // which also releases the ended process.
    if (::waitpid(editor.pid, &status, WNOHANG) != editor.pid) {
      ++it;
      continue;
    }
    read_output();  // what it wrote just before it ended
    if (editor.output >= 0) ::close(editor.output);
    if (!editor.url.empty()) console.WithdrawUrl(editor.url);
    // Exit code 0 means saved and 1 ended without saving. Any other code, or an end by signal,
    // counts as a failed start only if no address was ever offered; an editor that had opened its
    // page gets no box.
    const bool saved = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const bool ended_unsaved = WIFEXITED(status) && WEXITSTATUS(status) == 1;
    if (editor.url.empty() && !saved && !ended_unsaved) {
      std::string reason = editor.line;
      while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
      failures.push_back(reason.empty() ? std::u16string(kEditorFailedText) : platform::text::Utf8ToUtf16(reason));
    }
    // The pending mark in the working copy also asks for a reload, so changes show even when the
    // editor did not end with 0. Once set, the flag stays set for the remaining editors, and the
    // reload happens once after the loop.
    reload = reload || saved || ReadNumber(kWorkingKey, kUpdateSettingsValue, 0) == kChangesPending;
    // erase returns the next entry, so the iterator is not advanced here as it is for a running
    // editor.
    it = editors_.erase(it);
  }
  Watch(console);
  // The boxes after the watch's own work: nothing of it is left half done behind a box.
  for (const std::u16string& failure : failures) (void)Box(console, failure, mb::kOk | mb::kIconError);
  if (reload) {
    (void)SaveToWorkingCopy(console);
    ReselectFolder(console);
  }
}

// ---- CDisclaimers ----

CDisclaimers::CDisclaimers(ConsoleModule& module) {
  // Both folders are made with the node and not on expansion, so their editor maps and timers do
  // not depend on what the tree currently shows. The numbers are the types that select the stored
  // list.
  AddChild(std::make_unique<CDisclaimerFolder>(module, 0));
  AddChild(std::make_unique<CDisclaimerFolder>(module, 1));
}

std::u16string CDisclaimers::GetDisplayName(int column) { return column == 0 ? u"Disclaimers" : u""; }

std::string_view CDisclaimers::GetNodeType() { return kDisclaimersNodeType; }

int32_t CDisclaimers::OnExpand(CComponentData&, ConsoleHost& console, ScopeItem parent) {
  return InsertScopeChildren(console, parent);
}

int32_t CDisclaimers::OnSelect(ConsoleHost& console, bool, bool select) {
  if (select) console.SetVerbState(ConsoleVerb::kRefresh, ButtonState::kEnabled, true);
  return UpdateToolbarButtons();
}

}  // namespace drelm::console
