// web_console_host.cpp - the mirror of the console's window and the page's actions on it.
#include "console/web/web_console_host.h"

#include <algorithm>

#include "console/core/snapin_identity.h"
#include "console/web/console_modals.h"
#include "console/web/console_routes.h"
#include "platform/text/utf.h"

namespace drelm::console::web {
namespace pt = platform::text;
using nlohmann::json;

namespace {

// Page text is UTF-8 while the console core works in UTF-16, so strings pass through here on their
// way into the mirror or the JSON.
std::string U8(std::u16string_view text) { return pt::Utf16ToUtf8(text); }

// These names are the keys of "verbs" in View and the value of "defaultVerb"; the delete, rename,
// refresh and properties names are also what RunVerb compares with, so a change here has to be
// made there and in the page.
const char* VerbName(ConsoleVerb verb) {
  switch (verb) {
    case ConsoleVerb::kOpen: return "open";
    case ConsoleVerb::kDelete: return "delete";
    case ConsoleVerb::kProperties: return "properties";
    case ConsoleVerb::kRename: return "rename";
    case ConsoleVerb::kRefresh: return "refresh";
  }
  // Reached for a value outside the enum; View also sends an empty name when no default verb is
  // set.
  return "";
}

// The four flags are independent, so a button can be enabled and pressed at once. An empty set
// gives four times false, which is how a toolbar entry without a stored state is sent.
json States(const std::set<ButtonState>& states) {
  return json{{"enabled", states.count(ButtonState::kEnabled) != 0},
              {"hidden", states.count(ButtonState::kHidden) != 0},
              {"indeterminate", states.count(ButtonState::kIndeterminate) != 0},
              {"pressed", states.count(ButtonState::kPressed) != 0}};
}

// WebToolbar - the toolbar of the one view; its states live in the host's mirror.
class WebToolbar : public ConsoleToolbar {
 public:
  // The callback comes from CreateToolbar and writes into the host's button_states_, so the
  // toolbar itself keeps no state that could differ from the mirror.
  explicit WebToolbar(std::function<void(int, ButtonState, bool)> set) : set_(std::move(set)) {}
  void SetButtonState(int command, ButtonState state, bool on) override { set_(command, state, on); }

