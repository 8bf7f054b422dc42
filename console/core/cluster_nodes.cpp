// cluster_nodes.cpp - the cluster node, its servers, their commands and pages.
#include "console/core/cluster_nodes.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/log/daily_log.h"
#include "common/strings/message_format.h"
#include "common/registry/registry.h"
#include "console/core/console_keys.h"
#include "console/core/directory_pickers.h"
#include "console/core/root_children.h"
#include "console/core/service_client.h"
#include "console/core/transfer_client.h"
#include "console/core/transfer_commands.h"
#include "console/core/working_copy.h"
#include "platform/pipe/pipe_connection.h"
#include "platform/registry/registry.h"
#include "platform/text/hresult.h"
#include "platform/text/utf.h"

namespace drelm::console {
namespace pt = platform::text;

namespace {

// Presents the cluster servers stored in the working copy as a list and lets the user add, edit,
// delete, update and control them. Showing the cluster node rebuilds one child per stored entry,
// then a ProbeBatch asks the servers on threads and TakeAnswers carries the answers back to the
// console's thread, where each child takes its own. Dialogs and pages check a Record, save it
// through SaveChange and have the views refreshed. An answer is dropped once the list it was asked
// for has been rebuilt.
constexpr char kClusterNodeType[] = "{5E8B1F3A-3E4D-4C84-9D51-0B8E2C4E7A11}";
constexpr size_t kClusterRequestSize = 262;  // the letter, the sub-letter, a 260-byte name
constexpr char16_t kUnknownState[] = u"Unknown state";
constexpr size_t kNameLimit = 256;
constexpr size_t kPathLimit = 260;
constexpr size_t kDescriptionLimit = 1024;

constexpr char16_t kName[] = u"Name";
constexpr char16_t kPath[] = u"Path (UNC)";
constexpr char16_t kDescription[] = u"Description";
constexpr char16_t kEnabled[] = u"Enabled";

// The cast prints a negative result by its 32 bits, so -2147467259 appears as 0x80004005. If the
// formatting fails, the text is empty.
std::u16string ConnectFailureText(int32_t result) {
  return common::FormatMessageText<char16_t>(std::u16string_view(u"Failed to connect to the cluster node 0x%1!08X!"),
                                             static_cast<uint32_t>(result))
      .value_or(u"");
}

// IsComputerPath - "\\" and a host name: letters, digits, '.', '-' and '_'.
bool IsComputerPath(std::u16string_view path) {
  // The minimum of three characters also guarantees that path[2] exists for the last test.
  if (path.size() < 3 || path.substr(0, 2) != u"\\\\") return false;
  for (char16_t c : path.substr(2)) {
    const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
                    c == u'-' || c == u'_';
    if (!ok) return false;
  }
  // "-" and "." pass the loop anywhere in the name but may not begin it. A share such as
  // "\\mail2\data" has already failed on its inner backslash.
  return path[2] != u'-' && path[2] != u'.';
}

// CheckRecord - the refusal of a server's values (empty when they are taken).
std::u16string CheckRecord(const CClusterNode::Record& record) {
  // Only the first failing check is reported. An empty path passes the length test and is refused
  // by IsComputerPath.
  if (record.name.empty()) return u"Please enter a name for the cluster node.";
  if (record.name.size() > kNameLimit || record.description.size() > kDescriptionLimit ||
      record.path.size() > kPathLimit) {
    return u"The name is limited to 256 characters, the path to 260 and the description to 1024. Please shorten it.";
  }
  if (!IsComputerPath(record.path)) {
    return u"Please enter the cluster node's computer as \\\\ followed by its name, such as \\\\mail2.example.com.";
  }
  return u"";
}

bool WriteRecord(const std::u16string& key, const CClusterNode::Record& record) {
  // The chain stops at the first write that fails, with the earlier values already written; both
  // callers run this inside SaveChange, which receives the false result.
  return WriteText(key, kName, record.name) && WriteText(key, kPath, record.path) &&
         WriteText(key, kDescription, record.description) && WriteNumber(key, kEnabled, record.enabled);
}

// PickComputerPath - the computer picker, "\\" + the name chosen into control of page.
void PickComputerPath(DialogPage& page, PageSite& site) {
  std::u16string name;
  // A cancelled picker or an empty name leaves the path as it was and does not mark the page as
  // changed.
  if (PickDirectoryComputers(site.Host(), &name, 0) == kSOk && !name.empty()) {
    page.SetText(kClusterPathEdit, u"\\\\" + name);
    site.SetChanged(true);
  }
}

// The add dialog and the server page share these controls and ids, so PickComputerPath can fill
// the path on either of them.
void AddRecordControls(DialogPage& page) {
  page.Add(Edit(kClusterNameEdit, u"Name:", kNameLimit));
  page.Add(Edit(kClusterPathEdit, u"Path (UNC):", kPathLimit));
  page.Add(Button(kClusterPickComputer, u"..."));
  Control description = Edit(kClusterDescriptionEdit, u"Description:", kDescriptionLimit);
  description.kind = ControlKind::kMultiline;
  page.Add(std::move(description));
}

// AddClusterNodeDialog - "Add a new cluster node".
class AddClusterNodeDialog : public DialogPage {
 public:
  AddClusterNodeDialog() : DialogPage(kAddClusterNodeDialog, u"Add a new cluster node") {
    AddRecordControls(*this);
    Add(Check(kClusterDisabledCheck, u"Cluster node is disa&bled"));
  }
  void OnCommand(PageSite& site, int control, ControlEvent event) override {
    if (control == kClusterPickComputer && event == ControlEvent::kClicked) PickComputerPath(*this, site);
  }
  bool OnOk(PageSite& site) override {
    // The stored number runs against its name: 0 is an enabled server and 1 a disabled one, so a
    // ticked "disabled" box gives 1.
    record = {Text(kClusterNameEdit), Text(kClusterPathEdit), Text(kClusterDescriptionEdit),
              Checked(kClusterDisabledCheck) ? 1u : 0u};
    if (std::u16string refusal = CheckRecord(record); !refusal.empty()) {
      (void)ConsoleMessageBoxAndLog(site.Host(), refusal, kConsoleCaption, mb::kOk | mb::kIconWarning);
      return false;
    }
    return true;
  }
  // AddNode reads this after the dialog closed with OK, when it holds values that passed
  // CheckRecord.
  CClusterNode::Record record;
};

// ClusterServerPage - "General" of one server.
class ClusterServerPage : public DialogPage {
 public:
  explicit ClusterServerPage(CClusterNode& node) : DialogPage(kClusterServerPage, u"General"), node_(node) {
    AddRecordControls(*this);
    Add(Combo(kClusterEnabledCombo, u"Active:", {u"Enabled", u"Disabled"}));
    for (auto [id, label] : std::array<std::pair<int, const char16_t*>, 3>{
             {{kClusterStateText, u"State:"}, {kClusterNodeStateText, u"Node state:"}, {kClusterClusterText, u"Cluster:"}}}) {
      Control text = Edit(id, label);
      text.read_only = true;
      Add(std::move(text));
    }
    Add(Button(kClusterGetStatus, u"Get status"));
    Add(Button(kClusterGetId, u"Get ID"));
  }
  void OnInit(PageSite&) override {
    const CClusterNode::Record& record = node_.Values();
    SetText(kClusterNameEdit, record.name);
    SetText(kClusterPathEdit, record.path);
    SetText(kClusterDescriptionEdit, record.description);
    // The combo's positions equal the stored numbers, 0 for enabled and 1 for disabled. Any other
    // stored number is shown as enabled here, while the list calls it "Not defined".
    SetSelected(kClusterEnabledCombo, record.enabled == 1 ? 1 : 0);
    SetText(kClusterStateText, EngineStateText(node_.EngineState()));
    // State 5 means that no state was obtained. The details may then hold the text of a connection
    // failure, which does not belong in this field.
    SetText(kClusterNodeStateText, node_.EngineState() == 5 ? kUnknownState : node_.Details());
    std::u16string cluster = kUnknownState;
    uint32_t error = 0;
    // The cluster name is not part of a probe, so it is asked for while the page opens. A server
    // in state 5 is left out, which spares the user a further wait on it.
    if (node_.EngineState() != 5) {
      (void)RequestClusterDetails(ClusterNodePipe(record.path), 'C', &cluster, &error, node_.ProbeTimeoutMs());
    }
    SetText(kClusterClusterText, cluster);
  }
  void OnCommand(PageSite& site, int control, ControlEvent event) override {
    if (control == kClusterPickComputer && event == ControlEvent::kClicked) {
      PickComputerPath(*this, site);
      return;
    }
    // Both query buttons return before the SetChanged at the end, so asking for the status never
    // marks the page as changed.
    if (control == kClusterGetStatus) {
      if (event == ControlEvent::kClicked) ShowStatus(Text(kClusterPathEdit));
      return;
    }
    if (control == kClusterGetId) {
      if (event != ControlEvent::kClicked) return;
      // The server's own name for itself, asked on the path now typed.
      std::u16string name;
      uint32_t error = 0;
      // Without a path there is nobody to ask. If the request fails, the name typed so far stays.
      if (!Text(kClusterPathEdit).empty() &&
          RequestClusterDetails(ClusterNodePipe(Text(kClusterPathEdit)), 'I', &name, &error,
                                node_.ProbeTimeoutMs()) == kSOk) {
        SetText(kClusterNameEdit, name);
        site.SetChanged(true);
      }
      return;
    }
    site.SetChanged(true);
  }
  bool OnApply(PageSite& site) override {
    const CClusterNode::Record record = {Text(kClusterNameEdit), Text(kClusterPathEdit),
                                         Text(kClusterDescriptionEdit),
                                         Selected(kClusterEnabledCombo) == 1 ? 1u : 0u};
    if (std::u16string refusal = CheckRecord(record); !refusal.empty()) {
      (void)ConsoleMessageBoxAndLog(site.Host(), refusal, kConsoleCaption, mb::kOk | mb::kIconWarning);
      return false;
    }
    const CClusterNode::Record before = node_.Values();
    // SaveToWorkingCopy writes the values held by the node, so the new ones have to be set first.
    // When saving fails the old ones are put back, and the node again shows what it held before.
    node_.SetValues(record);
    if (node_.SaveToWorkingCopy(site.Host()) != kSOk) {
      node_.SetValues(before);
      (void)ConsoleMessageBoxAndLog(site.Host(), u"Failed to save the node to the registry.", kConsoleCaption,
                                    mb::kOk | mb::kIconWarning);
      return false;
    }
    site.PropertyChangeNotify(node_);
    return true;
  }

