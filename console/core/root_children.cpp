// root_children.cpp - the root's children and the engine state words.
#include "console/core/root_children.h"

#include "console/core/cluster_nodes.h"
#include "console/core/disclaimer_nodes.h"
#include "console/core/domain_nodes.h"
#include "console/core/group_nodes.h"
#include "console/core/events_view.h"
#include "console/core/log_files_view.h"
#include "console/core/logging_nodes.h"
#include "console/core/statistics_view.h"
#include "console/core/mail_server_nodes.h"
#include "console/core/service_client.h"
#include "console/core/settings_node.h"
#include "console/core/setup_wizard.h"
#include "console/core/snapin_identity.h"

namespace drelm::console {

// Turns engine state numbers into icons and words, and supplies the nodes below the root.
// DefaultRootChildren fills a struct of factories, and no node exists until one of them is called
// with a module. The logging factory hands its node a second factory, through which that node's
// own folders are made.
int EngineStateIcon(int32_t state) noexcept {
  switch (state) {
    case 0: return 107;
    case 1: return 108;
    case 2: return 106;
    case 3: return 109;
    case 4: return 104;
    case 8: return 105;
    // States 5, 6 and 7 have words in EngineStateText but no icon of their own, so they share 103
    // with unknown numbers.
    default: return 103;
  }
}

std::u16string EngineStateText(int32_t state) {
  switch (state) {
    case 0: return u"STOPPED";
    case 1: return u"PAUSED";
    case 2: return u"RUNNING";
    case 3: return u"RUNNING *";
    case 4: return u"ENGINE MISSING";
    case 5: return u"ERROR";
    case 6: return u"WAITING";
    case 7: return u"RESTARTING";
    case 8: return u"REQUIRES UPDATING";
    default: return u"unknown";
  }
}

FolderNode::FolderNode(ConsoleModule& module, std::u16string name, int image, std::u16string help_topic)
    : module_(module), name_(std::move(name)), image_(image), help_topic_(std::move(help_topic)) {}

// Only column 0 has text; another column gets an empty string, not an error.
std::u16string FolderNode::GetDisplayName(int column) { return column == 0 ? name_ : u""; }

// Acts only when the node is being shown. On leaving, the view is not touched, and the result is
// kSOk both ways.
int32_t FolderNode::OnShow(ConsoleHost& console, bool select, ScopeItem) {
  if (select) {
    console.ShowMessageView(GetDisplayName(0), u"This part of the configuration cannot be shown in this console yet.",
                            MessageViewIcon::kInformation);
  }
  return kSOk;
}

// The refresh verb is enabled on selection only, but the toolbar is updated on deselection too,
// and that update's result is returned.
int32_t FolderNode::OnSelect(ConsoleHost& console, bool, bool select) {
  if (select) console.SetVerbState(ConsoleVerb::kRefresh, ButtonState::kEnabled, true);
  return UpdateToolbarButtons();
}

RootChildren DefaultRootChildren() {
  RootChildren children;
  children.mail_servers = [](ConsoleModule& module) -> std::unique_ptr<CNodesBase> {
    return std::make_unique<CMailServers>(module);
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
  children.logging = [](ConsoleModule& module) -> std::unique_ptr<CNodesBase> {
    // The folder factory gets its module as a parameter and captures nothing, so it does not
    // depend on the module given to the outer one.
    return std::make_unique<CLogging>(module, [](ConsoleModule& m, LoggingFolderType type) -> std::unique_ptr<CNodesBase> {
      switch (type) {
        case LoggingFolderType::kEvents: return std::make_unique<CEventsFolder>(m);
        case LoggingFolderType::kLogFiles: return std::make_unique<CLogFilesFolder>(m);
        case LoggingFolderType::kStatistics: return std::make_unique<CStatisticsFolder>(m);
        // A folder type without a case gives null, so whoever calls this factory must expect no
        // node.
        default: return nullptr;
      }
    });
  };
  children.cluster = [](ConsoleModule& module) -> std::unique_ptr<CNodesBase> {
    return std::make_unique<CCluster>(module);
  };
  return children;
}

}  // namespace drelm::console