 private:
  std::function<void(int, ButtonState, bool)> set_;
};

// Notify - a selection's flags in one argument.
intptr_t SelectArgument(bool scope, bool select) { return (scope ? 1 : 0) | ((select ? 1 : 0) << 16); }

}  // namespace

// The worker starts in the body, after the member initializers, because BackgroundLoop uses the
// mutex, the condition variable and the queue at once. ui and events are held by reference and
// have to outlive the host.
WebConsoleHost::WebConsoleHost(platform::web::UiDispatcher& ui, platform::web::EventStream& events,
                               WebConsoleHostOptions options)
    : ui_(ui),
      events_(events),
      options_(std::move(options)),
      file_listing_(std::make_shared<const common::FolderListing>(options_.file_roots)) {
  background_thread_ = std::thread([this] { BackgroundLoop(); });
}

// Stops the worker and waits for it. A job already running is finished and may still post its
// follow-up to ui_, so the dispatcher must exist until the join returns; jobs still queued are
// dropped unrun.
WebConsoleHost::~WebConsoleHost() {
  {
    // The flag is set under the mutex the worker waits with, so the change cannot fall between its
    // test of the condition and its sleep, where the wake-up would be lost.
    std::lock_guard lock(background_mutex_);
    background_stop_ = true;
  }
  background_changed_.notify_all();
  if (background_thread_.joinable()) background_thread_.join();
}

// Stores the pointers without taking ownership. It has to come before StartTree, which uses both
// without a null check.
void WebConsoleHost::Attach(CComponentData* data, CComponent* view) {
  data_ = data;
  view_ = view;
}

// ---- the mirror ----

void WebConsoleHost::PublishNow() {
  // The event carries just the new number, not the mirror: after version 7 the page is told
  // {"version": 8} and gets the content from View, which reports the same number. The caller holds
  // mutex_.
  ++version_;
  dirty_ = false;
  events_.Publish("view", json{{"version", version_}}.dump());
}

// Publishes the changes of a whole task as one "view" event, however many there were, and then
// announces finished downloads. The view goes out first, so the page hears of the new state before
// it is offered a file.
void WebConsoleHost::AfterTask() {
  std::vector<std::string> ready;
  {
    std::lock_guard lock(mutex_);
    for (const std::string& id : pending_downloads_) {
      auto at = downloads_.find(id);
      std::error_code ignored;
      // A save dialog names its file before the command writes it, so existence is tested once the
      // task is over. An id whose file was not written is dropped by the clear below and not
      // announced.
      if (at != downloads_.end() && std::filesystem::exists(at->second.path, ignored)) ready.push_back(id);
    }
    pending_downloads_.clear();
    if (dirty_) PublishNow();
  }
  for (const std::string& id : ready) {
    std::lock_guard lock(mutex_);
    events_.Publish("download", json{{"url", "/api/download/" + id}, {"name", downloads_[id].name}}.dump());
  }
}

// Builds the complete state under one lock, so the tree, rows, verbs and modals in an answer
// belong together and to the version sent with them.
json WebConsoleHost::View() const {
  std::lock_guard lock(mutex_);
  json tree = json::array();
  for (const auto& [item, entry] : tree_) {
    json children = json::array();
    for (ScopeItem child : entry.children) children.push_back(child);
    // Cookies are sent as decimal text, here and in the rows, and Act turns them back with
    // std::stoull.
    tree.push_back({{"item", item},
                    {"parent", entry.parent},
                    {"cookie", std::to_string(entry.cookie)},
                    {"name", entry.name},
                    {"image", entry.image},
                    {"openImage", entry.open_image},
                    {"hasChildren", entry.children_hint != 0 || !entry.children.empty() || !entry.expanded},
                    {"expanded", entry.expanded},
                    {"children", children}});
  }
  json columns = json::array();
  for (const auto& [title, width] : columns_) columns.push_back({{"title", title}, {"width", width}});
  json rows = json::array();
  for (const Row& row : rows_) {
    rows.push_back({{"cookie", std::to_string(row.cookie)},
                    {"image", row.image},
                    {"scope", row.scope},
                    {"item", row.item},
                    {"cells", row.cells}});
  }
  json verbs = json::object();
  for (const auto& [verb, states] : verbs_) verbs[VerbName(verb)] = States(states);
  json buttons = json::array();
  for (const ToolbarButton& button : buttons_) {
    // Buttons with command 0 get no entry in CreateToolbar, so the lookup can fail; they are sent
    // with all flags false.
    auto at = button_states_.find(button.command);
    buttons.push_back({{"command", button.command},
                       {"image", button.image},
                       {"text", U8(button.text)},
                       {"tooltip", U8(button.tooltip)},
                       {"state", States(at == button_states_.end() ? std::set<ButtonState>{} : at->second)}});
  }
  json modals = json::array();
  for (const auto& modal : modals_) modals.push_back(ModalJson(*modal));
  json progress = json::array();
  const auto now = std::chrono::steady_clock::now();
  for (const Progress& p : progress_) {
    progress.push_back({{"id", p.id},
                        {"type", p.type},
                        {"text", p.text},
                        {"position", p.position},
                        {"range", p.range},
                        {"showIn", std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                              p.show_at - now)
                                                              .count())}});
  }
  return json{{"version", version_},
              {"title", root_item_ ? tree_.at(root_item_).name : std::string()},
              {"root", root_item_},
              {"tree", tree},
              {"selected", selected_item_},
              {"selectedResult", selected_result_ ? std::to_string(selected_result_) : std::string()},
              {"result", {{"columns", columns},
                          {"rows", rows},
                          {"message", message_view_ ? *message_view_ : json()},
                          {"note", result_note_},
                          {"figure", figure_id_.empty() ? json()
                                                        : json{{"url", "/api/figure/" + figure_id_},
                                                               {"title", figure_title_}}}}},
              {"verbs", verbs},
              {"defaultVerb", default_verb_ ? VerbName(*default_verb_) : ""},
              {"toolbar", {{"attached", toolbar_attached_}, {"buttons", buttons}}},
              {"modals", modals},
              {"progress", progress},
              {"notices", notices_}};
}

// Asks the view for the text of each column of a row. The callers here hold mutex_, so
// GetDisplayInfo runs under the lock and must not wait for a thread that needs it.
std::vector<std::string> WebConsoleHost::Cells(Cookie cookie) const {
  std::vector<std::string> cells;
  // With no columns set there is still one cell, so a row has at least its name.
  const size_t count = std::max<size_t>(columns_.size(), 1);
  for (size_t column = 0; column < count; ++column) {
    std::u16string text;
    int image = 0;
    if (view_) (void)view_->GetDisplayInfo(cookie, static_cast<int>(column), &text, &image);
    cells.push_back(U8(text));
  }
  return cells;
}

// Empties the pane and fills it again with the children of selected_item_, so the caller sets that
// first and holds mutex_. If nothing valid is selected the pane stays empty.
void WebConsoleHost::ResetResultPane() {
  columns_.clear();
  rows_.clear();
  message_view_.reset();
  ClearResultExtras();
  selected_result_ = 0;
  auto at = tree_.find(selected_item_);
  if (at == tree_.end()) return;
  // Like a console's list, the scope item's own children come first.
  for (ScopeItem child : at->second.children) {
    const ScopeEntry& entry = tree_.at(child);
    // Scope rows stand at the front in the order of children; InsertScopeItem relies on this when
    // it works out a row's position.
    rows_.push_back(Row{entry.cookie, entry.image, true, child, {entry.name}});
  }
}

// Verbs belong to one selection. They are cleared before the kSelect notification, whose handler
// sets those of the new one; afterwards, its work would be lost.
void WebConsoleHost::ResetVerbs() {
  verbs_.clear();
  default_verb_.reset();
}

