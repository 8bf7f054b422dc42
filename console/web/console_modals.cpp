// console_modals.cpp - boxes, dialogs, sheets, wizards, the picker, uploads, timed dialogs and
// progress windows of the web console.
#include "console/web/console_modals.h"

#include <sys/stat.h>

#include <fstream>

#include "platform/text/hresult.h"
#include "platform/text/utf.h"

namespace drelm::console::web {
namespace pt = platform::text;
using nlohmann::json;

namespace {

// Runs the console's modal windows while the console's thread stays blocked in RunModalLoop. An
// opener takes an id from BeginModal, fills a shared Modal, pushes it and waits. Page input
// arrives in ModalAction, which lets a short-lived Sheet drive the dialog pages, then stores a
// fresh JSON description under the host's lock. EndModal releases the wait, and the Modal's result
// becomes the opener's return value. Picker searches and preview reads come from other threads, so
// they touch the found objects and stored HTML only under that lock. Progress windows have no
// loop; they are entries in a list that lasts as long as their window object.
std::string U8(std::u16string_view text) { return pt::Utf16ToUtf8(text); }

// The switch has no default, so a compiler that checks enum switches can point out a kind added
// without a name. The final return covers values outside the enum, which show as plain labels.
const char* KindName(ControlKind kind) {
  switch (kind) {
    case ControlKind::kLabel: return "label";
    case ControlKind::kEdit: return "edit";
    case ControlKind::kMultiline: return "multiline";
    case ControlKind::kPassword: return "password";
    case ControlKind::kCheck: return "check";
    case ControlKind::kRadio: return "radio";
    case ControlKind::kCombo: return "combo";
    case ControlKind::kList: return "list";
    case ControlKind::kButton: return "button";
    case ControlKind::kProgress: return "progress";
    case ControlKind::kSeparator: return "separator";
    case ControlKind::kPreview: return "preview";
  }
  return "label";
}

// Buttons - the buttons of a box style.
json Buttons(unsigned style) {
  // The low four bits choose the button set and the next four choose the icon, so 0x13 masks to 3
  // and gives Yes, No and Cancel. A value without its own case gets a single OK. The ids listed
  // here are also the only answers ModalAction accepts for the box.
  switch (style & 0xF) {
    case 1: return json::array({{{"id", mb::kIdOk}, {"text", "OK"}}, {{"id", mb::kIdCancel}, {"text", "Cancel"}}});
    case 2: return json::array({{{"id", 3}, {"text", "Abort"}}, {{"id", 4}, {"text", "Retry"}}, {{"id", 5}, {"text", "Ignore"}}});
    case 3:
      return json::array({{{"id", mb::kIdYes}, {"text", "Yes"}}, {{"id", mb::kIdNo}, {"text", "No"}},
                          {{"id", mb::kIdCancel}, {"text", "Cancel"}}});
    case 4: return json::array({{{"id", mb::kIdYes}, {"text", "Yes"}}, {{"id", mb::kIdNo}, {"text", "No"}}});
    case 5: return json::array({{{"id", 4}, {"text", "Retry"}}, {{"id", mb::kIdCancel}, {"text", "Cancel"}}});
    default: return json::array({{{"id", mb::kIdOk}, {"text", "OK"}}});
  }
}

const char* IconName(unsigned style) {
  // Reads bits 4 to 7 only, so the button bits never affect the icon. A value that matches none of
  // the four constants shows no icon.
  switch (style & 0xF0) {
    case mb::kIconError: return "error";
    case mb::kIconQuestion: return "question";
    case mb::kIconWarning: return "warning";
    case mb::kIconInformation: return "information";
    default: return "none";
  }
}

// Gives the text a progress window starts with; it stays until SetPosition passes a text that is
// not empty. Types 1 and 4 share one text, and type 5 has no case, so it gets the general one.
const char* ProgressText(int type) {
  switch (type) {
    case 0: return "Starting...";
    case 1:
    case 4: return "Stopping...";
    case 2: return "Pausing...";
    case 3: return "Restarting...";
    case 6: return "Retrieving the configuration data...";
    case 7: return "Updating the configuration data...";
    case 8: return "Getting the service state...";
    default: return "Please wait...";
  }
}

}  // namespace

// The value must be a button the box really shows. Style 0 has only OK, so that is its answer;
// style 4 has no Cancel, so No stands in; styles 1, 3 and 5 reach the default because they do
// offer Cancel.
int NegativeAnswer(unsigned style) noexcept {
  switch (style & 0xF) {
    case 0: return mb::kIdOk;
    case 2: return 3;  // Abort
    case 4: return mb::kIdNo;
    default: return mb::kIdCancel;
  }
}

json PageJson(const DialogPage& page) {
  json controls = json::array();
  for (const Control& c : page.Controls()) {
    // The HTML of a control is not put in here: hasHtml only says that it exists, and the page
    // fetches it separately through PreviewHtml.
    json control = {{"id", c.id},
                    {"kind", KindName(c.kind)},
                    {"label", U8(c.label)},
                    {"tooltip", U8(c.tooltip)},
                    {"checked", c.checked},
                    {"items", json::array()},
                    {"selected", c.selected},
                    {"group", c.group},
                    {"enabled", c.enabled},
                    {"visible", c.visible},
                    {"readOnly", c.read_only},
                    {"limit", c.limit},
                    {"position", c.position},
                    {"range", c.range},
                    {"embedded", c.embedded},
                    {"hasHtml", c.html.has_value()},
                    {"revision", c.revision}};
    // An empty password text means "not told", not "empty". ApplyValues takes whatever text comes
    // back, so a page that returns this empty string for an enabled, writable password clears the
    // stored one.
    control["text"] = c.kind == ControlKind::kPassword ? std::string() : U8(c.text);
    for (const std::u16string& item : c.items) control["items"].push_back(U8(item));
    controls.push_back(std::move(control));
  }
  return json{{"dialog", page.Dialog()},
              {"title", U8(page.Title())},
              {"headerTitle", U8(page.header_title)},
              {"headerSubtitle", U8(page.header_subtitle)},
              {"exterior", page.exterior},
              {"controls", controls}};
}

// Runs on the console's thread before the page's procedures, so they find the new input in their
// controls. Entries with an unknown id, a disabled control or a value of the wrong type are
// skipped one by one, and the rest still apply.
void ApplyValues(DialogPage& page, const json& values) {
  if (!values.is_object()) return;
  for (const auto& [key, value] : values.items()) {
    int id = 0;
    try {
      // std::stoi throws for a key that does not begin with a number or does not fit an int. Such
      // a key is passed over instead of failing the whole event.
      id = std::stoi(key);
    } catch (const std::exception&) {
      continue;
    }
    Control* control = page.Find(id);
    if (control == nullptr || !control->enabled || !value.is_object()) continue;
    // Read-only blocks the text alone; checked and selected below are still taken for an enabled
    // control.
    if (value.contains("text") && value["text"].is_string() && !control->read_only) {
      std::u16string text = pt::Utf8ToUtf16(value["text"].get<std::string>());
      // The limit counts UTF-16 units, not characters or UTF-8 bytes, which is why the text is
      // converted first. With a limit of 5, "abcdefg" is kept as "abcde"; a limit of 0 means no
      // limit.
      if (control->limit != 0 && text.size() > control->limit) text.resize(control->limit);
      control->text = std::move(text);
    }
    if (value.contains("checked") && value["checked"].is_boolean()) page.SetChecked(id, value["checked"].get<bool>());
    if (value.contains("selected") && value["selected"].is_number_integer()) {
      const int selected = value["selected"].get<int>();
      // -1 stands for no selection. With three items, -1 to 2 are accepted, and 3 leaves the old
      // selection in place.
      if (selected >= -1 && selected < static_cast<int>(control->items.size())) control->selected = selected;
    }
  }
}

json ModalJson(const WebConsoleHost::Modal& modal) {
  // Starts from a copy of info and sets the changing fields on top, so a key set below replaces
  // one of the same name in info.
  json out = modal.info;
  out["id"] = modal.id;
  out["kind"] = modal.kind;
  if (!modal.pages.empty()) {
    // Uses the stored description and not the live controls, because those belong to the console's
    // thread and can change while the view is being built.
    out["pages"] = modal.described;
    out["current"] = modal.current;
    out["changed"] = modal.changed;
    out["wizardButtons"] = modal.wizard_buttons;
  }
  if (modal.kind == "picker") {
    json found = json::array();
    for (const auto& object : modal.found) {
      found.push_back({{"name", U8(object.name)},
                       {"class", U8(object.object_class)},
                       {"path", U8(object.path)},
                       {"mail", U8(object.mail)},
                       {"principal", U8(object.principal_name)}});
    }
    out["found"] = found;
  }
  if (modal.kind == "timed") {
    json positions = json::object(), texts = json::object();
    // JSON object keys must be strings, so the control ids are turned into decimal text.
    for (const auto& [control, position] : modal.positions) positions[std::to_string(control)] = position;
    for (const auto& [control, text] : modal.texts) texts[std::to_string(control)] = text;
    out["positions"] = positions;
    out["texts"] = texts;
  }
  return out;
}

// ---- the modal loop ----

void WebConsoleHost::PushModal(std::shared_ptr<Modal> modal) {
  // Must run before RunModalLoop, which looks the modal up by id and uses it without a check. It
  // publishes at once because the console's thread goes straight on to wait, and the page has to
  // see the window to answer it.
  std::lock_guard lock(mutex_);
  modals_.push_back(std::move(modal));
  PublishNow();
}

void WebConsoleHost::PopModal(uint64_t id) {
  std::lock_guard lock(mutex_);
  modals_.erase(std::remove_if(modals_.begin(), modals_.end(), [&](const auto& m) { return m->id == id; }),
                modals_.end());
  Changed();
}

// Hands out a shared pointer, so the modal stays alive for the caller after the lock is released,
// even if PopModal removes it meanwhile. The pointer does not guard the fields: those shared
// between threads still need the lock.
std::shared_ptr<WebConsoleHost::Modal> WebConsoleHost::FindModal(uint64_t id) const {
  std::lock_guard lock(mutex_);
  for (const auto& modal : modals_) {
    if (modal->id == id) return modal;
  }
  return nullptr;
}

// RunModalLoop - the console's thread waits in the modal's loop; a modal no page sees for
// answer_wait ends with the negative answer.
int WebConsoleHost::RunModalLoop(uint64_t id, int negative, const std::function<bool()>& poll) {
  std::shared_ptr<Modal> modal = FindModal(id);
  // Set before waiting, so each way out that stores no result counts as the negative answer.
  // Cancel in the picker relies on this: it only ends the modal and leaves the 1 set here.
  modal->result = negative;
  bool abandoned = false;
  ui_.RunModal(id, [&] {
    // Both conditions are needed. A connected page may think as long as it likes, and a page that
    // drops out briefly, as on a reload, has answer_wait to come back before the modal is given
    // up.
    if (events_.Connected() == 0 && events_.AbsentFor() >= options_.answer_wait) {
      abandoned = true;
      return true;
    }
    return poll ? poll() : false;
  });
  // The modal leaves the list first, so what follows no longer sees it as open. The local shared
  // pointer keeps it alive for reading the result below.
  PopModal(id);
  AfterTask();
  return abandoned ? negative : modal->result;
}

// ---- boxes ----

int WebConsoleHost::MessageBox(std::u16string_view text, std::u16string_view caption, unsigned style) {
  auto modal = std::make_shared<Modal>();
  // The id comes first because PushModal, the loop and the page's requests all find the modal by
  // it.
  modal->id = ui_.BeginModal();
  modal->kind = "box";
  modal->info = {{"text", U8(text)}, {"caption", U8(caption)}, {"icon", IconName(style)}, {"buttons", Buttons(style)}};
  PushModal(modal);
  return RunModalLoop(modal->id, NegativeAnswer(style));
}

// ---- dialogs, sheets and wizards ----

// SheetSite - the PageSite of one modal's pages.
class WebConsoleHost::Sheet : public PageSite {
 public:
  // Holds only references. A new Sheet is made for each event and all lasting state is in the
  // Modal, so nothing is lost between events, but host and modal must outlive it.
  Sheet(WebConsoleHost& host, Modal& modal) : host_(host), modal_(modal) {}
  ConsoleHost& Host() override { return host_; }
  void SetChanged(bool changed) override { modal_.changed = changed; }
  void SetWizardButtons(unsigned buttons) override { modal_.wizard_buttons = buttons; }
  void EndDialog(int result) override {
    // The result is stored before the loop is released, as RunModalLoop returns it. Ending does
    // not cut the current event short: ModalAction still sends notices and describes the pages
    // afterwards.
    modal_.result = result;
    host_.ui_.EndModal(modal_.id);
  }
  // Only queues the node. Notify sends the notices once the page's procedure has returned, so
  // listeners do not run in the middle of it.
  void PropertyChangeNotify(CNodesBase& node) override { modal_.changed_nodes.push_back(&node); }