 private:
  // ShowStatus - the state, node state and cluster of the server at path (none: no state).
  void ShowStatus(const std::u16string& path) {
    // These are the texts shown when the path is empty. With a path, each of the three requests
    // gets the full limit, unlike ProbeClusterServer, where they share one.
    int32_t state = 5;
    std::u16string node_state = kUnknownState;
    std::u16string cluster = kUnknownState;
    if (!path.empty()) {
      const std::string pipe = ClusterNodePipe(path);
      uint32_t error = 0;
      const uint32_t limit = node_.ProbeTimeoutMs();
      if (ProbeServiceStatus(pipe, limit, &state) == 0) {
        (void)RequestClusterDetails(pipe, 'S', &node_state, &error, limit);
        (void)RequestClusterDetails(pipe, 'C', &cluster, &error, limit);
      }
    }
    SetText(kClusterStateText, EngineStateText(state));
    SetText(kClusterNodeStateText, node_state);
    SetText(kClusterClusterText, cluster);
  }

  CClusterNode& node_;
};

// The user's Remote flags the cluster page sets.
constexpr std::pair<int, const char16_t*> kRemoteFlags[] = {{kNoNodeUpdateCheck, u"Do not update nodes"},
                                                            {kEnabledOnlyCheck, u"Update enabled only"},
                                                            {kIgnoreErrorsCheck, u"Ignore errors"}};
constexpr char16_t kAllowChangeValue[] = u"Allow remote computer change";

uint32_t RemoteNumber(const char16_t* name) {
  return common::RegReadDword(platform::registry::HKEY_CURRENT_USER, kRemoteKey, name, 0);
}

// ClusterPage - "General" of the cluster node.
class ClusterPage : public DialogPage {
 public:
  explicit ClusterPage(CCluster& node) : DialogPage(kClusterPage, u"General"), node_(node) {
    Add(Label(0, u"Default node for configuration data"));
    Add(Radio(kDefaultLocalRadio, u"Local computer", 1));
    Add(Radio(kDefaultOtherRadio, u"Another computer:", 1));
    Add(Edit(kDefaultComputerEdit, u"", 255));
    Add(Button(kDefaultComputerBrowse, u"Browse..."));
    Add(Check(kNoNodeUpdateCheck, u"Do not automatically update cluster nodes"));
    Add(Check(kEnabledOnlyCheck, u"Only update enabled nodes"));
    Add(Check(kIgnoreErrorsCheck, u"Ignore node update errors"));
  }
  void OnInit(PageSite&) override {
    std::u16string computer;
    // A true result means the local computer, in which case the name field and its button are
    // disabled.
    const bool local = GetRemoteAdminComputer(&computer, false);
    SetChecked(local ? kDefaultLocalRadio : kDefaultOtherRadio, true);
    SetText(kDefaultComputerEdit, computer);
    Enable(kDefaultComputerEdit, !local);
    Enable(kDefaultComputerBrowse, !local);
    for (auto [control, name] : kRemoteFlags) SetChecked(control, RemoteNumber(name) == 1);
    // The page has no control for this value. It is read here and written back unchanged by
    // OnApply.
    allow_change_ = RemoteNumber(kAllowChangeValue);
  }
  void OnCommand(PageSite& site, int control, ControlEvent event) override {
    // Recomputed on each command, whichever control sent it, so the name field and its button
    // follow the radio buttons.
    const bool other = Checked(kDefaultOtherRadio);
    Enable(kDefaultComputerEdit, other);
    Enable(kDefaultComputerBrowse, other);
    if (control == kDefaultComputerBrowse && event == ControlEvent::kClicked) {
      std::u16string name;
      if (GetDnsHostName(site.Host(), &name)) SetText(kDefaultComputerEdit, name);
    }
    site.SetChanged(true);
  }
  bool OnApply(PageSite& site) override {
    // The local computer is stored as an empty name, so a name left in the disabled field is not
    // saved.
    const std::u16string computer = Checked(kDefaultOtherRadio) ? Text(kDefaultComputerEdit) : u"";
    // The user types a bare name and the prefix is added only for the check: "mail2" is tested as
    // "\\mail2". A name typed with its own backslashes is refused, since the check allows none
    // after the first two.
    if (Checked(kDefaultOtherRadio) && !IsComputerPath(u"\\\\" + computer)) {
      (void)ConsoleMessageBoxAndLog(site.Host(), u"Please enter the name of the computer, such as mail2.example.com.",
                                    kConsoleCaption, mb::kOk | mb::kIconWarning);
      return false;
    }
    // The computer name, the carried value and the three flags are written inside one transaction.
    // After a failed write the remaining ones are skipped and Commit is not reached.
    platform::registry::RegTransaction transaction;
    using platform::registry::HKEY_CURRENT_USER;
    bool written = transaction.Begin(HKEY_CURRENT_USER) == 0 &&
                   common::RegWriteString(HKEY_CURRENT_USER, kRemoteKey, kRemoteAdminComputerValue, computer.c_str()) == 1 &&
                   common::RegWriteDword(HKEY_CURRENT_USER, kRemoteKey, kAllowChangeValue, allow_change_) == 1;
    for (auto [control, name] : kRemoteFlags) {
      written = written && common::RegWriteDword(HKEY_CURRENT_USER, kRemoteKey, name, Checked(control) ? 1 : 0) == 1;
    }
    if (!written || transaction.Commit() != 0) {
      (void)ConsoleMessageBoxAndLog(site.Host(), u"The change could not be saved. Please try again.", kConsoleCaption,
                                    mb::kOk | mb::kIconWarning);
      return false;
    }
    site.PropertyChangeNotify(node_);
    return true;
  }