// ---- ConsoleHost: tree ----

ScopeItem WebConsoleHost::InsertScopeItem(CNodesBase& node, ScopeItem parent, int children_hint) {
  // The name is asked for before the lock is taken, so the call into the controller runs without
  // it.
  std::u16string name;
  int image = 0;
  (void)data_->GetDisplayInfo(node.GetCookie(), &name, &image);
  std::lock_guard lock(mutex_);
  // Numbers are taken from a counter and not reused, so an old number from the page cannot hit a
  // different node; ItemOf builds on this.
  const ScopeItem item = next_item_++;
  ScopeEntry entry;
  entry.parent = parent;
  entry.cookie = node.GetCookie();
  entry.name = U8(name);
  entry.image = image;
  entry.open_image = node.GetOpenBitmapIndex();
  entry.children_hint = children_hint;
  tree_[item] = std::move(entry);
  if (auto at = tree_.find(parent); at != tree_.end()) {
    at->second.children.push_back(item);
    // If the parent is the one shown, the new child also gets a row after its siblings and before
    // the result rows. As the third child it makes children.size() 3 and goes in at index 2.
    if (parent == selected_item_) rows_.insert(rows_.begin() + static_cast<long>(at->second.children.size() - 1),
                                               Row{node.GetCookie(), image, true, item, {U8(name)}});
  }
  Changed();
  return item;
}

// Removes an item with everything below it, its link in the parent and its row. The caller holds
// mutex_; an unknown item is ignored.
void WebConsoleHost::RemoveScopeItem(ScopeItem item) {
  auto at = tree_.find(item);
  if (at == tree_.end()) return;
  // Loops over a copy, because each recursive call erases its item from this very children vector.
  for (ScopeItem child : std::vector<ScopeItem>(at->second.children)) RemoveScopeItem(child);
  if (auto parent = tree_.find(at->second.parent); parent != tree_.end()) {
    auto& siblings = parent->second.children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), item), siblings.end());
  }
  rows_.erase(std::remove_if(rows_.begin(), rows_.end(), [&](const Row& r) { return r.scope && r.item == item; }),
              rows_.end());
  // The selection moves up one level per removal. If a grandchild is selected and its grandparent
  // is deleted, the selection passes through the child and the deleted item and ends at that
  // item's parent.
  if (selected_item_ == item) selected_item_ = at->second.parent;
  tree_.erase(item);
}

// Takes the lock once for the whole recursion, so View cannot see a half-removed branch.
void WebConsoleHost::DeleteScopeItem(ScopeItem item) {
  std::lock_guard lock(mutex_);
  RemoveScopeItem(item);
  Changed();
}

void WebConsoleHost::SetScopeItemImage(ScopeItem item, int image, int open_image) {
  std::lock_guard lock(mutex_);
  auto at = tree_.find(item);
  if (at == tree_.end()) return;
  at->second.image = image;
  at->second.open_image = open_image;
  // A row keeps its own copy of the image, so the row in the pane is changed along with the tree
  // entry. The open image exists in the tree alone.
  for (Row& row : rows_) {
    if (row.scope && row.item == item) row.image = image;
  }
  Changed();
}

void WebConsoleHost::RefreshScopeItemName(ScopeItem item) {
  Cookie cookie = 0;
  {
    // The lock covers the lookup and is released for GetDisplayInfo. The item may be gone
    // afterwards, which is why it is looked up a second time before the name is stored.
    std::lock_guard lock(mutex_);
    auto at = tree_.find(item);
    if (at == tree_.end()) return;
    cookie = at->second.cookie;
  }
  std::u16string name;
  int image = 0;
  if (data_->GetDisplayInfo(cookie, &name, &image) != kSOk) return;
  std::lock_guard lock(mutex_);
  if (auto at = tree_.find(item); at != tree_.end()) at->second.name = U8(name);
  Changed();
}

// A selection made by the controller takes the same path as one made by the page, with the same
// notifications.
void WebConsoleHost::SelectScopeItem(ScopeItem item) { Select(item); }

// Null before Attach; Act also reads null as a sign that the item the page named no longer exists.
CNodesBase* WebConsoleHost::NodeOf(Cookie cookie) const { return data_ ? data_->NodeOf(cookie) : nullptr; }

// Gives kNoCookie when nothing is selected or the selected item is not in the tree.
Cookie WebConsoleHost::SelectedCookie() const {
  std::lock_guard lock(mutex_);
  auto at = tree_.find(selected_item_);
  return at == tree_.end() ? kNoCookie : at->second.cookie;
}

// Sends kExpand at most once per item; later calls return early, so the handler does not insert
// the children twice.
void WebConsoleHost::Expand(ScopeItem item) {
  Cookie cookie;
  {
    std::lock_guard lock(mutex_);
    auto at = tree_.find(item);
    if (at == tree_.end() || at->second.expanded) return;
    // Set before the notification, so that a further Expand of the same item from within the
    // handler returns at once.
    at->second.expanded = true;
    cookie = at->second.cookie;
    Changed();
  }
  (void)data_->Notify({ConsoleEvent::kExpand, cookie, 0, item});
}