  // Activate - the page shown; true when it took the activation.
  bool Activate(int index) {
    DialogPage& page = *modal_.pages[static_cast<size_t>(index)];
    // OnInit runs once, on the first activation, and the flag is set before the call so that a
    // nested activation cannot repeat it. A page that then refuses activation still counts as
    // initialized, so Apply and the reset on cancel reach it.
    if (!modal_.initialized[static_cast<size_t>(index)]) {
      modal_.initialized[static_cast<size_t>(index)] = true;
      page.OnInit(*this);
    }
    if (!page.OnSetActive(*this)) return false;
    // Changed only after the page accepts, so a refusal leaves the previous page current.
    modal_.current = index;
    return true;
  }

  // Move - from the current page by step, skipping pages that refuse activation.
  void Move(int target, int step) {
    // With four pages, target 1 and step 1, a refusal by page 1 tries 2 and then 3. When the range
    // runs out, or the target lies outside it, the current page stays.
    for (int i = target; i >= 0 && i < static_cast<int>(modal_.pages.size()); i += step) {
      if (Activate(i)) return;
    }
  }

  int IndexOf(int dialog) const {
    for (size_t i = 0; i < modal_.pages.size(); ++i) {
      if (modal_.pages[i]->Dialog() == dialog) return static_cast<int>(i);
    }
    return -1;
  }

