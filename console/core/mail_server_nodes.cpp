// mail_server_nodes.cpp - the mail server node, its row, its page and the engine commands.
#include "console/core/mail_server_nodes.h"

#include <memory>

#include "common/log/daily_log.h"
#include "common/strings/message_format.h"
#include "common/registry/registry.h"
#include "console/core/component_data.h"
#include "console/core/console_keys.h"
#include "console/core/service_client.h"
#include "console/core/snapin_identity.h"
#include "console/core/transfer_client.h"
#include "console/core/transfer_commands.h"
#include "console/core/working_copy.h"
#include "platform/text/hresult.h"
#include "platform/text/utf.h"

namespace drelm::console {
namespace pt = platform::text;

namespace {

// Holds the state of the disclaimer engine and shows it as a node with one row, a page and
// commands on the toolbar and the menu. A command is turned into an operation, ChangeEngineState
// has it carried out, and the resulting state goes through StoreState to the toolbar, the row and
// the icon before ReportOutcome checks it. The node and its row each hold the state, which is why
// changes pass through StoreState. Some states come from the working copy alone: one without its
// key, or never sent, is not a matter for the service. The page stores the virtual server, and its
// change can lead to an update and a restart.
constexpr char16_t kServiceSilentReason[] =
    u"the disclaimer service (HARNWICK) does not answer; start it with \"drelm-service start HARNWICK\"";

constexpr char kMailServersNodeType[] = "{71A9283E-EFE0-4380-8063-7E9B37BCD349}";
constexpr char kMailServerNodeType[] = "{3CE91916-98C7-4F9D-A53E-B12070CF5A3C}";
constexpr int kRefreshProgressType = 10;
constexpr size_t kCountTextSize = 1020;  // 1,019 characters and the terminator

// The order is shared with the arrays of ServiceButtonStates: start, pause, stop, restart.
// UpdateToolbarButtons pairs the two by index, so they must change together.
constexpr std::array<int, 4> kServiceCommands = {kCommandStart, kCommandPause, kCommandStop, kCommandRestart};

// Any mark other than 0 counts here, while Synchronize and the Update command compare with
// kChangesPending.
bool ChangesPending() { return ReadNumber(kWorkingKey, kUpdateSettingsValue, 0) != 0; }

// HasFirstRun - the working copy holds "First run" (of any type): it was never sent.
bool HasFirstRun() {
  // Asks whether the value is there, not what it holds. Any answer other than 1 counts as absent.
  return common::RegValueExists(platform::registry::HKEY_LOCAL_MACHINE, kWorkingKey, kFirstRunValue) == 1;
}

// The engine counts as running in two states, 2 and 3. State 1 is what a pause must reach and
// state 0 what a stop must reach.
bool IsRunning(int32_t state) { return state == 2 || state == 3; }

// OperationOfCommand - the operation of a toolbar or menu command; -1 for another command.
int OperationOfCommand(int command) {
  // The toolbar and the menu have command numbers of their own for the same four operations.
  // Callers take a negative answer as "not mine", so an operation number must not be negative.
  switch (command) {
    case kCommandStart:
    case kMailServerStart: return kOpStart;
    case kCommandStop:
    case kMailServerStop: return kOpStop;
    case kCommandPause:
    case kMailServerPause: return kOpPause;
    case kCommandRestart:
    case kMailServerRestart: return kOpRestart;
    default: return -1;
  }
}

// MailServerPage - "General": the computer, the state and the virtual server the engine serves.
class MailServerPage : public DialogPage {
 public:
  // The parent may be null, in which case the list offers no counted servers. The row is held by
  // reference and must outlive the page.
  MailServerPage(CMailServer& row, CMailServers* parent) : DialogPage(kMailServerPage, u"General"), row_(row),
                                                           parent_(parent) {
    Control name = Edit(kMailServerName, u"");
    name.read_only = true;
    Add(std::move(name));
    Control state = Edit(kMailServerState, u"Status:");
    state.read_only = true;
    Add(std::move(state));
    Add(Combo(kMailServerVirtualServers, u"Virtual servers:", {}));
  }