// Moves the selection in a fixed order: the old row and node are deselected and hidden, the new
// item is expanded, the pane and verbs are reset, and then the new node is shown and selected. The
// lock is held just around the mirror's own steps, because the handlers call back into methods
// such as SetVerbState that take it.
void WebConsoleHost::Select(ScopeItem item) {
  Cookie old_cookie = kNoCookie, new_cookie = kNoCookie;
  ScopeItem old_item = 0;
  Cookie old_result = 0;
  {
    std::lock_guard lock(mutex_);
    if (tree_.find(item) == tree_.end()) return;
    old_item = selected_item_;
    old_result = selected_result_;
    if (auto at = tree_.find(old_item); at != tree_.end()) old_cookie = at->second.cookie;
    new_cookie = tree_.at(item).cookie;
  }
  // The row is deselected before its folder is hidden, since hiding may drop the nodes behind the
  // rows.
  if (old_result != 0) (void)view_->Notify({ConsoleEvent::kSelect, old_result, SelectArgument(false, false)});
  if (old_cookie != kNoCookie) {
    (void)view_->Notify({ConsoleEvent::kSelect, old_cookie, SelectArgument(true, false)});
    (void)view_->Notify({ConsoleEvent::kShow, old_cookie, 0, old_item});
  }
  // Expanding comes before selected_item_ changes. Children inserted now are not yet rows of the
  // shown item, and ResetResultPane adds them once; the other way round they could be inserted and
  // then built again.
  Expand(item);
  std::u16string view_type;
  long options = 0;
  const bool message = view_->GetResultViewType(new_cookie, &view_type, &options) == kSOk && view_type == kMessageViewType;
  {
    std::lock_guard lock(mutex_);
    // The handlers above ran without the lock and may have removed the item, so it is checked
    // again before tree_.at is used.
    if (tree_.find(item) == tree_.end()) return;
    selected_item_ = item;
    result_is_scope_ = true;
    ResetResultPane();
    ResetVerbs();
    // An empty message stands in until the kShow handler supplies the text through
    // ShowMessageView. It is set after the reset, which would clear it.
    if (message) message_view_ = json{{"title", tree_.at(item).name}, {"text", ""}, {"icon", "none"}};
    Changed();
  }
  (void)view_->Notify({ConsoleEvent::kShow, new_cookie, 1, item});
  (void)view_->Notify({ConsoleEvent::kSelect, new_cookie, SelectArgument(true, true)});
  (void)view_->ControlbarNotify({ConsoleEvent::kSelect, new_cookie, SelectArgument(true, true)});
}

// Selects a row and leaves the tree selection as it is. The cookie is not checked here; Act tests
// it with NodeOf first.
void WebConsoleHost::SelectResult(Cookie cookie) {
  Cookie old_result;
  {
    std::lock_guard lock(mutex_);
    old_result = selected_result_;
    selected_result_ = cookie;
    result_is_scope_ = false;
    ResetVerbs();
    Changed();
  }
  // Choosing the selected row again sends no deselect, but the select below is repeated, because
  // the verbs were just cleared and have to be set anew.
  if (old_result != 0 && old_result != cookie) {
    (void)view_->Notify({ConsoleEvent::kSelect, old_result, SelectArgument(false, false)});
  }
  (void)view_->Notify({ConsoleEvent::kSelect, cookie, SelectArgument(false, true)});
  (void)view_->ControlbarNotify({ConsoleEvent::kSelect, cookie, SelectArgument(false, true)});
}

// Puts the root into the tree and selects it, which expands it and fills the first pane. Without a
// root it does nothing. The toolbar is set up before Select, whose last step notifies the control
// bar.
void WebConsoleHost::StartTree() {
  CNodesBase* root = data_->Root();
  if (root == nullptr) return;
  {
    std::u16string name;
    int image = 0;
    (void)data_->GetDisplayInfo(0, &name, &image);
    std::lock_guard lock(mutex_);
    root_item_ = next_item_++;
    ScopeEntry entry;
    entry.cookie = root->GetCookie();
    entry.name = U8(name);
    entry.image = image;
    entry.open_image = image;
    // The root has no InsertScopeItem call to bring a hint, so it is marked as having children.
    entry.children_hint = 1;
    tree_[root_item_] = entry;
    Changed();
  }
  root->SetScopeItem(root_item_);
  (void)view_->SetControlbar(this);
  Select(root_item_);
}

// ---- ConsoleHost: result pane ----

void WebConsoleHost::SetResultColumns(const std::vector<ResultColumn>& columns) {
  std::lock_guard lock(mutex_);
  columns_.clear();
  for (const ResultColumn& c : columns) columns_.emplace_back(U8(c.title), c.width);
  ClearResultExtras();
  rows_.erase(std::remove_if(rows_.begin(), rows_.end(), [](const Row& r) { return !r.scope; }), rows_.end());
  message_view_.reset();
  Changed();
}

