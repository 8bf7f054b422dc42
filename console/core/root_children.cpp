// root_children.cpp - the root's children and the engine state words.
#include "console/core/root_children.h"

#include "console/core/disclaimer_nodes.h"
#include "console/core/domain_nodes.h"
#include "console/core/group_nodes.h"
#include "console/core/service_client.h"
#include "console/core/settings_node.h"
#include "console/core/setup_wizard.h"
#include "console/core/snapin_identity.h"

namespace drelm::console {

int EngineStateIcon(int32_t state) noexcept {
  switch (state) {
    case 0: return 107;
    case 1: return 108;
    case 2: return 106;
    case 3: return 109;
    case 4: return 104;
    case 8: return 105;
    default: return 103;
  }
}

std::u16string EngineStateText(int32_t state) {
  switch (state) {
    case 0: return u"STOPPED";
    case 1: return u"PAUSED";
    case 2: return u"RUNNING";
    case 3: return u"RUNNING *";
    case 5: return u"ERROR";
    default: return u"";
  }
}

FolderNode::FolderNode(ConsoleModule& module, std::u16string name, int image, std::u16string help_topic)
    : module_(module), name_(std::move(name)), image_(image), help_topic_(std::move(help_topic)) {}

std::u16string FolderNode::GetDisplayName(int column) { return column == 0 ? name_ : u""; }

int32_t FolderNode::OnShow(ConsoleHost& console, bool select, ScopeItem) {
  if (select) {
    console.ShowMessageView(GetDisplayName(0), u"This part of the configuration cannot be shown in this console yet.",
                            MessageViewIcon::kInformation);
  }
  return kSOk;
}

int32_t FolderNode::OnSelect(ConsoleHost& console, bool, bool select) {
  if (select) console.SetVerbState(ConsoleVerb::kRefresh, ButtonState::kEnabled, true);
  return UpdateToolbarButtons();
}

MailServersFolder::MailServersFolder(ConsoleModule& module) : FolderNode(module, u"Mail server", 1, u"") {}

int MailServersFolder::GetBitmapIndex() { return EngineStateIcon(state_) - kFirstIcon; }

void MailServersFolder::StoreEngineState(int32_t state) {
  state_ = state;
  if (GetScopeItem() != 0) module_.Host().SetScopeItemImage(GetScopeItem(), GetBitmapIndex(), GetBitmapIndex());
  (void)UpdateToolbarButtons();
}

void MailServersFolder::ChangeEngineState(int operation) { StoreEngineState(ChangeServiceState(module_, operation)); }

int32_t MailServersFolder::OnRefresh(ConsoleHost&) {
  StoreEngineState(QueryServiceState(module_));
  return kSOk;
}

RootChildren DefaultRootChildren() {
  auto folder = [](const char16_t* name, int image, const char16_t* topic) {
    return [=](ConsoleModule& module) -> std::unique_ptr<CNodesBase> {
      return std::make_unique<FolderNode>(module, name, image, topic);
    };
  };
  RootChildren children;
  children.mail_servers = [](ConsoleModule& module) -> std::unique_ptr<CNodesBase> {
    return std::make_unique<MailServersFolder>(module);
  };
  children.domains = [](ConsoleModule& module) -> std::unique_ptr<CNodesBase> {
    return std::make_unique<CDomainServers>(module);
  };
  children.disclaimers = [](ConsoleModule& module) -> std::unique_ptr<CNodesBase> {
    return std::make_unique<CDisclaimers>(module);
  };
  children.settings = [](ConsoleModule& module) -> std::unique_ptr<CNodesBase> {
    return std::make_unique<CSettings>(module);
  };
  children.wizard_pages = AddSetupWizardPages;
  children.groups = [](ConsoleModule& module) -> std::unique_ptr<CNodesBase> {
    return std::make_unique<CGroups>(module);
  };
  children.logging = folder(u"Events and logging", 15, u"logging.htm");
  children.cluster = folder(u"Cluster", 33, u"cluster.htm");
  return children;
}

}  // namespace drelm::console
