// dialog_page.h - property pages, wizard pages and dialogs as data plus a page procedure.
//
// A page is a list of controls that keeps the dialog's and the controls' numbers (the page
// 159, its edit 1018, ...), so hosts, tests and the page in the browser address controls by
// them. The host only renders the controls and reports what the administrator did; the page
// procedure (the virtual functions below, in the roles of the dialog messages: initialisation,
// activation, a command from a control, leaving the page, Apply, the wizard's Back, Next and
// Finish, a dialog's OK and Cancel) decides everything on the console's thread.
//
// Before any procedure runs, the host has copied the administrator's input into the controls
// (texts, check marks, selections); whatever the procedure changes is shown afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drelm::console {

class ConsoleHost;
class CNodesBase;

enum class ControlKind : uint8_t {
  kLabel,      // static text
  kEdit,       // one line
  kMultiline,  // several lines
  kPassword,   // one line, not shown
  kCheck,
  kRadio,      // exclusive within its group
  kCombo,      // drop-down list
  kList,       // list box
  kButton,
  kProgress,   // a bar from 0 to range
  kSeparator,
  kPreview,    // a browser surface showing HTML without scripts (preview_host.h)
};

struct Control {
  int id = 0;
  ControlKind kind = ControlKind::kLabel;
  std::u16string label;  // caption, or a label shown before an edit, combo or list
  std::u16string text;   // an edit's content
  std::u16string tooltip;  // shown when the pointer rests on the control (empty: none)
  bool checked = false;
  std::vector<std::u16string> items;  // combo and list entries
  int selected = -1;                  // the entry chosen, -1 none
  int group = 0;                      // radios of one group exclude each other
  bool enabled = true;
  bool visible = true;
  bool read_only = false;
  size_t limit = 0;  // characters an edit takes (0: no limit of its own)
  int position = 0;  // progress
  int range = 100;
  // A preview: embedded by EmbedBrowserObject, its HTML (or nothing), and a number that changes
  // with every new content.
  bool embedded = false;
  std::optional<std::u16string> html;
  uint32_t revision = 0;
};

// Notification codes of a command from a control.
enum class ControlEvent : uint8_t { kClicked, kChanged, kSelectionChanged };

// Wizard buttons (PropSheet_SetWizButtons).
namespace wizard {
inline constexpr unsigned kBack = 0x1;
inline constexpr unsigned kNext = 0x2;
inline constexpr unsigned kFinish = 0x4;
inline constexpr unsigned kDisabledFinish = 0x8;
}  // namespace wizard

// What a wizard's Next or Back answers: go on, stay, or jump to a dialog.
inline constexpr int kWizardDefault = 0;
inline constexpr int kWizardStay = -1;

// PageSite - what a page procedure may do to the sheet or dialog it is in.
class PageSite {
 public:
  virtual ~PageSite() = default;
  [[nodiscard]] virtual ConsoleHost& Host() = 0;
  // SetChanged - the sheet's Apply enabled (true) or not.
  virtual void SetChanged(bool changed) = 0;
  // SetWizardButtons - the wizard's buttons (wizard::).
  virtual void SetWizardButtons(unsigned buttons) = 0;
  // EndDialog - a dialog ends with result (mb::kIdOk, mb::kIdCancel, ...).
  virtual void EndDialog(int result) = 0;
  // PropertyChangeNotify - after the sheet's Apply, the node that was changed hears of it
  // (its property-change notification), once the page's procedure has returned.
  virtual void PropertyChangeNotify(CNodesBase& node) = 0;
};

class DialogPage {
 public:
  DialogPage(int dialog, std::u16string title) : dialog_(dialog), title_(std::move(title)) {}
  virtual ~DialogPage() = default;
  DialogPage(const DialogPage&) = delete;
  DialogPage& operator=(const DialogPage&) = delete;

  [[nodiscard]] int Dialog() const noexcept { return dialog_; }
  [[nodiscard]] const std::u16string& Title() const noexcept { return title_; }
  // Wizard pages: the header's title and subtitle; exterior pages (first and last) show the
  // watermark instead of a header.
  std::u16string header_title;
  std::u16string header_subtitle;
  bool exterior = false;

  [[nodiscard]] std::vector<Control>& Controls() noexcept { return controls_; }
  [[nodiscard]] const std::vector<Control>& Controls() const noexcept { return controls_; }
  // Add - a control at the end; the control.
  Control& Add(Control control);
  // Find - the control with the id; null when there is none.
  [[nodiscard]] Control* Find(int id) noexcept;
  [[nodiscard]] const Control* Find(int id) const noexcept;

  // Helpers over Find; a missing control reads as empty and ignores writes.
  [[nodiscard]] std::u16string Text(int id) const;
  void SetText(int id, std::u16string_view text);
  [[nodiscard]] bool Checked(int id) const;
  // SetChecked - for a radio, the others of its group are cleared.
  void SetChecked(int id, bool checked);
  [[nodiscard]] int Selected(int id) const;
  void SetSelected(int id, int index);
  void Enable(int id, bool enabled);
  void Show(int id, bool visible);

  // ---- the page procedure ----
  // OnInit - once, before the page is first shown.
  virtual void OnInit(PageSite& site);
  // OnSetActive - each time the page becomes the current one; false skips it (wizards).
  virtual bool OnSetActive(PageSite& site);
  // OnCommand - a control was clicked, edited or had its selection changed.
  virtual void OnCommand(PageSite& site, int control, ControlEvent event);
  // OnKillActive - the page is left; false keeps it.
  virtual bool OnKillActive(PageSite& site);
  // OnApply - Apply or OK; false keeps the sheet open.
  virtual bool OnApply(PageSite& site);
  // OnReset - the sheet was cancelled.
  virtual void OnReset(PageSite& site);
  // OnWizardBack / OnWizardNext - kWizardDefault, kWizardStay or the dialog to go to.
  virtual int OnWizardBack(PageSite& site);
  virtual int OnWizardNext(PageSite& site);
  // OnWizardFinish - true lets the wizard end.
  virtual bool OnWizardFinish(PageSite& site);
  // OnOk / OnCancel - a dialog's buttons; true ends the dialog with IDOK / IDCANCEL.
  virtual bool OnOk(PageSite& site);
  virtual bool OnCancel(PageSite& site);

 private:
  int dialog_;
  std::u16string title_;
  std::vector<Control> controls_;
};

using PropertyPages = std::vector<std::unique_ptr<DialogPage>>;

// Control builders for page tables.
[[nodiscard]] Control Label(int id, std::u16string text);
[[nodiscard]] Control Edit(int id, std::u16string label, size_t limit = 0);
[[nodiscard]] Control Check(int id, std::u16string label);
[[nodiscard]] Control Radio(int id, std::u16string label, int group);
[[nodiscard]] Control Button(int id, std::u16string label);
[[nodiscard]] Control Combo(int id, std::u16string label, std::vector<std::u16string> items);

}  // namespace drelm::console