bool WebConsoleHost::InsertResultItem(CNodesBase& node, int image) {
  // Cells makes one text per current column, so a row inserted before the columns are set would
  // have a single cell.
  std::vector<std::string> cells = [&] {
    std::lock_guard lock(mutex_);
    return Cells(node.GetCookie());
  }();
  std::lock_guard lock(mutex_);
  // Result rows are appended after the scope rows and carry item 0, since they have no place in
  // the tree.
  rows_.push_back(Row{node.GetCookie(), image, false, 0, std::move(cells)});
  message_view_.reset();
  Changed();
  return true;
}

// Reads a row's cells and image again without moving it. Returns false when no result row has the
// cookie; scope rows are skipped even if theirs matches.
bool WebConsoleHost::UpdateResultItem(Cookie cookie) {
  std::lock_guard lock(mutex_);
  bool found = false;
  for (Row& row : rows_) {
    if (row.scope || row.cookie != cookie) continue;
    row.cells = Cells(cookie);
    // The icon is asked again too: a row's state shows in it.
    std::u16string text;
    // The call writes straight into row.image; the text is discarded because Cells has already
    // read it.
    if (view_) (void)view_->GetDisplayInfo(cookie, 0, &text, &row.image);
    found = true;
  }
  if (found) Changed();
  return found;
}

// Returns whether a row was removed, found by comparing the sizes. The selection is cleared if it
// was this row, so that Select does not later send a deselect for it.
bool WebConsoleHost::DeleteResultItem(Cookie cookie) {
  std::lock_guard lock(mutex_);
  const size_t before = rows_.size();
  rows_.erase(std::remove_if(rows_.begin(), rows_.end(), [&](const Row& r) { return !r.scope && r.cookie == cookie; }),
              rows_.end());
  if (selected_result_ == cookie) selected_result_ = 0;
  Changed();
  return rows_.size() != before;
}

// The rows of scope children stay, as they mirror the tree and not the controller's list.
void WebConsoleHost::DeleteAllResultItems() {
  std::lock_guard lock(mutex_);
  rows_.erase(std::remove_if(rows_.begin(), rows_.end(), [](const Row& r) { return !r.scope; }), rows_.end());
  selected_result_ = 0;
  Changed();
}

void WebConsoleHost::ShowMessageView(std::u16string_view title, std::u16string_view text, MessageViewIcon icon) {
  // The icon's numeric value is the index, so this order has to match the enum's.
  static constexpr const char* kIcons[] = {"none", "error", "warning", "information"};
  std::lock_guard lock(mutex_);
  message_view_ = json{{"title", U8(title)}, {"text", U8(text)}, {"icon", kIcons[static_cast<int>(icon)]}};
  Changed();
}

// The console has one view, so a single notification reaches them all. A null node is passed on as
// kNoCookie.
void WebConsoleHost::UpdateAllViews(CNodesBase* node, intptr_t argument, intptr_t hint) {
  (void)view_->Notify({ConsoleEvent::kViewChange, node ? node->GetCookie() : kNoCookie, argument, hint});
}

// ---- verbs and toolbar ----

void WebConsoleHost::SetVerbState(ConsoleVerb verb, ButtonState state, bool on) {
  // Turning one state on does not turn another off: a verb can be enabled and hidden together
  // until each is changed. Turning a state off for a new verb still creates its entry, with all
  // flags false.
  std::lock_guard lock(mutex_);
  if (on) verbs_[verb].insert(state);
  else verbs_[verb].erase(state);
  Changed();
}

void WebConsoleHost::SetDefaultVerb(ConsoleVerb verb) {
  std::lock_guard lock(mutex_);
  default_verb_ = verb;
  Changed();
}

// Replaces the button list and its states; buttons with a command start enabled. The returned
// toolbar calls back into this host through a plain pointer, so it must not be used after the host
// is gone.
std::shared_ptr<ConsoleToolbar> WebConsoleHost::CreateToolbar(int, int, uint32_t, const std::vector<ToolbarButton>& buttons) {
  std::lock_guard lock(mutex_);
  buttons_ = buttons;
  button_states_.clear();
  for (const ToolbarButton& b : buttons) {
    if (b.command != 0) button_states_[b.command] = {ButtonState::kEnabled};
  }
  Changed();
  return std::make_shared<WebToolbar>([this](int command, ButtonState state, bool on) {
    std::lock_guard inner(mutex_);
    if (on) button_states_[command].insert(state);
    else button_states_[command].erase(state);
    Changed();
  });
}

// The mirror has room for one toolbar, so the argument is not needed; a flag tells the page
// whether to show it.
int32_t WebConsoleHost::Attach(ConsoleToolbar&) {
  std::lock_guard lock(mutex_);
  toolbar_attached_ = true;
  Changed();
  return kSOk;
}