  void OnInit(PageSite&) override {
    SetText(kMailServerName, row_.GetDisplayName(0));
    SetText(kMailServerState, EngineStateText(row_.State()));
    const bool smtp = UsesVirtualServers(GetMailDeliveryType());
    Show(kMailServerVirtualServers, smtp);
    if (!smtp) return;
    // This asks the service and can show a message or a question about trying again, so opening
    // the page may wait for the administrator.
    const int count = parent_ != nullptr ? parent_->GetVirtualServerCount() : 0;
    std::vector<std::u16string> items = {u"All"};
    for (int i = 1; i <= count; ++i) items.push_back(IndexText(i));
    const uint32_t stored = ReadNumber(kWorkingKey, kVirtualServerValue, kNoChoice);
    // Stored servers count from 0 and list positions from 1, since "All" takes position 0. A
    // stored 0 selects "1". With a count of 2 and a stored 4 the position is 5, so the list "All",
    // "1", "2" grows by "3", "4" and "5".
    const int position = stored == kNoChoice ? 0 : static_cast<int>(stored) + 1;
    if (Control* combo = Find(kMailServerVirtualServers)) {
      // A stored server past the count is still shown, so Apply never changes it unasked.
      while (static_cast<int>(items.size()) <= position) items.push_back(IndexText(static_cast<int64_t>(items.size())));
      combo->items = std::move(items);
    }
    SetSelected(kMailServerVirtualServers, position);
  }

  void OnCommand(PageSite& site, int control, ControlEvent event) override {
    if (control == kMailServerVirtualServers && event == ControlEvent::kSelectionChanged) site.SetChanged(true);
  }

  bool OnApply(PageSite& site) override {
    // The combo is hidden for these delivery types, so there is nothing to read from it and the
    // stored server stays.
    if (!UsesVirtualServers(GetMailDeliveryType())) return true;
    const int position = Selected(kMailServerVirtualServers);
    if (position < 0) return true;
    // The reverse of the step in OnInit: position 3, shown as "3", is stored as 2, and position 0
    // as kNoChoice.
    const uint32_t value = position == 0 ? kNoChoice : static_cast<uint32_t>(position - 1);
    if (row_.SaveChange(site.Host(), [&] { return WriteNumber(kWorkingKey, kVirtualServerValue, value); }) != kSOk) {
      (void)ConsoleMessageBoxAndLog(site.Host(), u"The change could not be saved in the configuration. Please try again.",
                                    kConsoleCaption, mb::kOk | mb::kIconWarning);
      return false;
    }
    site.PropertyChangeNotify(row_);
    return true;
  }