 private:
  CCluster& node_;
  uint32_t allow_change_ = 0;
};

// ProbeBatch - the servers of one showing of the list, each asked on a thread of its own
// (started by the first Next, off the console's thread). Every ask ends by its own deadline,
// so the threads are joined at the end.
class ProbeBatch {
 public:
  using Answer = std::pair<int, ClusterProbe>;
  ProbeBatch(std::vector<std::u16string> paths, uint32_t timeout_ms)
      : paths_(std::move(paths)), timeout_ms_(timeout_ms) {}
  // The threads use this object's paths, mutex and answer list, so they must have ended before the
  // members are destroyed. Whoever drops the last reference waits here for the slowest server.
  ~ProbeBatch() {
    for (std::thread& thread : threads_) thread.join();
  }
  // The threads hold a pointer to this object, so it must stay at its address.
  ProbeBatch(const ProbeBatch&) = delete;
  ProbeBatch& operator=(const ProbeBatch&) = delete;

  // Next - the answers that came since the last call, waiting for one when none is there yet;
  // empty once every answer was handed out.
  std::vector<Answer> Next() {
    // Start has to run before the lock is taken: when no thread can be created it asks the server
    // itself, and Arrive then locks the same mutex.
    Start();
    std::unique_lock lock(mutex_);
    // The second condition ends the sequence. With three servers, a call may return two answers
    // and the next one the third; handed_ is then 3, and a further call returns empty instead of
    // waiting for a notification that will not come.
    came_.wait(lock, [&] { return !arrived_.empty() || handed_ == paths_.size(); });
    std::vector<Answer> answers = std::move(arrived_);
    // A moved-from vector has no guaranteed contents, so it is emptied explicitly.
    arrived_.clear();
    handed_ += answers.size();
    return answers;
  }