void WebConsoleHost::Detach(ConsoleToolbar&) {
  std::lock_guard lock(mutex_);
  toolbar_attached_ = false;
  Changed();
}

// ---- the console's thread, timers and background work ----

void WebConsoleHost::Post(std::function<void()> fn) { (void)ui_.Post(std::move(fn)); }

// Ticks are run by the dispatcher, so a timer's function shares the console's thread with the
// other tasks.
void WebConsoleHost::StartTimer(int id, int interval_ms, std::function<void()> tick) {
  ui_.StartTimer(id, std::chrono::milliseconds(interval_ms), std::move(tick));
}

void WebConsoleHost::StopTimer(int id) { ui_.StopTimer(id); }

// Work runs in two halves: the function given here on the worker, and the function it returns on
// the console's thread, where the nodes may be touched. One worker takes the jobs in order, so a
// long one delays those behind it.
void WebConsoleHost::RunInBackground(std::function<std::function<void()>()> work) {
  {
    std::lock_guard lock(background_mutex_);
    background_.push_back(std::move(work));
  }
  background_changed_.notify_one();
}

void WebConsoleHost::BackgroundLoop() {
  for (;;) {
    std::function<std::function<void()>()> work;
    {
      std::unique_lock lock(background_mutex_);
      // The condition is tested again after each wake-up, so a spurious one does no harm. Stop is
      // looked at first and wins over a filled queue.
      background_changed_.wait(lock, [&] { return background_stop_ || !background_.empty(); });
      if (background_stop_) return;
      work = std::move(background_.front());
      background_.pop_front();
    }
    // The job runs without the lock, so others can be queued meanwhile. An empty result means
    // there is nothing to do on the console's thread.
    if (auto then = work()) (void)ui_.Post(std::move(then));
  }
}

// ---- the shell ----

// ShowTopic - "help file::/HTML/topic.htm": the topic shipped with the console, shown in the page.
int32_t WebConsoleHost::ShowTopic(std::u16string_view path) {
  const std::string whole = U8(path);
  // Keeps what follows the last slash: "x::/HTML/settings.htm" gives "settings.htm". Without a
  // slash rfind returns npos, npos + 1 is 0, and the whole text is kept.
  const std::string topic = whole.substr(whole.rfind('/') + 1);
  const bool installed = topic.ends_with(".htm") && HelpTopic(topic) != nullptr;
  std::lock_guard lock(mutex_);
  if (installed) {
    notices_.push_back({{"id", next_notice_++}, {"kind", "help"}, {"title", "Help"}, {"url", "/help/" + topic}});
  } else {
    notices_.push_back({{"id", next_notice_++}, {"kind", "help"}, {"text", "No help is installed for this topic: " + whole}});
  }
  Changed();
  return kSOk;
}

// The host cannot open a browser window itself, so the link becomes a notice that stays in the
// mirror until closeNotice or WithdrawUrl removes it.
void WebConsoleHost::OpenUrl(std::u16string_view url) {
  std::lock_guard lock(mutex_);
  notices_.push_back({{"id", next_notice_++}, {"kind", "link"}, {"url", U8(url)}});
  Changed();
}

void WebConsoleHost::WithdrawUrl(std::u16string_view url) {
  std::lock_guard lock(mutex_);
  const std::string gone = U8(url);
  notices_.erase(std::remove_if(notices_.begin(), notices_.end(),
                                [&](const json& n) { return n["kind"] == "link" && n["url"] == gone; }),
                 notices_.end());
  Changed();
}

void WebConsoleHost::ViewText(std::u16string_view title, std::string_view path) {
  std::lock_guard lock(mutex_);
  // The page gets a number and not the path, so it can ask just for files registered here.
  // Viewers, streams and figures share the counter, so no number stands for two of them.
  const std::string id = std::to_string(next_file_++);
  viewers_[id] = std::filesystem::path(path);
  notices_.push_back({{"id", next_notice_++}, {"kind", "text"}, {"title", U8(title)}, {"url", "/api/text/" + id}});
  Changed();
}

void WebConsoleHost::ViewStream(std::u16string_view title, TextSource source) {
  std::lock_guard lock(mutex_);
  const std::string id = std::to_string(next_file_++);
  streams_[id] = std::move(source);
  notices_.push_back({{"id", next_notice_++}, {"kind", "stream"}, {"title", U8(title)}, {"url", "/api/stream/" + id}});
  Changed();
}

// Hands out a copy of the source, so the text can be read for as long as it takes without holding
// mutex_. On an unknown id the output is left untouched.
bool WebConsoleHost::StreamSource(const std::string& id, TextSource* source) const {
  std::lock_guard lock(mutex_);
  auto at = streams_.find(id);
  if (at == streams_.end()) return false;
  *source = at->second;
  return true;
}

// The caller holds mutex_. The drawings in figures_ are kept, so a picture the page is still
// fetching can be served.
void WebConsoleHost::ClearResultExtras() {
  result_note_.clear();
  figure_title_.clear();
  figure_id_.clear();
}