  // Apply - every page that was shown applies; false when one refused.
  bool Apply() {
    // The current page must agree to be left before anything is applied. This also lets it take
    // over its last input.
    if (!modal_.pages[static_cast<size_t>(modal_.current)]->OnKillActive(*this)) return false;
    for (size_t i = 0; i < modal_.pages.size(); ++i) {
      if (modal_.initialized[i] && !modal_.pages[i]->OnApply(*this)) {
        // The refusing page becomes current so that the administrator sees where the trouble is.
        // Pages before it have already applied and are not undone, and changed stays set so that
        // Apply can be tried again.
        modal_.current = static_cast<int>(i);
        return false;
      }
    }
    modal_.changed = false;
    return true;
  }

  // Notify - the property-change notices of this event, sent once its procedure returned.
  void Notify() {
    std::vector<CNodesBase*> nodes;
    // The list is taken out before sending, because a listener may queue more notices. Those go
    // into the emptied list and wait for the next event, and this loop's vector does not change
    // under it.
    nodes.swap(modal_.changed_nodes);
    for (CNodesBase* node : nodes) {
      const Cookie cookie = node->GetCookie();
      if (host_.data_->NodeOf(cookie) == nullptr) continue;
      const Notification note{ConsoleEvent::kPropertyChange, kNoCookie, 0, static_cast<intptr_t>(cookie)};
      // A node with a scope item is reported through the data side, one without through the view.
      if (node->GetScopeItem() != 0) (void)host_.data_->Notify(note);
      else (void)host_.view_->Notify(note);
    }
  }

