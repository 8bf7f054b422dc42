// dialog_page.cpp - control access and the default page procedure.
#include "console/core/dialog_page.h"

namespace drelm::console {

// The reference points into the vector, so it holds only until the next Add, which may move the
// controls.
Control& DialogPage::Add(Control control) {
  controls_.push_back(std::move(control));
  return controls_.back();
}

// Searches in page order, so with a repeated id the first control is found. The pointer is valid
// only while no control is added or removed.
Control* DialogPage::Find(int id) noexcept {
  for (Control& control : controls_) {
    if (control.id == id) return &control;
  }
  return nullptr;
}

const Control* DialogPage::Find(int id) const noexcept {
  for (const Control& control : controls_) {
    if (control.id == id) return &control;
  }
  return nullptr;
}

std::u16string DialogPage::Text(int id) const {
  const Control* control = Find(id);
  return control ? control->text : std::u16string();
}

void DialogPage::SetText(int id, std::u16string_view text) {
  if (Control* control = Find(id)) control->text = std::u16string(text);
}

bool DialogPage::Checked(int id) const {
  const Control* control = Find(id);
  return control && control->checked;
}

void DialogPage::SetChecked(int id, bool checked) {
  Control* control = Find(id);
  if (!control) return;
  // The loop clears the whole group, this radio included, so the assignment after it must come
  // last. Clearing a radio leaves the others as they are, and the group may then have none
  // checked.
  if (checked && control->kind == ControlKind::kRadio) {
    for (Control& other : controls_) {
      if (other.kind == ControlKind::kRadio && other.group == control->group) other.checked = false;
    }
  }
  control->checked = checked;
}

int DialogPage::Selected(int id) const {
  const Control* control = Find(id);
  // A missing control and one without a selection both give -1, so callers must test for it before
  // using the index.
  return control ? control->selected : -1;
}

void DialogPage::SetSelected(int id, int index) {
  // The index is stored as given and is not compared with the number of items.
  if (Control* control = Find(id)) control->selected = index;
}

void DialogPage::Enable(int id, bool enabled) {
  if (Control* control = Find(id)) control->enabled = enabled;
}

void DialogPage::Show(int id, bool visible) {
  if (Control* control = Find(id)) control->visible = visible;
}

void DialogPage::OnInit(PageSite&) {}
// The defaults let everything pass: a page overrides only the steps where it has something to do
// or to refuse.
bool DialogPage::OnSetActive(PageSite&) { return true; }
void DialogPage::OnCommand(PageSite&, int, ControlEvent) {}
bool DialogPage::OnKillActive(PageSite&) { return true; }
bool DialogPage::OnApply(PageSite&) { return true; }
void DialogPage::OnReset(PageSite&) {}
int DialogPage::OnWizardBack(PageSite&) { return kWizardDefault; }
int DialogPage::OnWizardNext(PageSite&) { return kWizardDefault; }
bool DialogPage::OnWizardFinish(PageSite&) { return true; }
// Goes through the virtual OnApply, so a page that overrides only that works in a sheet and as a
// dialog.
bool DialogPage::OnOk(PageSite& site) { return OnApply(site); }
bool DialogPage::OnCancel(PageSite&) { return true; }

Control Label(int id, std::u16string text) {
  Control c;
  c.id = id;
  c.kind = ControlKind::kLabel;
  c.label = std::move(text);
  return c;
}

// The limit is only recorded in the control; SetText does not shorten a text to it.
Control Edit(int id, std::u16string label, size_t limit) {
  Control c;
  c.id = id;
  c.kind = ControlKind::kEdit;
  c.label = std::move(label);
  c.limit = limit;
  return c;
}

Control Check(int id, std::u16string label) {
  Control c;
  c.id = id;
  c.kind = ControlKind::kCheck;
  c.label = std::move(label);
  return c;
}

Control Radio(int id, std::u16string label, int group) {
  Control c;
  c.id = id;
  c.kind = ControlKind::kRadio;
  c.label = std::move(label);
  c.group = group;
  return c;
}

Control Button(int id, std::u16string label) {
  Control c;
  c.id = id;
  c.kind = ControlKind::kButton;
  c.label = std::move(label);
  return c;
}

// No entry is selected at first: selected stays -1 until the page or the host sets it.
Control Combo(int id, std::u16string label, std::vector<std::u16string> items) {
  Control c;
  c.id = id;
  c.kind = ControlKind::kCombo;
  c.label = std::move(label);
  c.items = std::move(items);
  return c;
}

}  // namespace drelm::console