void WebConsoleHost::ShowResultNote(std::u16string_view text) {
  std::lock_guard lock(mutex_);
  result_note_ = U8(text);
  Changed();
}

void WebConsoleHost::ShowDone(std::u16string_view text) {
  std::lock_guard lock(mutex_);
  // One line at a time: the latest command's.
  notices_.erase(std::remove_if(notices_.begin(), notices_.end(), [](const json& n) { return n["kind"] == "done"; }),
                 notices_.end());
  // A file written for the browser to download is named as the browser saves it, not by the
  // private folder it waits in.
  std::string said = U8(text);
  for (const auto& [id, file] : downloads_) {
    const std::string where = file.path.string();
    // The search goes on behind the inserted name, not at its start, so a name that contained the
    // path would not be replaced again without end.
    for (size_t at = said.find(where); at != std::string::npos; at = said.find(where, at + file.name.size())) {
      said.replace(at, where.size(), file.name);
    }
  }
  notices_.push_back({{"id", next_notice_++}, {"kind", "done"}, {"text", said}});
  Changed();
}

// Shows a drawing under its title. An empty svg removes the picture but still sets the title.
void WebConsoleHost::ShowResultFigure(std::string_view svg, std::u16string_view title) {
  std::lock_guard lock(mutex_);
  constexpr size_t kFiguresKept = 8;
  figure_title_ = U8(title);
  figure_id_.clear();
  if (!svg.empty()) {
    // An identical drawing keeps its id and so its address, and the page need not load it again.
    auto same = std::find_if(figures_.begin(), figures_.end(), [&](const DrawnFigure& f) { return f.svg == svg; });
    if (same != figures_.end()) {
      figure_id_ = same->id;
    } else {
      figure_id_ = std::to_string(next_file_++);
      figures_.push_back({figure_id_, std::string(svg)});
      // The ninth different drawing pushes out the oldest. The one just added is at the back, so
      // the picture shown is not the one removed.
      if (figures_.size() > kFiguresKept) figures_.pop_front();
    }
  }
  Changed();
}

// Nothing is returned for a drawing already pushed out; otherwise a copy, which stays valid when
// the list changes.
std::optional<std::string> WebConsoleHost::Figure(const std::string& id) const {
  std::lock_guard lock(mutex_);
  for (const DrawnFigure& f : figures_) {
    if (f.id == id) return f.svg;
  }
  return std::nullopt;
}

bool WebConsoleHost::ViewerFile(const std::string& id, std::filesystem::path* path) const {
  std::lock_guard lock(mutex_);
  auto at = viewers_.find(id);
  if (at == viewers_.end()) return false;
  *path = at->second;
  return true;
}

// Gives both the place of the file and the name the browser saves it under; they differ because
// the file waits in a private folder.
bool WebConsoleHost::Download(const std::string& id, std::filesystem::path* path, std::string* name) const {
  std::lock_guard lock(mutex_);
  auto at = downloads_.find(id);
  if (at == downloads_.end()) return false;
  *path = at->second.path;
  *name = at->second.name;
  return true;
}

// ---- the page's actions ----

json WebConsoleHost::MenuFor(Cookie cookie, bool scope) {
  json items = json::array();
  std::vector<MenuItem> found;
  (void)data_->AddMenuItems(cookie, &found, menu::kAllowedAll);
  for (const MenuItem& item : found) {
    items.push_back({{"command", item.command},
                     {"text", U8(item.text)},
                     {"status", U8(item.status)},
                     {"top", item.insertion_point == menu::kInsertionTop},
                     {"grayed", (item.flags & menu::kGrayed) != 0},
                     {"separator", (item.flags & menu::kSeparator) != 0},
                     {"default", (item.special & menu::kSpecialDefault) != 0}});
  }
  (void)scope;
  return items;
}

// Translates the page's verb into the controller's event; text matters for rename alone. A name
// that is not listed does nothing.
void WebConsoleHost::RunVerb(const std::string& verb, Cookie cookie, bool scope, const std::u16string& text) {
  if (verb == "delete") {
    (void)view_->Notify({ConsoleEvent::kDelete, cookie});
  } else if (verb == "rename") {
    (void)view_->Notify({ConsoleEvent::kRename, cookie, 0, 0, text});
  } else if (verb == "refresh") {
    (void)view_->Notify({ConsoleEvent::kRefresh, cookie});
  } else if (verb == "help") {
    (void)view_->Notify({ConsoleEvent::kContextHelp, cookie});
  } else if (verb == "properties") {
    CNodesBase* node = NodeOf(cookie);
    // The sheet opens only if the node says it has pages.
    if (node != nullptr && data_->QueryPagesFor(cookie) == kSOk) (void)ShowPropertySheet(*node, node->GetDisplayName(0), false);
  }
  (void)scope;
}