  // Describe - the pages as the page will show them (on the console's thread).
  void Describe() {
    json pages = json::array();
    std::map<std::pair<int, int>, std::string> previews;
    for (size_t i = 0; i < modal_.pages.size(); ++i) {
      pages.push_back(PageJson(*modal_.pages[i]));
      for (const Control& c : modal_.pages[i]->Controls()) {
        // Keyed by page index and control id, the same pair PreviewHtml looks up, because a
        // control id alone may occur on several pages.
        if (c.kind == ControlKind::kPreview && c.html) previews[{static_cast<int>(i), c.id}] = U8(*c.html);
      }
    }
    // The JSON and HTML are built before the lock is taken, so readers wait only for the two
    // moves. The replaced description and previews always change together.
    std::lock_guard lock(host_.mutex_);
    modal_.described = std::move(pages);
    modal_.previews = std::move(previews);
    host_.Changed();
  }

 private:
  WebConsoleHost& host_;
  Modal& modal_;
};

int WebConsoleHost::RunDialog(DialogPage& dialog) {
  auto modal = std::make_shared<Modal>();
  modal->id = ui_.BeginModal();
  modal->kind = "dialog";
  modal->info = {{"title", U8(dialog.Title())}};
  modal->pages = {&dialog};
  // A single dialog does not go through Activate: it is marked initialized here and gets OnInit
  // directly, without OnSetActive. The caller owns the dialog, which is enough because this call
  // blocks until it closes.
  modal->initialized = {true};
  Sheet site(*this, *modal);
  dialog.OnInit(site);
  // Described before it is pushed, so the first view the page gets already has the controls.
  site.Describe();
  PushModal(modal);
  return RunModalLoop(modal->id, mb::kIdCancel);
}

int WebConsoleHost::ShowPropertySheet(CNodesBase& node, std::u16string_view title, bool wizard) {
  PropertyPages pages;
  // Shared by all hosts and raised for each sheet, so sheets get different handles, starting at 1.
  static std::atomic<intptr_t> next_handle{1};
  (void)data_->CreatePropertyPages(node.GetCookie(), &pages, next_handle++);
  // Leaves before BeginModal, so there is no modal to end when the node offers no pages.
  if (pages.empty()) return mb::kIdCancel;
  const uint64_t id = ui_.BeginModal();
  Watermarks marks;
  const bool has_marks = data_->GetWatermarks(node.GetCookie(), &marks) == kSOk;
  auto modal = std::make_shared<Modal>();
  modal->id = id;
  modal->kind = wizard ? "wizard" : "sheet";
  modal->info = {{"title", U8(title)}, {"watermark", has_marks ? marks.watermark : 0}};
  // The modal borrows raw pointers while the local pages vector keeps ownership. They hold because
  // this function does not return before the loop has ended.
  for (auto& page : pages) modal->pages.push_back(page.get());
  modal->initialized.assign(pages.size(), false);
  Sheet site(*this, *modal);
  // Shows the first page that accepts activation, which need not be page 0. The others are
  // initialized only when they are reached.
  site.Move(0, 1);
  site.Describe();
  PushModal(modal);
  return RunModalLoop(id, mb::kIdCancel);
}

// Runs on the console's thread inside the modal's own loop, one event at a time. Boxes, files,
// pickers and timed dialogs are answered early; the rest is for kinds with pages and ends by
// describing them again.
json WebConsoleHost::ModalAction(uint64_t id, const json& action) {
  std::shared_ptr<Modal> modal = FindModal(id);
  if (!modal) return {{"error", "That window is closed."}};
  const std::string what = action.value("action", "");
  if (modal->kind == "box") {
    const int answer = action.value("answer", 0);
    for (const json& button : modal->info["buttons"]) {
      // Only a button the box shows can answer it, so a Yes/No box cannot be closed with Cancel.
      if (button["id"] == answer) {
        modal->result = answer;
        ui_.EndModal(id);
        return {{"ok", true}};
      }
    }
    return {{"error", "No such button."}};
  }
  if (modal->kind == "file") return FileAction(*modal, action);
  if (modal->kind == "picker" || modal->kind == "timed") {
    if (what == "cancel") {
      ui_.EndModal(id);
    } else if (modal->kind == "picker" && what == "ok") {
      // PickerSearch replaces the found list from a request's thread, so the range check and the
      // copy share one lock. The copy in chosen is not touched by a later search.
      std::lock_guard lock(mutex_);
      const int index = action.value("index", -1);
      if (index < 0 || index >= static_cast<int>(modal->found.size())) return {{"error", "Choose an object first."}};
      modal->chosen = modal->found[static_cast<size_t>(index)];
      modal->result = 0;
      ui_.EndModal(id);
    }
    return {{"ok", true}};
  }
  Sheet site(*this, *modal);
  const int page_index = action.value("page", modal->current);
  if (page_index < 0 || page_index >= static_cast<int>(modal->pages.size())) return {{"error", "No such page."}};
  DialogPage& page = *modal->pages[static_cast<size_t>(page_index)];
  // Input is copied before the action is looked at, so OnCommand, OnKillActive and OnApply all
  // work on what the administrator last typed.
  if (action.contains("values")) ApplyValues(page, action["values"]);
  const bool wizard = modal->kind == "wizard";
  if (what == "command") {
    const int control = action.value("control", 0);
    const std::string event = action.value("event", "clicked");
    const ControlEvent code = event == "changed"   ? ControlEvent::kChanged
                              : event == "selected" ? ControlEvent::kSelectionChanged
                                                    : ControlEvent::kClicked;
    // The page's own state may lag behind, so a command for a control disabled since then is
    // dropped. The reply is still ok, and the new description brings the page up to date.
    if (const Control* c = page.Find(control); c != nullptr && c->enabled) page.OnCommand(site, control, code);
  } else if (what == "tab" && !wizard) {
    const int target = action.value("target", 0);
    // OnKillActive comes last in the condition, so it is not called for a target that is out of
    // range or already shown.
    if (target >= 0 && target < static_cast<int>(modal->pages.size()) && target != modal->current &&
        modal->pages[static_cast<size_t>(modal->current)]->OnKillActive(site)) {
      site.Move(target, 1);
    }
  } else if (what == "apply" && !wizard) {
    (void)site.Apply();
  } else if (what == "ok") {
    if (modal->kind == "dialog") {
      if (page.OnOk(site)) site.EndDialog(mb::kIdOk);
    } else if (site.Apply()) {
      site.EndDialog(mb::kIdOk);
    }
  } else if (what == "cancel") {
    if (modal->kind == "dialog") {
      if (page.OnCancel(site)) site.EndDialog(mb::kIdCancel);
    } else {
      for (size_t i = 0; i < modal->pages.size(); ++i) {
        // Pages never shown were not initialized and have nothing to reset.
        if (modal->initialized[i]) modal->pages[i]->OnReset(site);
      }
      site.EndDialog(mb::kIdCancel);
    }
  } else if (wizard && (what == "next" || what == "back")) {
    DialogPage& current = *modal->pages[static_cast<size_t>(modal->current)];
    const bool next = what == "next";
    const int answer = next ? current.OnWizardNext(site) : current.OnWizardBack(site);
    if (answer != kWizardStay) {
      // The answer is stay, default or the dialog id of a page. From page 3, a default Next aims
      // at 4 and a default Back at 2; an id is looked up, and one not in this wizard gives -1 and
      // no move. Only a default Back goes on backwards past refusing pages.
      const int target = answer == kWizardDefault ? modal->current + (next ? 1 : -1) : site.IndexOf(answer);
      if (target >= 0) site.Move(target, next || answer != kWizardDefault ? 1 : -1);
    }
  } else if (wizard && what == "finish") {
    if (modal->pages[static_cast<size_t>(modal->current)]->OnWizardFinish(site)) site.EndDialog(mb::kIdOk);
  } else {
    return {{"error", "Unknown action."}};
  }
  // Notices go out before the description is taken, so changes that listeners make to the controls
  // show in the same reply.
  site.Notify();
  site.Describe();
  return {{"ok", true}};
}

// Called from a request's thread, so it returns a copy made under the lock. It is empty when the
// modal is gone or the control had no HTML when last described.
std::optional<std::string> WebConsoleHost::PreviewHtml(uint64_t id, int page, int control) const {
  std::lock_guard lock(mutex_);
  for (const auto& modal : modals_) {
    if (modal->id != id) continue;
    auto at = modal->previews.find({page, control});
    if (at != modal->previews.end()) return at->second;
  }
  return std::nullopt;
}

// ---- the directory picker ----

int32_t WebConsoleHost::PickDirectoryObject(uint32_t kinds, common::DirectoryObjectInfo* chosen) {
  auto modal = std::make_shared<Modal>();
  modal->id = ui_.BeginModal();
  modal->kind = "picker";
  json kind_names = json::array();
  // The bits add up: users and computers together give "user" and "computer", in this fixed order.
  if (kinds & common::kDirectoryUsers) kind_names.push_back("user");
  if (kinds & common::kDirectoryGroups) kind_names.push_back("group");
  if (kinds & common::kDirectoryComputers) kind_names.push_back("computer");
  modal->info = {{"kinds", kinds},
                 {"kindNames", kind_names},
                 {"available", static_cast<bool>(options_.directory_search)},
                 {"note", options_.directory_note}};
  modal->result = 1;
  PushModal(modal);
  const int result = RunModalLoop(modal->id, 1);
  // The caller's object is written only for a result of 0; after a cancel or an abandoned window
  // it keeps its old content and the return value is 1.
  if (result == 0 && modal->chosen) *chosen = *modal->chosen;
  return modal->chosen ? result : 1;
}

json WebConsoleHost::PickerSearch(uint64_t id, std::u16string_view text) {
  std::shared_ptr<Modal> modal = FindModal(id);
  if (!modal || modal->kind != "picker") return {{"error", "That window is closed."}};
  if (!options_.directory_search) return {{"error", options_.directory_note}};
  std::vector<common::DirectoryObjectInfo> found;
  // Searches without the lock, since a slow directory would otherwise hold up everything that
  // needs it. info can be read here because it does not change once the modal is pushed.
  const int32_t result = options_.directory_search(modal->info["kinds"].get<uint32_t>(), text, &found);
  {
    std::lock_guard lock(mutex_);
    // Stored before the result is judged, so a search that fails part-way still shows what it
    // found.
    modal->found = found;
    Changed();
    PublishNow();
  }
  json reply = {{"count", found.size()}};
  if (result < 0) {
    char code[16];
    // The cast prints the code in its usual unsigned form: -2147467259 becomes 0x80004005. That is
    // ten characters and the end mark, within the sixteen.
    std::snprintf(code, sizeof code, "0x%08X", static_cast<uint32_t>(result));
    reply["error"] = result == static_cast<int32_t>(0x80072023u)
                         ? std::string("More objects match than can be listed; the first ones are shown.")
                         : std::string("The directory search failed (") + code + ").";
  }
  return reply;
}

// ---- files ----

// ChooseFile and Upload: console_files.cpp.

// ---- the timed dialog and progress windows ----

void WebConsoleHost::RunTimedDialog(int dialog, int interval_ms, const std::function<bool(TimedDialogView&)>& tick) {
  class View : public TimedDialogView {
   public:
    View(WebConsoleHost& host, Modal& modal) : host_(host), modal_(modal) {}
    void SetProgress(int control, int position) override {
      // The tick writes these maps on the console's thread while the view may be read from
      // another, hence the lock in both setters.
      std::lock_guard lock(host_.mutex_);
      modal_.positions[control] = position;
      host_.Changed();
    }
    void SetText(int control, std::u16string_view text) override {
      std::lock_guard lock(host_.mutex_);
      modal_.texts[control] = U8(text);
      host_.Changed();
    }

   private:
    WebConsoleHost& host_;
    Modal& modal_;
  };
  auto modal = std::make_shared<Modal>();
  modal->id = ui_.BeginModal();
  modal->kind = "timed";
  modal->info = {{"dialog", dialog}, {"title", "Updating the cluster nodes"}};
  PushModal(modal);
  View view(*this, *modal);
  (void)RunModalLoop(modal->id, 0, [&] {
    // The tick returns true while work remains, but the loop's poll ends on true, so the answer is
    // turned round. AfterTask runs after each tick because the whole dialog is one long task.
    const bool more = tick(view);
    AfterTask();
    return !more;
  });
  (void)interval_ms;
}

namespace {
// Knows nothing of the host: closing and updating go through two callbacks. Both take the host's
// lock.
class WebProgress : public ProgressWindow {
 public:
  WebProgress(std::function<void()> close, std::function<void(int, int, std::u16string_view)> set)
      : close_(std::move(close)), set_(std::move(set)) {}
  // Removes the list entry while the cancelled flag still exists, as members are destroyed after
  // this body. The entry holds the flag's address, so the other order would leave it dangling.
  ~WebProgress() override { close_(); }
  void SetPosition(int position, int range, std::u16string_view text) override { set_(position, range, text); }
  bool Cancelled() const override { return cancelled; }
  // Atomic because it is set through the list entry from another thread while the working code
  // polls Cancelled.
  std::atomic<bool> cancelled{false};