 private:
  CMailServer& row_;
  CMailServers* parent_;
};

}  // namespace

// The entries stand for start, pause, stop and restart. The pressed one shows the present state:
// in state 1 pause is pressed and the other three can be used. A state without a case gives
// nothing, and the caller then leaves the enabled and pressed looks as they were.
std::optional<std::array<ServiceButton, 4>> ServiceButtonStates(int32_t state) noexcept {
  using B = ServiceButton;
  switch (state) {
    case 0: return std::array{B::kEnabled, B::kDisabled, B::kPressed, B::kDisabled};
    case 1: return std::array{B::kEnabled, B::kPressed, B::kEnabled, B::kEnabled};
    case 2:
    case 3: return std::array{B::kPressed, B::kEnabled, B::kEnabled, B::kEnabled};
    case 4:
    case kStateRequiresUpdating: return std::array{B::kDisabled, B::kDisabled, B::kPressed, B::kDisabled};
    default: return std::nullopt;
  }
}

int MailServerIcon(int32_t state) noexcept {
  if (state == 4 || state == kStateRequiresUpdating) return 112;
  // Only state 0 has an icon of its own here; a paused engine and one whose state could not be
  // read share 111 with a running one.
  return state == 0 ? 113 : 111;
}

// Tells whether the engine ended where the operation should take it, whatever the service
// reported. An operation without a case never counts as reached.
bool StateReached(int operation, int32_t state) noexcept {
  switch (operation) {
    case kOpStart:
    case kOpRestart: return IsRunning(state);
    case kOpPause: return state == 1;
    case kOpStop:
    case kOpStopAndRollBack: return state == 0;
    default: return false;
  }
}

std::u16string StateChangeFailureText(int operation, int32_t status) {
  std::u16string_view templ;
  switch (operation) {
    case kOpStart: templ = u"Failed to start the service (%1!X!)."; break;
    case kOpPause: templ = u"Failed to pause the service (%1!X!)."; break;
    case kOpRestart: templ = u"Failed to restart the service (%1!X!)."; break;
    // Stopping with a rollback falls here too and is reported as a failed stop.
    default: templ = u"Failed to stop the service (%1!X!)."; break;
  }
  // The status is cast to unsigned to show its hexadecimal form: E_FAIL reads "(80004005)". If
  // formatting fails, the raw template is shown, so the message is never empty.
  return common::FormatMessageText<char16_t>(templ, static_cast<uint32_t>(status)).value_or(std::u16string(templ));
}

// Any number besides 3 and 4, even an unknown one, counts as a delivery with virtual servers. The
// row's column, the page's combo and the agent values all follow this answer.
bool UsesVirtualServers(uint32_t delivery_type) noexcept { return delivery_type != 3 && delivery_type != 4; }

std::u16string VirtualServerText(uint32_t stored) {
  // Widened before 1 is added, so a large stored number cannot wrap round to 0. A stored 0 reads
  // "1".
  return stored == kNoChoice ? std::u16string(u"All") : IndexText(static_cast<int64_t>(stored) + 1);
}

// ---- CMailServer ----

std::u16string CMailServer::GetDisplayName(int column) {
  switch (column) {
    case 0: {
      std::u16string name;
      (void)GetRemoteAdminComputer(&name, true);
      return name;
    }
    case 1:
      // No state could be read: the row says why, not only that.
      if (state_ == kEngineStateUnknown) return EngineStateText(state_) + u": " + kServiceSilentReason;
      return EngineStateText(state_);
    case 2: return VirtualServerText(ReadNumber(kWorkingKey, kVirtualServerValue, kNoChoice));
    default: return u"";
  }
}

std::string_view CMailServer::GetNodeType() { return kMailServerNodeType; }

// MailServerIcon answers with an icon number such as 112; taking off kFirstIcon turns it into the
// index the list uses.
int CMailServer::GetBitmapIndex() { return MailServerIcon(state_) - kFirstIcon; }

int32_t CMailServer::OnSelect(ConsoleHost& console, bool, bool select) {
  if (select) {
    console.SetVerbState(ConsoleVerb::kProperties, ButtonState::kEnabled, true);
    console.SetDefaultVerb(ConsoleVerb::kProperties);
  }
  return kSOk;
}

int32_t CMailServer::OnRefresh(ConsoleHost& console) {
  // The row has no state request of its own. It sends the select hint for its parent's item and
  // does nothing when it has no parent.
  if (CNodesBase* parent = GetParent()) console.UpdateAllViews(parent, parent->GetScopeItem(), kHintSelectScopeItem);
  return kSOk;
}

int32_t CMailServer::CreatePropertyPages(PropertyPages* pages, intptr_t) {
  pages->push_back(std::make_unique<MailServerPage>(*this, dynamic_cast<CMailServers*>(GetParent())));
  return kSOk;
}

int32_t CMailServer::OnResultPropertyChange(CComponent*, ConsoleHost& console) {
  constexpr char16_t kAskUpdate[] =
      u"The changes you have made will not take affect until you update the configuration data and restart Drelm "
      u"Disclaimer.\nWould you like to do this now?";
  // The restart depends on both the administrator's yes and a successful update, so a failed
  // update does not restart the engine. The row is redrawn after either answer, because the
  // virtual server it shows has been saved by then.
  if (console.MessageBox(kAskUpdate, kConsoleCaption, mb::kYesNo | mb::kIconQuestion) == mb::kIdYes &&
      UpdateConfigurationData(module_, false, false)) {
    if (auto* parent = dynamic_cast<CMailServers*>(GetParent())) parent->ChangeEngineState(kOpRestart, true);
  }
  UpdateResultItems(console);
  return kSOk;
}

// ---- CMailServers ----

CMailServers::CMailServers(ConsoleModule& module) : module_(module) {
  // The order matters: the key must exist before "First run" can mean anything, and the service is
  // asked only about a configuration that has been sent. The first two cases need no answer from
  // the service.
  if (!KeyExists(kWorkingKey)) {
    state_ = 4;
  } else if (HasFirstRun()) {
    state_ = kStateRequiresUpdating;
  } else {
    std::string pipe;
    const bool local = BuildServicePipeName(&pipe);
    (void)RequestServiceStatus(module_, &state_, pipe, local, 0, false, nullptr);
  }
  // Created once the state is known, because the row takes a copy of it.
  AddChild(std::make_unique<CMailServer>(module_, state_));
  module_.SetActivityNote("mail servers node");
}

std::u16string CMailServers::GetDisplayName(int column) { return column == 0 ? u"Mail server" : u""; }

std::string_view CMailServers::GetNodeType() { return kMailServersNodeType; }

int CMailServers::GetBitmapIndex() { return EngineStateIcon(state_) - kFirstIcon; }

// The cast is unchecked and rests on the constructor adding a CMailServer as the first child. A
// child of another class put before it would break this.
CMailServer* CMailServers::Server() { return GetChildCount() > 0 ? static_cast<CMailServer*>(GetChild(0)) : nullptr; }

int32_t CMailServers::UpdateToolbarButtons() {
  if (std::shared_ptr<ConsoleToolbar> toolbar = AttachedToolbar()) {
    const bool fixed = state_ == 4 || state_ == kStateRequiresUpdating;
    // Set for each command with a true or false value, so buttons that were indeterminate become
    // normal again once the state leaves these two cases.
    for (int command : kServiceCommands) toolbar->SetButtonState(command, ButtonState::kIndeterminate, fixed);
    if (auto states = ServiceButtonStates(state_)) {
      for (size_t i = 0; i < kServiceCommands.size(); ++i) {
        const ServiceButton shown = (*states)[i];
        // Enabled and pressed are both written for each button, so one that was pressed for the
        // last state is released when another takes over.
        toolbar->SetButtonState(kServiceCommands[i], ButtonState::kEnabled, shown == ServiceButton::kEnabled);
        toolbar->SetButtonState(kServiceCommands[i], ButtonState::kPressed, shown == ServiceButton::kPressed);
      }
    }
  }
  return CDelegationBase::UpdateToolbarButtons();
}

int32_t CMailServers::OnShow(ConsoleHost& console, bool select, ScopeItem) {
  if (!select) return kSOk;
  std::vector<ResultColumn> columns = {{u"Name", 250}, {u"Status", 100}};
  // The third column must stay last: the row answers for it by number, as column 2, and the first
  // two keep their places when it is left out.
  if (UsesVirtualServers(GetMailDeliveryType())) columns.push_back({u"Virtual server", 100});
  console.SetResultColumns(columns);
  console.DeleteAllResultItems();
  if (CMailServer* row = Server()) (void)console.InsertResultItem(*row, row->GetBitmapIndex());
  return kSOk;
}

int32_t CMailServers::OnSelect(ConsoleHost& console, bool, bool select) {
  if (select) console.SetVerbState(ConsoleVerb::kRefresh, ButtonState::kEnabled, true);
  return UpdateToolbarButtons();
}

int32_t CMailServers::OnSetToolbar(CComponent*, ConsoleControlbar* controlbar,
                                   const std::shared_ptr<ConsoleToolbar>& toolbar, bool, bool select) {
  if (!toolbar) return kSFalse;
  int32_t result = kSOk;
  if (select) {
    for (int command : {kCommandStart, kCommandPause, kCommandStop, kCommandRestart, kCommandUpdate, kCommandRevert}) {
      toolbar->SetButtonState(command, ButtonState::kHidden, false);
    }
    if (controlbar) {
      // Detached before it is attached, so the toolbar is put on afresh even if it was already
      // there. The result of the attach becomes the result of the call.
      controlbar->Detach(*toolbar);
      result = controlbar->Attach(*toolbar);
    }
  }
  // Has to come before the update, which finds the buttons through AttachedToolbar.
  RememberToolbar(toolbar);
  (void)UpdateToolbarButtons();
  return result;
}

int32_t CMailServers::OnToolbarCommand(CComponent* component, ConsoleHost& console, int command) {
  const int operation = OperationOfCommand(command);
  // OperationOfCommand knows the menu's numbers as well, so the lower bound keeps this handler to
  // commands from kCommandStart up. What is left goes to the base class.
  if (command < kCommandStart || operation < 0) return CDelegationBase::OnToolbarCommand(component, console, command);
  ChangeEngineState(operation, true);
  console.UpdateAllViews(this, GetScopeItem(), kHintSelectScopeItem);
  return kSOk;
}

int32_t CMailServers::OnAddMenuItems(std::vector<MenuItem>* items, long allowed) {
  if ((allowed & menu::kAllowedTask) == 0) return kSOk;
  const bool running = IsRunning(state_);
  const bool pending = ChangesPending();
  auto item = [&](const char16_t* text, const char16_t* status, int command, bool grayed,
                  long place = menu::kInsertionTask) {
    items->push_back({text, status, command, place, grayed ? menu::kGrayed : 0});
  };
  // States from 4 up gray Start and Stop, and Pause and Restart need a running engine. A stopped
  // engine is thus offered only Start of these four, and a paused one Start and Stop.
  item(u"Start", u"Start the disclaimer service", kMailServerStart, running || state_ >= 4);
  item(u"Pause", u"Pause the disclaimer service", kMailServerPause, !running);
  item(u"Stop", u"Stop the disclaimer service", kMailServerStop, state_ == 0 || state_ >= 4);
  item(u"Restart", u"Restart the disclaimer service", kMailServerRestart, !running);
  items->push_back({u"", u"", 0, menu::kInsertionTask, menu::kSeparator});
  item(u"Update", u"Update the configuration data", kMailServerUpdate, !pending);
  item(u"Revert", u"Revert to the previous configuration data", kMailServerRevert, !pending);
  // Status is inserted at the top of the menu, so it needs that permission besides the one for
  // tasks.
  if ((allowed & menu::kAllowedTop) != 0) {
    item(u"Status", u"Get the current status of the engine for the mail server", kMailServerStatus, false,
         menu::kInsertionTop);
  }
  return kSOk;
}

int32_t CMailServers::OnMenuCommand(CComponentData& data, ConsoleHost& console, int command) {
  if (const int operation = OperationOfCommand(command); operation >= 0) {
    ChangeEngineState(operation, true);
    return kSOk;
  }
  switch (command) {
    case kMailServerUpdate:
      // The mark is read again when the command arrives, since it may have changed after the menu
      // was built. The toolbar is brought up to date whether or not an update ran.
      if (ReadNumber(kWorkingKey, kUpdateSettingsValue, 0) == kChangesPending) RunUpdateCommand(data, *this, console);
      (void)UpdateToolbarButtons();
      return kSOk;
    case kMailServerRevert:
      if (RunRevertCommand(module_)) {
        (void)UpdateToolbarButtons();
        // After a revert the nodes may still hold values from before it, so the tree is loaded
        // anew. This comes last, and nothing of this node is used after it, because the reload may
        // replace the node.
        RootOf(*this).ReloadChildren(data, console);
      }
      return kSOk;
    case kMailServerStatus: {
      std::string pipe;
      const bool local = BuildServicePipeName(&pipe);
      // Stored as it is if the request leaves it untouched, so a silent service replaces the last
      // known state with 5.
      int32_t state = 5;
      (void)RequestServiceStatus(module_, &state, pipe, local, 2, true, nullptr);
      StoreState(state);
      return kSOk;
    }
    default:
      return kSFalse;
  }
}

void CMailServers::StoreState(int32_t state) {
  // Set first, because the toolbar update and GetBitmapIndex read it. The row likewise gets its
  // state before it is redrawn. A scope item of 0 means the node has no item in the tree, as while
  // it is being built, and then only the icon step is skipped.
  state_ = state;
  ConsoleHost& console = module_.Host();
  (void)UpdateToolbarButtons();
  if (CMailServer* row = Server()) {
    row->SetState(state);
    (void)console.UpdateResultItem(row->GetCookie());
  }
  if (GetScopeItem() != 0) console.SetScopeItemImage(GetScopeItem(), GetBitmapIndex(), GetBitmapIndex());
}

void CMailServers::ChangeEngineState(int operation, bool refresh) {
  ConsoleHost& console = module_.Host();
  // Only a start asks, and a refusal returns before anything has been sent or stored. The question
  // is put before the progress window opens.
  if (operation == kOpStart && ChangesPending() &&
      console.MessageBox(u"You have not updated the configuration data. Are you sure you want to continue?",
                         kConsoleCaption, mb::kYesNo | mb::kIconWarning) != mb::kIdYes) {
    return;
  }
  std::string pipe;
  const bool local = BuildServicePipeName(&pipe);
  // Starts as a failure, so a request that sets no status is not taken for a success.
  int32_t status = pt::kEFail;
  int32_t state = 5;
  {
    // The inner block closes the progress window before the views are refreshed and before
    // ReportOutcome can open its message.
    std::unique_ptr<ProgressWindow> progress = console.OpenProgress(operation, 0);
    if (operation == kOpStopAndRollBack) {
      // No request of the service rolls back: only this computer's helpers do.
      char text[kCountTextSize] = {};
      // Without a helper the status is E_NOTIMPL. The helper gives back a status and no state, so
      // the service is asked for the state afterwards.
      status = module_.Helpers().set_service_state ? module_.Helpers().set_service_state(operation, text, sizeof text)
                                                   : pt::kENotImpl;
      (void)RequestServiceStatus(module_, &state, pipe, local, 0, false, nullptr);
    } else {
      state = RequestServiceStateChange(module_, pipe, local, operation, 1, &status);
    }
  }
  (void)WriteNumber(kWorkingKey, kEngineStatusValue, static_cast<uint32_t>(state));
  StoreState(state);
  // Synchronize calls this method with refresh off, so a synchronization does not start another
  // one through the parent.
  if (refresh) {
    if (CNodesBase* parent = GetParent()) (void)parent->Synchronize(console);
    if (GetScopeItem() != 0) console.SelectScopeItem(GetScopeItem());
  }
  ReportOutcome(operation, state, status);
}

void CMailServers::ReportOutcome(int operation, int32_t state, int32_t status) {
  // A change the service took (status 0 or above) that still left the engine elsewhere has no
  // status of its own to show: E_FAIL says so.
  if (!StateReached(operation, state)) {
    // A negative status is shown as it came. A status of 0 with the engine still in state 0 after
    // a start is shown as 80004005.
    const int32_t shown = status < 0 ? status : pt::kEFail;
    common::LogPrintf(1, "The engine state is %d after operation %d (0x%08X)", state, operation,
                      static_cast<uint32_t>(shown));
    (void)ConsoleMessageBoxAndLog(module_.Host(), StateChangeFailureText(operation, shown), kConsoleCaption,
                                  mb::kOk | mb::kIconError);
  }
  // Written after success and failure alike, from the state that was reached: state 1 gives
  // installed 1 and enabled 0, states 2 and 3 give 1 and 1, and the rest give 0 and 0.
  if (!UsesVirtualServers(GetMailDeliveryType())) {
    (void)WriteNumber(kWorkingKey, kAgentInstalledValue, state >= 1 && state <= 3 ? 1 : 0);
    (void)WriteNumber(kWorkingKey, kAgentEnabledValue, IsRunning(state) ? 1 : 0);
  }
}

void CMailServers::RefreshEngineState() {
  // This state comes from the working copy, so an answer from the service must not replace it.
  // Synchronize is what ends it, once "First run" is gone.
  if (state_ == kStateRequiresUpdating) return;
  std::unique_ptr<ProgressWindow> progress = module_.Host().OpenProgress(kRefreshProgressType, 0);
  StoreState(QueryServiceState(module_));
}

int32_t CMailServers::OnRefresh(ConsoleHost& console) {
  RefreshEngineState();
  if (GetScopeItem() != 0) console.SelectScopeItem(GetScopeItem());
  return kSOk;
}

int32_t CMailServers::Synchronize(ConsoleHost&) {
  // Changes waiting to be sent leave the engine and the shown state as they are; neither a
  // rollback nor a request happens.
  if (ReadNumber(kWorkingKey, kUpdateSettingsValue, 0) == kChangesPending) return kSOk;
  if (state_ == kStateRequiresUpdating) {
    if (HasFirstRun()) {
      // Only this computer's engine is stopped and rolled back. ChangeEngineState stores the state
      // the engine reached, so the next line has to set the mark for updating again.
      if (!IsRemoteAdministration()) ChangeEngineState(kOpStopAndRollBack, false);
      StoreState(kStateRequiresUpdating);
      return kSOk;
    }
    // "First run" has gone since the state was set, so the configuration was sent and the
    // service's answer now counts.
    int32_t state = 5;
    std::string pipe;
    const bool local = BuildServicePipeName(&pipe);
    (void)RequestServiceStatus(module_, &state, pipe, local, 0, false, nullptr);
    state_ = state;
  }
  // Called even when the state is unchanged, because it also brings the toolbar, the row and the
  // icon into line with it.
  StoreState(state_);
  return kSOk;
}

int CMailServers::GetVirtualServerCount() {
  std::string pipe;
  const bool local = BuildServicePipeName(&pipe);
  ConsoleHost& console = module_.Host();
  // Repeats only for a remote server, and only while the administrator answers Yes to the failed
  // connection. The other paths return within the first pass.
  for (;;) {
    int32_t status = 0;
    std::u16string text;
    uint32_t error = 0;
    if (RequestServiceCount(pipe, &status, &text, &error)) {
      if (!text.empty()) {
        console.MessageBox(text, kConsoleCaption, mb::kOk | (status == pt::kEFail ? mb::kIconError : mb::kIconInformation));
      }
      // The status doubles as the count: 3 means three servers, while a negative status is a
      // failure and gives 0.
      return status >= 0 ? status : 0;
    }
    // On this computer the helper stands in for a service that did not answer, and no retry is
    // offered. A missing helper counts as 0.
    if (local) {
      char buffer[kCountTextSize] = {};
      const int32_t count = module_.Helpers().get_service_count
                                ? module_.Helpers().get_service_count(buffer, sizeof buffer)
                                : 0;
      // The helper fills the buffer, so the last byte is set here to make sure that the text ends
      // inside it before it is read as a string.
      buffer[sizeof buffer - 1] = '\0';
      if (buffer[0] != '\0') console.MessageBox(pt::Utf8ToUtf16(buffer), kConsoleCaption, mb::kOk | mb::kIconError);
      return count > 0 ? count : 0;
    }
    if (ConsoleMessageBoxAndLog(console, u"Failed to get the SMTP service count (connection error).", kConsoleCaption,
                                mb::kYesNo | mb::kIconError) != mb::kIdYes) {
      // With 0 the page lists just "All", besides any entries needed to show a stored server.
      return 0;
    }
  }
}

}  // namespace drelm::console