// Finds the tree item an action means: by number if it still exists, otherwise by the names from
// the root down. Returns 0 when neither gives exactly one item.
ScopeItem WebConsoleHost::ItemOf(const json& action) const {
  const ScopeItem item = action.value("item", ScopeItem{0});
  std::lock_guard lock(mutex_);
  if (tree_.count(item) != 0) return item;
  // Item numbers are never given twice: one that is gone was in the tree before it was built
  // again. Its node is the one at the same place, if there is exactly one.
  const auto path = action.find("path");
  if (path == action.end() || !path->is_array() || path->empty() || root_item_ == 0) return 0;
  const auto named = [&](ScopeItem at, const json& name) {
    return name.is_string() && tree_.at(at).name == name.get<std::string>();
  };
  if (!named(root_item_, path->front())) return 0;
  ScopeItem at = root_item_;
  // Level 0 is the root, compared above. For ["Console", "Test list"] the loop runs once and looks
  // for "Test list" among the root's children; for ["Console"] it does not run and the root is the
  // answer.
  for (size_t level = 1; level < path->size(); ++level) {
    ScopeItem found = 0;
    for (ScopeItem child : tree_.at(at).children) {
      if (!named(child, (*path)[level])) continue;
      // A second sibling of the same name makes the path ambiguous, and acting on the wrong node
      // would be worse than not acting.
      if (found != 0) return 0;
      found = child;
    }
    if (found == 0) return 0;
    at = found;
  }
  return at;
}

// Carries out one action of the page. "ok" means that it was passed on, not that the controller
// succeeded. Fields of the wrong type make the json library throw, so the caller has to turn
// exceptions into an error answer.
json WebConsoleHost::Act(const json& action) {
  const std::string op = action.value("op", "");
  // View sends an empty text when no row is selected, and std::stoull throws on that, so empty is
  // read as 0. Text that is no number still throws.
  const Cookie cookie = static_cast<Cookie>(std::stoull(action.value("cookie", std::string("0")).empty()
                                                           ? std::string("0")
                                                           : action.value("cookie", std::string("0"))));
  const bool scope = action.value("scope", true);
  if (op == "select") {
    const ScopeItem item = ItemOf(action);
    bool chosen = false;  // already (a page may not have drawn that yet): nothing to do
    {
      std::lock_guard lock(mutex_);
      // With a row selected, choosing the same folder again is a real change: it takes the
      // selection from the row back to the folder.
      chosen = item == selected_item_ && selected_result_ == 0;
    }
    if (!chosen) Select(item);
  } else if (op == "selectResult") {
    // The page may act on a view older than the last change, so the cookie is checked before a
    // handler gets it.
    if (NodeOf(cookie) == nullptr) return {{"error", "That item is gone."}};
    SelectResult(cookie);
  } else if (op == "expand") {
    Expand(ItemOf(action));
  } else if (op == "menu") {
    if (NodeOf(cookie) == nullptr) return {{"error", "That item is gone."}};
    return {{"menu", MenuFor(cookie, scope)}};
  } else if (op == "command") {
    (void)data_->Command(cookie, action.value("command", 0));
  } else if (op == "toolbar") {
    // For the tree the target is what is selected here now, not the cookie the page sent.
    Cookie target = scope ? SelectedCookie() : cookie;
    (void)view_->ControlbarNotify({ConsoleEvent::kButtonClick, target, 0, action.value("command", 0)});
  } else if (op == "verb") {
    if (NodeOf(cookie) == nullptr) return {{"error", "That item is gone."}};
    RunVerb(action.value("verb", ""), cookie, scope, pt::Utf8ToUtf16(action.value("text", "")));
  } else if (op == "dblclick") {
    if (NodeOf(cookie) == nullptr) return {{"error", "That item is gone."}};
    // kSFalse means the node did not handle the double click itself, so the default verb applies,
    // of which properties is the one carried out here.
    if (view_->Notify({ConsoleEvent::kDblClick, cookie}) == kSFalse) {
      std::optional<ConsoleVerb> verb;
      {
        // The verb is copied out and the lock released first, because RunVerb opens a sheet and
        // calls the controller.
        std::lock_guard lock(mutex_);
        verb = default_verb_;
      }
      if (verb == ConsoleVerb::kProperties) RunVerb("properties", cookie, scope, u"");
    }
  } else if (op == "closeNotice") {
    std::lock_guard lock(mutex_);
    const uint64_t id = action.value("id", uint64_t{0});
    notices_.erase(std::remove_if(notices_.begin(), notices_.end(), [&](const json& n) { return n["id"] == id; }),
                   notices_.end());
    Changed();
  } else {
    return {{"error", "Unknown action."}};
  }
  return {{"ok", true}};
}

// Sets a flag for the running work to notice; the window stays in progress_. An unknown id, or a
// window without a flag, is passed over.
void WebConsoleHost::CancelProgress(uint64_t id) {
  std::lock_guard lock(mutex_);
  for (Progress& p : progress_) {
    if (p.id == id && p.cancelled) *p.cancelled = true;
  }
}

}  // namespace drelm::console::web