 private:
  std::function<void()> close_;
  std::function<void(int, int, std::u16string_view)> set_;
};
}  // namespace

std::unique_ptr<ProgressWindow> WebConsoleHost::OpenProgress(int type, int delay_ms) {
  std::lock_guard lock(mutex_);
  const uint64_t id = next_progress_++;
  auto window = std::make_unique<WebProgress>(
      [this, id] {
        std::lock_guard inner(mutex_);
        progress_.erase(std::remove_if(progress_.begin(), progress_.end(), [&](const Progress& p) { return p.id == id; }),
                        progress_.end());
        PublishNow();
      },
      [this, id](int position, int range, std::u16string_view text) {
        std::lock_guard inner(mutex_);
        for (Progress& p : progress_) {
          if (p.id != id) continue;
          p.position = position;
          p.range = range;
          // An empty text keeps the one already shown, so callers can move the position alone.
          if (!text.empty()) p.text = U8(text);
        }
        PublishNow();
      });
  // The flag's address stays valid after the return, since moving the unique_ptr does not move the
  // window. The delay is stored as a point on the steady clock, which setting the system time does
  // not shift.
  progress_.push_back(Progress{id, type, std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms), -1, 0,
                               ProgressText(type), &window->cancelled});
  // The console's thread is about to block: tell the page now, not after the task.
  PublishNow();
  return window;
}

}  // namespace drelm::console::web