 private:
  void Start() {
    // The flag needs no lock because calls to Next follow one another: TakeAnswers asks for the
    // next answers only after the previous ones were taken.
    if (started_) return;
    started_ = true;
    for (size_t i = 0; i < paths_.size(); ++i) {
      // The index is copied into the closure and travels with the answer, since servers reply in
      // any order. The paths are const and can be read by all threads without the lock.
      auto ask = [this, i] { Arrive(static_cast<int>(i), ProbeClusterServer(paths_[i], timeout_ms_)); };
      try {
        threads_.emplace_back(ask);
      } catch (const std::system_error&) {
        ask();  // no thread to be had: asked here, still within its deadline
      }
    }
  }
  void Arrive(int index, ClusterProbe probe) {
    std::lock_guard lock(mutex_);
    arrived_.emplace_back(index, std::move(probe));
    came_.notify_all();
  }

  const std::vector<std::u16string> paths_;
  const uint32_t timeout_ms_;
  bool started_ = false;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable came_;
  std::vector<Answer> arrived_;
  size_t handed_ = 0;
};

// TakeAnswers - the batch's answers as they come, each handed to take on the console's thread;
// the wait for the next ones goes back off it.
void TakeAnswers(ConsoleHost& console, std::shared_ptr<ProbeBatch> batch,
                 std::function<void(int, const ClusterProbe&)> take) {
  // The background function returns the work for the console's thread, and that work queues the
  // next round. The closures share ownership of the batch, which therefore lives until the last
  // round; the console is held by reference and must outlive them all.
  console.RunInBackground([&console, batch = std::move(batch), take = std::move(take)]() -> std::function<void()> {
    std::vector<ProbeBatch::Answer> answers = batch->Next();
    // No answers means that every server has been handled. Returning no follow-up work ends the
    // chain.
    if (answers.empty()) return nullptr;
    return [&console, batch, take, answers = std::move(answers)] {
      for (const auto& [index, probe] : answers) take(index, probe);
      TakeAnswers(console, batch, take);
    };
  });
}

}  // namespace

std::string ClusterNodePipe(std::u16string_view path) {
  // "\\mail2.example.com" becomes "\\mail2.example.com\pipe\" followed by the service's pipe name.
  return pt::Utf16ToUtf8(path) + "\\pipe\\" + kServicePipeName;
}

int32_t RequestClusterDetails(std::string_view pipe, char what, std::u16string* text, uint32_t* error,
                              uint32_t timeout_ms) {
  *text = kUnknownState;
  // The request is sent at its full size with zeros behind the two letters, so the space for a
  // name stays empty.
  std::array<char, kClusterRequestSize> request{};
  request[0] = 'C';
  request[1] = what;
  common::PipeReply reply;
  *error = CallService(pipe, request.data(), request.size(), &reply, timeout_ms);
  // When the call itself fails, error is set and the text remains "Unknown state". A refusal by
  // the server, handled below, leaves error at 0 and is told apart by the text alone.
  if (*error != 0) return pt::kEFail;
  if (reply.status < 0) {
    // For 'S' the server's own words replace the text, because they are what the node state column
    // shows. Other requests get "ERROR", and the server's words go to the log only.
    common::LogPrintf(1, "The cluster request '%c' failed (0x%08X). %s", what, static_cast<uint32_t>(reply.status),
                      reply.text.c_str());
    *text = what == 'S' ? pt::Utf8ToUtf16(reply.text) : std::u16string(u"ERROR");
    return pt::kEFail;
  }
  *text = pt::Utf8ToUtf16(reply.text);
  return kSOk;
}

std::u16string ConfigurationStatusText(uint32_t server, uint32_t working) {
  // With a working version of 5, a server at 3 requires updating, one at 5 is up to date and one
  // at 7 has newer data.
  if (server < working) return u"Requires updating";
  return server == working ? u"Up to date" : u"Newer data";
}

ClusterProbe ProbeClusterServer(std::u16string_view path, uint32_t timeout_ms) {
  ClusterProbe probe;
  const std::string pipe = ClusterNodePipe(path);
  // One deadline covers the whole probe: with a limit of 2000 ms and 1500 spent on the status, 500
  // are left for the details. Once it has passed, the remainder is held at 1, as a negative number
  // would turn into a huge unsigned timeout.
  const int64_t deadline = platform::pipe::MonotonicMs() + timeout_ms;
  // What is left of the time: the three requests share it.
  const auto left = [&] { return static_cast<uint32_t>(std::max<int64_t>(deadline - platform::pipe::MonotonicMs(), 1)); };
  const int32_t result = ProbeServiceStatus(pipe, left(), &probe.state);
  // The icon is chosen before the result is looked at, so a server that could not be reached gets
  // one as well. States other than 4 and 5 keep the probe's default.
  if (probe.state == 5) probe.icon = 138;
  if (probe.state == 4) probe.icon = 139;
  if (result != 0) {
    probe.details = ConnectFailureText(result);
    return probe;
  }
  uint32_t error = 0;
  // The state obtained above is kept when this fails; the icon changes and details holds the text
  // RequestClusterDetails left there.
  if (RequestClusterDetails(pipe, 'S', &probe.details, &error, left()) != kSOk) {
    probe.icon = 139;
    return probe;
  }
  std::u16string version;
  if (RequestClusterDetails(pipe, 'V', &version, &error, left()) == kSOk) {
    // Reading stops at the first character that is no digit, so "12a" counts as 12. A text that
    // does not begin with a number leaves the version at its default.
    const std::string digits = pt::Utf16ToUtf8(version);
    (void)std::from_chars(digits.data(), digits.data() + digits.size(), probe.version);
  }
  return probe;
}

// ---- CClusterNode ----

CClusterNode::CClusterNode(ConsoleModule& module, Record record, int index, uint32_t probe_timeout_ms)
    : module_(module),
      record_(std::move(record)),
      working_version_(ReadNumber(kWorkingSettingsKey, kVersionValue, 0)),
      probe_timeout_ms_(probe_timeout_ms) {
  // This is the number of the stored entry, used to build its key. It can differ from the position
  // among the parent's children when LoadNodes skipped an entry.
  SetListIndex(index);
}

// Runs on the console's thread through the callback made in AskServers, so the fields need no
// lock.
void CClusterNode::Take(const ClusterProbe& probe) {
  state_ = probe.state;
  details_ = probe.details;
  server_version_ = probe.version;
  icon_ = probe.icon;
}

std::u16string CClusterNode::GetDisplayName(int column) {
  // The numbers follow the order of the columns set in CCluster::OnShow, and both have to be
  // changed together.
  switch (column) {
    case 0: return record_.name;
    case 1: return record_.path;
    case 2: return EngineStateText(state_);
    case 3: return record_.enabled == 0 ? u"Enabled" : record_.enabled == 1 ? u"Disabled" : u"Not defined";
    case 4: return ConfigurationStatusText(server_version_, working_version_);
    case 5: return details_;
    case 6: return record_.description;
    default: return u"";
  }
}

std::string_view CClusterNode::GetNodeType() { return kClusterNodeType; }

int32_t CClusterNode::OnSelect(ConsoleHost& console, bool, bool select) {
  if (select) {
    console.SetVerbState(ConsoleVerb::kDelete, ButtonState::kEnabled, true);
    console.SetVerbState(ConsoleVerb::kProperties, ButtonState::kEnabled, true);
    console.SetDefaultVerb(ConsoleVerb::kProperties);
  }
  return UpdateToolbarButtons();
}

int32_t CClusterNode::SaveToWorkingCopy(ConsoleHost& console) {
  // Saves go to the entry the node was loaded from, which makes a correct list index a
  // precondition.
  const std::u16string key = EntryKey(kWorkingClusterKey, GetListIndex());
  return SaveChange(console, [&] { return WriteRecord(key, record_); });
}

int32_t CClusterNode::OnDelete(ConsoleHost& console) {
  if (console.MessageBox(u"Are you sure you want to delete this cluster node?", kConsoleCaption,
                         mb::kYesNo | mb::kIconQuestion) != mb::kIdYes) {
    return kSOk;
  }
  const int index = GetListIndex();
  // The stored entry goes first. If that fails the row stays in the list, and the notification
  // still counts as handled.
  if (SaveChange(console, [&] { return RemoveListEntry(kWorkingClusterKey, index); }) != kSOk) {
    (void)ConsoleMessageBoxAndLog(console, u"Failed to save the node to the registry.", kConsoleCaption,
                                  mb::kOk | mb::kIconWarning);
    return kSOk;
  }
  (void)console.DeleteResultItem(GetCookie());
  // The list is read again once this notification is over: this node goes with it.
  if (CNodesBase* parent = GetParent()) {
    // The posted call captures the console and the parent but not this node, which will have been
    // deleted by the time the list is read again.
    console.Post([&console, parent] { console.UpdateAllViews(parent, parent->GetScopeItem(), kHintSelectScopeItem); });
  }
  return kSOk;
}

int32_t CClusterNode::OnAddMenuItems(std::vector<MenuItem>* items, long allowed) {
  if ((allowed & menu::kAllowedTask) == 0) return kSOk;
  const bool update_enabled_only = common::RegReadDword(platform::registry::HKEY_CURRENT_USER, kRemoteKey,
                                                        u"Update enabled only", 0) == 1;
  auto item = [&](const char16_t* text, const char16_t* status, int command, bool grayed, long place) {
    items->push_back({text, status, command, place, grayed ? menu::kGrayed : 0});
  };
  // The two configuration commands appear twice, at the top of the menu and in its task part; the
  // service commands below go to the task part only.
  for (long place : {menu::kInsertionTop, menu::kInsertionTask}) {
    item(u"Retrieve node configuration data",
         u"Retrieve the cluster node configuration data to replace the current configuration data", kClusterRetrieve,
         false, place);
    // Grayed when the user chose to update enabled nodes only and this server is disabled.
    item(u"Update node configuration data",
         u"Update the cluster node configuration data with the current configuration data", kClusterUpdate,
         update_enabled_only && record_.enabled == 1, place);
  }
  items->push_back({u"", u"", 0, menu::kInsertionTask, menu::kSeparator});
  // States 2 and 3 allow pause, stop and restart. Start needs state 0 or 1, and stop is also
  // offered in state 1. In states 4 and 5 all four commands are grayed.
  const bool running = state_ == 2 || state_ == 3;
  item(u"Start", u"Start the disclaimer service", kClusterStart, !(state_ == 0 || state_ == 1), menu::kInsertionTask);
  item(u"Pause", u"Pause the disclaimer service", kClusterPause, !running, menu::kInsertionTask);
  item(u"Stop", u"Stop the disclaimer service", kClusterStop, !(state_ == 1 || running), menu::kInsertionTask);
  item(u"Restart", u"Restart the disclaimer service", kClusterRestart, !running, menu::kInsertionTask);
  return kSOk;
}

int32_t CClusterNode::OnMenuCommand(CComponentData&, ConsoleHost& console, int command) {
  const std::string pipe = ClusterNodePipe(record_.path);
  CNodesBase* parent = GetParent();
  // Showing the parent again reloads its list, and LoadNodes deletes the children, this node among
  // them. Each branch therefore calls this last and touches no member afterwards.
  auto select_parent = [&] {
    if (parent) console.UpdateAllViews(parent, parent->GetScopeItem(), kHintSelectScopeItem);
  };
  switch (command) {
    case kClusterRetrieve: {
      FetchOptions options;
      options.confirm = true;
      options.force = true;
      if (ReadConfigurationFromService(module_, u"", pipe, options)) {
        (void)common::RegDeleteValueByName(platform::registry::HKEY_LOCAL_MACHINE, kWorkingKey, kUpdateSettingsValue);
        (void)UpdateToolbarButtons();
        select_parent();
      }
      return kSOk;
    }
    case kClusterUpdate:
      if (console.MessageBox(u"Updating the node configuration data will overwrite the current settings.\nAre you sure "
                             u"you want to update the configuration data?",
                             kConsoleCaption, mb::kYesNo | mb::kIconQuestion) == mb::kIdYes) {
        // The result is taken as the server's new version, which the status column compares with
        // the working version.
        server_version_ = UpdateClusterNode(module_, record_.path, GetListIndex(), false, true, false);
        select_parent();
      }
      return kSOk;
    case kClusterStart:
    case kClusterStop:
    case kClusterPause:
    case kClusterRestart: {
      static constexpr int kOperations[] = {0, 1, 2, 3};
      // The difference to kClusterStart is the array index, so the four command ids have to stay
      // consecutive with kClusterStart first. The returned state replaces the one from the last
      // probe.
      state_ = RequestServiceStateChange(module_, pipe, false, kOperations[command - kClusterStart], 1);
      select_parent();
      return kSOk;
    }
    default:
      return kSFalse;
  }
}

int32_t CClusterNode::CreatePropertyPages(PropertyPages* pages, intptr_t) {
  // The page keeps a reference to this node and writes to it on apply, so the node has to outlive
  // the page.
  pages->push_back(std::make_unique<ClusterServerPage>(*this));
  return kSOk;
}

// ---- CCluster ----

std::u16string CCluster::GetDisplayName(int column) { return column == 0 ? u"Cluster" : u""; }

bool CCluster::IsEmptyNode() { return ListCount(kWorkingClusterKey) == 0; }

void CCluster::LoadNodes() {
  // Raised before the children are deleted, so that answers still on their way for the old list no
  // longer match and are dropped.
  ++generation_;
  DeleteChildren();
  const int count = static_cast<int>(std::min<uint32_t>(ListCount(kWorkingClusterKey), kMaxClusterNodes));
  for (int i = 0; i < count; ++i) {
    const std::u16string key = EntryKey(kWorkingClusterKey, i);
    // A missing key ends the list, while an entry without a name is only skipped. If entry 1 of
    // three has no name, the children are at positions 0 and 1 but carry list indexes 0 and 2.
    if (!KeyExists(key)) break;
    std::optional<std::u16string> name = ReadText(key, kName);
    if (!name) continue;  // keeps its number
    CClusterNode::Record record{*name, ReadTextOr(key, kPath, u""), ReadTextOr(key, kDescription, u""),
                                ReadNumber(key, kEnabled, 0)};
    AddChild(std::make_unique<CClusterNode>(module_, std::move(record), i, probe_timeout_ms_));
  }
}

int32_t CCluster::OnShow(ConsoleHost& console, bool select, ScopeItem) {
  if (!select) return kSOk;
  // The entries are read again on every showing, which is how added, changed and deleted servers
  // reach the list.
  LoadNodes();
  if (GetChildCount() == 0) {
    console.ShowMessageView(GetDisplayName(0),
                            u"No cluster nodes are set.\n\nTo add a cluster node, on the Action menu, click Add cluster "
                            u"node.\n\nFor more information about clustering see the online help.",
                            MessageViewIcon::kInformation);
    return kSOk;
  }
  console.SetResultColumns({{u"Name", 80},
                            {u"Path (UNC)", 120},
                            {u"Details", 80},
                            {u"Active", 60},
                            {u"Status", 80},
                            {u"Node state", 80},
                            {u"Description", -1}});
  console.DeleteAllResultItems();
  // The rows are inserted before any server is asked, so the list appears at once and
  // UpdateResultItem finds a row for each answer.
  for (int i = 0; i < GetChildCount(); ++i) (void)console.InsertResultItem(*GetChild(i), GetChild(i)->GetBitmapIndex());
  AskServers(console);
  return kSOk;
}

void CCluster::AskServers(ConsoleHost& console) {
  std::vector<std::u16string> paths;
  // The paths are in child order, so an answer's index is a position among the children and not
  // the list index.
  for (int i = 0; i < GetChildCount(); ++i) paths.push_back(static_cast<CClusterNode*>(GetChild(i))->Values().path);
  if (paths.empty()) return;
  auto take = [this, &console, alive = alive_, generation = generation_](int index, const ClusterProbe& probe) {
    // The alive flag is captured by value and must be tested first, because reading generation_
    // already touches this object. The index check keeps GetChild within the current list.
    if (!*alive || generation != generation_ || index >= GetChildCount()) return;
    auto* node = static_cast<CClusterNode*>(GetChild(index));
    node->Take(probe);
    (void)console.UpdateResultItem(node->GetCookie());
  };
  TakeAnswers(console, std::make_shared<ProbeBatch>(std::move(paths), probe_timeout_ms_), std::move(take));
}

int32_t CCluster::OnSelect(ConsoleHost& console, bool, bool select) {
  if (select) {
    console.SetVerbState(ConsoleVerb::kRefresh, ButtonState::kEnabled, true);
    console.SetVerbState(ConsoleVerb::kProperties, ButtonState::kEnabled, true);
  }
  return UpdateToolbarButtons();
}

int32_t CCluster::OnRefresh(ConsoleHost& console) {
  console.UpdateAllViews(this, GetScopeItem(), kHintSelectScopeItem);
  return kSOk;
}

int32_t CCluster::OnAddMenuItems(std::vector<MenuItem>* items, long allowed) {
  if ((allowed & menu::kAllowedTask) == 0) return kSOk;
  items->push_back({u"Add cluster node...", u"Add a new cluster node", kClusterAddNode, menu::kInsertionTask, 0,
                    menu::kSpecialDefault});
  return kSOk;
}

int32_t CCluster::OnMenuCommand(CComponentData&, ConsoleHost& console, int command) {
  if (command != kClusterAddNode) return kSFalse;
  // The view is refreshed only when an entry was really saved; a cancelled dialog leaves the list
  // and its probes alone.
  if (AddNode(console)) console.UpdateAllViews(this, GetScopeItem(), kHintSelectScopeItem);
  return kSOk;
}

int32_t CCluster::CreatePropertyPages(PropertyPages* pages, intptr_t) {
  pages->push_back(std::make_unique<ClusterPage>(*this));
  return kSOk;
}

int32_t CCluster::OnScopePropertyChange(CComponentData* data, ConsoleHost& console) {
  if (data == nullptr) return kSFalse;
  // The property page may have changed the default computer, so the console reconnects before the
  // cluster is selected again. A scope item of 0 means there is nothing to select.
  ReconnectAndRefresh(*data, console);
  if (GetScopeItem() != 0) console.SelectScopeItem(GetScopeItem());
  return kSOk;
}

bool CCluster::AddNode(ConsoleHost& console) {
  AddClusterNodeDialog dialog;
  if (console.RunDialog(dialog) != mb::kIdOk) return false;
  const bool saved = SaveChange(console, [&] {
                       int index = 0;
                       std::optional<std::u16string> key = NewListEntry(kWorkingClusterKey, &index);
                       // The count is raised last. LoadNodes reads no further than the count, so
                       // an entry whose values could not be written is not listed.
                       return key && WriteRecord(*key, dialog.record) && RaiseListCount(kWorkingClusterKey, index);
                     }) == kSOk;
  if (!saved) {
    (void)ConsoleMessageBoxAndLog(console, u"Failed to save the node to the registry.", kConsoleCaption,
                                  mb::kOk | mb::kIconWarning);
  }
  return saved;
}

}  // namespace drelm::console
