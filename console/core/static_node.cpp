// static_node.cpp - the root: its children, modes, menu, pages and the status poll.
#include "console/core/static_node.h"

#include "common/log/daily_log.h"
#include "common/dialogs/version.h"
#include "common/service/pipe_client.h"
#include "common/registry/registry.h"
#include "console/core/component.h"
#include "console/core/component_data.h"
#include "console/core/console_keys.h"
#include "console/core/root_pages.h"
#include "console/core/service_client.h"
#include "console/core/settings_file.h"
#include "console/core/snapin_identity.h"
#include "console/core/transfer_client.h"
#include "console/core/transfer_commands.h"
#include "platform/text/utf.h"

namespace drelm::console {
using platform::registry::HKEY_CURRENT_USER;
using platform::registry::HKEY_LOCAL_MACHINE;

namespace {

// Drives the root of the console tree: it builds the child nodes, inserts them on expansion and
// answers menu, page and view calls for the whole configuration. The module's console mode steers
// expansion, view changes, watermarks and pages, and a finished wizard comes back through
// OnViewChange as argument -1. Posted work and the background poll carry a copy of alive_, so they
// do not touch a root that has gone. Import, the delivery type and the wizard mark the working
// copy as changed before it is sent or reloaded.
constexpr char kRootNodeType[] = "{4F6C2A1E-8D3B-4E2A-9C7F-5B1D0E3A6C21}";
constexpr char16_t kAllowChangeValue[] = u"Allow remote computer change";
constexpr char16_t kClusterInstallationValue[] = u"Cluster installation";
constexpr int kWatermarkBitmap = 154;
constexpr int kHeaderBitmap = 153;
constexpr char16_t kWizardTitle[] = u"Drelm Disclaimer Wizard";
constexpr char16_t kWizardNotSentText[] =
    u"The new settings were not sent to the disclaimer service, so they are not in use yet. They are kept in the "
    u"console: start the service (\"drelm-service start HARNWICK\", which uses systemd where it runs the machine; "
    u"scripts/console starts it itself and must still be running), then choose \"Update configuration data\" and "
    u"start the engine on the Mail server node.";

MenuItem Item(int command, std::u16string text, std::u16string status, long flags = 0) {
  return MenuItem{std::move(text), std::move(status), command, menu::kInsertionTask, flags};
}

MenuItem Separator() { return MenuItem{u"", u"", 0, menu::kInsertionTask, menu::kSeparator}; }

}  // namespace

// Children are added in the order of the calls below, and an empty factory is skipped, so a
// child's index depends on which factories are set.
CStaticNode::CStaticNode(ConsoleModule& module, bool service_answered, RootChildren children)
    : module_(module), factories_(std::move(children)), service_answered_(service_answered) {
  cluster_installation_ = common::RegReadDword(HKEY_LOCAL_MACHINE, kProductKey, kClusterInstallationValue, 0) != 0;
  auto add = [&](const auto& make) {
    if (make) AddChild(make(module_));
  };
  if (!cluster_installation_ && factories_.mail_servers) {
    // Taken before the child is added, so it is the position the child is about to get. On a
    // cluster installation it stays -1 and MailServers() returns null.
    mail_servers_index_ = GetChildCount();
    add(factories_.mail_servers);
  }
  add(factories_.domains);
  add(factories_.disclaimers);
  add(factories_.settings);
  add(factories_.groups);
  add(factories_.logging);
  add(factories_.cluster);
  ReadComputer();
  module_.Host().StartTimer(kStatusTimer, kStatusTimerMs, [this] { PollStatus(); });
}

// The flag is cleared for callbacks already queued, which hold their own shared copy of it;
// stopping the timer prevents new ticks, whose callback holds a bare pointer to this node.
CStaticNode::~CStaticNode() {
  *alive_ = false;
  module_.Host().StopTimer(kStatusTimer);
}

void CStaticNode::ReadComputer() {
  local_ = GetRemoteAdminComputer(&computer_, false);
  allow_change_ = common::RegReadDword(HKEY_CURRENT_USER, kRemoteKey, kAllowChangeValue, 0) != 0;
}

CNodesBase* CStaticNode::MailServers() { return mail_servers_index_ < 0 ? nullptr : GetChild(mail_servers_index_); }

std::u16string CStaticNode::GetDisplayName(int) {
  return u"Drelm Disclaimer (" + (local_ ? std::u16string(u"Local") : computer_) + u")";
}

// The working key is looked up on each call, so the answer can change while the node lives.
// OnExpand inserts nothing and OnShow shows an error while this is true.
bool CStaticNode::IsEmptyNode() {
  return !HasChildren() || !common::RegKeyExists(HKEY_LOCAL_MACHINE, kWorkingKey) || !service_answered_;
}

std::string_view CStaticNode::GetNodeType() { return kRootNodeType; }

int32_t CStaticNode::OnExpand(CComponentData& data, ConsoleHost& console, ScopeItem parent) {
  CComponentData* owner = &data;
  switch (module_.Mode()) {
    case ConsoleMode::kNoConfiguration:
      // The dialog is posted so that it opens after this expansion has returned. A confirmed
      // choice sets kComputerChosen, which the next expansion picks up in the case below.
      console.Post([this, owner, alive = alive_] {
        if (*alive) RunComputerChoice(*owner, true);
      });
      return kSFalse;
    case ConsoleMode::kComputerChosen:
      // Moving on to kReloaded makes this a one-time step. service_answered_ must be set before
      // the IsEmptyNode test below, or the root would still count as empty and get no children.
      module_.SetMode(ConsoleMode::kReloaded);
      service_answered_ = true;
      if (CNodesBase* mail = MailServers()) {
        (void)mail->Synchronize(console);
        (void)mail->OnRefresh(console);
      }
      break;
    default:
      break;
  }
  if (IsEmptyNode()) return kSFalse;
  SetScopeItem(parent);
  for (int i = 0; i < GetChildCount(); ++i) {
    CNodesBase* child = GetChild(i);
    child->SetScopeItem(console.InsertScopeItem(*child, parent, child->HoldsScopeChildren()));
  }
  if (module_.Mode() == ConsoleMode::kNoDomains) {
    // Posted so that the children are in the tree before the wizard opens. The mode is set before
    // the views are told, because OnViewChange starts the wizard on the mode and not on the
    // argument 0.
    console.Post([this, alive = alive_] {
      if (!*alive) return;
      module_.SetMode(ConsoleMode::kWizardRunning);
      module_.Host().UpdateAllViews(this, 0, kHintRedrawResultItem);
    });
  }
  return kSOk;
}

int32_t CStaticNode::OnShow(ConsoleHost& console, bool select, ScopeItem) {
  if (!select) return kSOk;
  if (!IsEmptyNode()) {
    // Set only once a usable root has been shown; until then PollStatus returns without probing.
    console_known_ = true;
    return kSOk;
  }
  const bool full = common::RegReadDword(HKEY_LOCAL_MACHINE, kProductKey, kFullInstallationValue, 0) != 0;
  console.ShowMessageView(GetDisplayName(0),
                          full ? u"Failed to retrieve the disclaimer configuration data."
                               : u"A connection to the service is required before the configuration data can be "
                                 u"retrieved.",
                          MessageViewIcon::kError);
  return kSOk;
}

int32_t CStaticNode::OnSelect(ConsoleHost& console, bool, bool select) {
  if (select) {
    console.SetVerbState(ConsoleVerb::kProperties, ButtonState::kEnabled, true);
    console.SetDefaultVerb(ConsoleVerb::kProperties);
  }
  return Synchronize(console);
}

int32_t CStaticNode::Synchronize(ConsoleHost& console) {
  // A scope item of 0 means the root has no place in the tree yet, so there is no name to refresh.
  if (GetScopeItem() != 0) console.RefreshScopeItemName(GetScopeItem());
  return kSOk;
}

// The wizard mode is tested before the argument, so the mode must have left kWizardRunning by the
// time -1 arrives, or the wizard would open again instead of the question; CreatePropertyPages
// resets it. Answering No leaves the changes in the working copy, still marked.
int32_t CStaticNode::OnViewChange(CComponent* component, ConsoleHost& console, intptr_t argument, int mode) {
  if (module_.Mode() == ConsoleMode::kWizardRunning) {
    RunSetupWizard(console);
    return kSFalse;
  }
  if (argument != -1) return CDelegationBase::OnViewChange(component, console, argument, mode);
  (void)common::RegWriteDword(HKEY_LOCAL_MACHINE, kWorkingKey, kFirstRunValue, 1);
  if (ConsoleMessageBoxAndLog(console, u"Apply the new settings and start the disclaimer service?", kConsoleCaption,
                              mb::kYesNo | mb::kIconQuestion) != mb::kIdYes) {
    return kSOk;
  }
  if (component == nullptr) return kSOk;
  CComponentData& data = component->Data();
  RunUpdateCommand(data, *this, console);
  if (common::RegReadDword(HKEY_LOCAL_MACHINE, kWorkingKey, kUpdateSettingsValue, 0) == kChangesPending) {
    // Not sent: reading the configuration again would replace the wizard's answers with what the
    // service holds (or, with no service, leave nothing). They stay in the working copy.
    ConsoleMessageBoxAndLog(console, kWizardNotSentText, kConsoleCaption, mb::kOk | mb::kIconWarning);
    console.SelectScopeItem(GetScopeItem());
    return kSOk;
  }
  // The cast gives null on a cluster installation, where there is no mail-servers child, and the
  // engine step is then skipped.
  if (auto* mail = dynamic_cast<EngineStateHolder*>(MailServers())) mail->ChangeEngineState(0);
  ReconnectAndRefresh(data, console, mail_servers_index_);
  console.SelectScopeItem(GetScopeItem());
  return kSOk;
}

// Trailing slashes and blanks are cut because the path begins with its own slash: a site ending in
// "/ " loses both characters. A value made only of these comes out empty, which greys the menu
// item. The version in the query is a literal, like the one in GetSnapinVersion, so the two must
// be changed together.
std::u16string ProductUpdateUrl() {
  char16_t site[1024] = {};
  common::RegReadStringOrEmpty(HKEY_LOCAL_MACHINE, kProductKey, kProductUpdateAddressValue, site, 1024);
  std::u16string url = site;
  while (!url.empty() && (url.back() == u'/' || url.back() == u' ')) url.pop_back();
  if (url.empty()) return url;
  return url + kProductUpdatePath + u"?u=" + kProductCode + u"&v=4.1.0";
}

// The caller must have set kWizardRunning first, since CreatePropertyPages hands out the wizard's
// pages only in that mode. Any result other than OK leaves the working copy unmarked.
void CStaticNode::RunSetupWizard(ConsoleHost& console) {
  if (console.ShowPropertySheet(*this, kWizardTitle, true) != mb::kIdOk) return;
  // The wizard's configuration is now the working copy: marked as changed, then offered to
  // the service.
  (void)SaveToWorkingCopy(console);
  console.UpdateAllViews(this, -1, kHintRedrawResultItem);
}

// Answers only in wizard mode, which CreatePropertyPages ends, so the watermarks must be asked for
// before the pages.
int32_t CStaticNode::GetWatermarks(Watermarks* marks) {
  if (module_.Mode() != ConsoleMode::kWizardRunning) return kSFalse;
  *marks = Watermarks{kWatermarkBitmap, kHeaderBitmap, 0, true};
  return kSOk;
}

int32_t CStaticNode::CreatePropertyPages(PropertyPages* pages, intptr_t handle) {
  if (module_.Mode() == ConsoleMode::kWizardRunning) {
    if (factories_.wizard_pages) factories_.wizard_pages(module_, pages);
    // Reset as soon as the pages are handed out, so that the next request gets the ordinary pages
    // and the finished wizard's view change is not taken for a new start.
    module_.SetMode(ConsoleMode::kNormal);
    return kSOk;
  }
  // A zero handle gets just the computer selection page; any other handle gets the General and
  // Versions pages.
  if (handle == 0) {
    pages->push_back(MakeSelectComputerPage(ComputerChoice{computer_, local_, allow_change_}));
    return kSOk;
  }
  sheet_handle_ = handle;
  GeneralPageData general;
  std::u16string name;
  (void)GetRemoteAdminComputer(&name, true);
  general.computer = name;
  general.remote = !local_;
  if (auto* mail = dynamic_cast<EngineStateHolder*>(MailServers())) {
    general.state = EngineStateText(mail->StoredEngineState());
  }
  pages->push_back(MakeGeneralPage(general));
  pages->push_back(MakeVersionsPage(!local_, [](const std::string& path) -> std::optional<std::array<int, 4>> {
    const std::optional<common::FileVersion> v = common::ReadFileVersion(path);
    if (!v) return std::nullopt;
    return std::array<int, 4>{v->major, v->minor, v->build, v->revision};
  }));
  return kSOk;
}

int32_t CStaticNode::OnAddMenuItems(std::vector<MenuItem>* items, long allowed) {
  if ((allowed & menu::kAllowedTask) == 0) return kSOk;
  // Any non-zero value enables Update and Revert; the Update command itself then tests for
  // kChangesPending.
  const bool pending = common::RegReadDword(HKEY_LOCAL_MACHINE, kWorkingKey, kUpdateSettingsValue, 0) != 0;
  const long gray = pending ? 0 : menu::kGrayed;
  MenuItem connect = Item(kRootConnect, u"Connect to another computer...", u"Manage a different computer");
  // The same command is offered twice when the top of the menu is allowed: a copy goes there and
  // the original stays among the tasks.
  if ((allowed & menu::kAllowedTop) != 0) {
    MenuItem top = connect;
    top.insertion_point = menu::kInsertionTop;
    items->push_back(top);
  }
  items->push_back(connect);
  items->push_back(Separator());
  items->push_back(Item(kRootDeliveryType, u"Change delivery type...",
                        u"Change the delivery type between external only and internal/external"));
  items->push_back(Separator());
  items->push_back(Item(kRootUpdate, u"Update configuration data", u"Update the configuration data", gray));
  items->push_back(Item(kRootRevert, u"Revert configuration data", u"Revert to the previous configuration data", gray));
  items->push_back(Item(kRootExport, u"Export configuration data...", u"Save the current configuration data to a text file"));
  items->push_back(Item(kRootImport, u"Import configuration data...",
                        u"Import configuration data that has previously been exported"));
  items->push_back(Separator());
  items->push_back(Item(kRootWizard, u"Set up wizard...", u"Run the set up wizard"));
  items->push_back(Separator());
  items->push_back(Item(kRootCheckUpdates, u"Check for updates...", u"Check for product updates",
                        ProductUpdateUrl().empty() ? menu::kGrayed : 0));
  items->push_back(Item(kRootViewLog, u"View the manager log...", u"View the manager log"));
  return kSOk;
}

// Serves both the first start and the menu. From the first start the tree is reconnected even
// after a cancel, with the mode left at kComputerChoice; from the menu a cancel changes nothing.
void CStaticNode::RunComputerChoice(CComponentData& data, bool from_wizard_window) {
  ConsoleHost& console = module_.Host();
  if (from_wizard_window) module_.SetMode(ConsoleMode::kComputerChoice);
  std::unique_ptr<DialogPage> dialog = MakeComputerChoiceDialog(ComputerChoice{computer_, local_, allow_change_},
                                                                [](const std::string& pipe) { return ServiceAnswers(pipe, kStatusProbeTimeoutMs); });
  const bool chosen = console.RunDialog(*dialog) == mb::kIdOk;
  if (chosen) {
    // Read again so that the display name and later pages follow the computer just chosen.
    ReadComputer();
    if (from_wizard_window) module_.SetMode(ConsoleMode::kComputerChosen);
  }
  if (from_wizard_window) {
    ReconnectAndRefresh(data, console);
    return;
  }
  if (!chosen) return;
  // Both the root and the module keep this flag, and the root's copy must be true before the
  // refresh, because IsEmptyNode depends on it.
  service_answered_ = true;
  module_.SetServiceAnswered(true);
  ReconnectAndRefresh(data, console, mail_servers_index_);
  if (CNodesBase* mail = MailServers()) (void)mail->OnRefresh(console);
}

// Sends the new delivery type at once, without the question the wizard asks. The working copy is
// marked first, as the update works on pending changes.
void CStaticNode::RunDeliveryType(CComponentData& data, ConsoleHost& console) {
  std::unique_ptr<DialogPage> dialog = MakeDeliveryTypeDialog();
  if (console.RunDialog(*dialog) != mb::kIdOk) return;
  (void)SaveToWorkingCopy(console);
  RunUpdateCommand(data, *this, console);
  console.UpdateAllViews(this, GetScopeItem(), kHintSelectScopeItem);
}

int32_t CStaticNode::OnMenuCommand(CComponentData& data, ConsoleHost& console, int command) {
  switch (command) {
    case kRootConnect:
      RunComputerChoice(data, false);
      return kSOk;
    case kRootDeliveryType:
      RunDeliveryType(data, console);
      return kSOk;
    case kRootUpdate:
      if (common::RegReadDword(HKEY_LOCAL_MACHINE, kWorkingKey, kUpdateSettingsValue, 0) == kChangesPending) {
        RunUpdateCommand(data, *this, console);
      }
      (void)UpdateToolbarButtons();
      return kSOk;
    case kRootRevert:
      // The children are reloaded only when the revert took place, so a declined one leaves the
      // views alone.
      if (RunRevertCommand(module_)) {
        (void)UpdateToolbarButtons();
        ReloadChildren(data, console);
      }
      return kSOk;
    case kRootExport:
      (void)ExportConfiguration(module_, kWorkingKey, kSettingsFileType);
      return kSOk;
    case kRootImport:
      // A negative result means nothing was imported, so the working copy is neither marked nor
      // reloaded.
      if (ImportConfiguration(module_, kWorkingKey, kSettingsFileType) >= 0) {
        (void)SaveToWorkingCopy(console);
        ReloadChildren(data, console);
      }
      return kSOk;
    case kRootWizard:
      module_.SetMode(ConsoleMode::kWizardRunning);
      RunSetupWizard(console);
      return kSOk;
    case kRootCheckUpdates:
      // The address is read again here, since the registry value may have changed after the menu
      // was built.
      if (const std::u16string url = ProductUpdateUrl(); !url.empty()) console.OpenUrl(url);
      return kSOk;
    case kRootViewLog:
      console.ViewText(u"davovev.log", module_.LogFolder() + "/davovev.log");
      return kSOk;
    default:
      return kSFalse;
  }
}

void CStaticNode::PollStatus() {
  auto* mail = dynamic_cast<EngineStateHolder*>(MailServers());
  // A tick is dropped, not queued, when a poll is still out, the console is in the background or
  // there is no mail-servers child; the next tick comes 30 seconds later.
  if (!console_known_ || mail == nullptr || poll_running_ || !module_.Host().IsForeground()) return;
  poll_running_ = true;
  // The pipe name is built here and captured by value, so the background part uses nothing of the
  // node.
  std::string pipe;
  (void)BuildServicePipeName(&pipe);
  module_.Host().RunInBackground([this, pipe, alive = alive_]() -> std::function<void()> {
    // This value is what gets stored if the probe does not write a state.
    int32_t state = 5;
    (void)ProbeServiceStatus(pipe, kStatusProbeTimeoutMs, &state);
    // The returned function is the only part that touches the node. It checks the flag first, then
    // frees the poll for the next tick.
    return [this, state, alive] {
      if (!*alive) return;
      poll_running_ = false;
      // Looked up again instead of keeping the earlier pointer, since the children may have
      // changed during the probe. An unchanged state is not stored again.
      auto* holder = dynamic_cast<EngineStateHolder*>(MailServers());
      if (holder != nullptr && holder->StoredEngineState() != state) holder->StoreEngineState(state);
    };
  });
}

}  // namespace drelm::console
