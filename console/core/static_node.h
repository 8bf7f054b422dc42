// static_node.h - CStaticNode, the root of the console's tree.
//
// The root names the administered computer, makes the top-level nodes, offers the commands on
// the whole configuration (another computer, the delivery type, update, revert, export,
// import, the set-up wizard, product updates, the manager's log), carries the General and
// Versions pages, opens the set-up wizard or the computer choice when the console mode asks for
// them, and polls the engine's state every 30 seconds while the administrator looks at the
// console.
//
// The poll never holds the console's thread: the status request runs in the background with a
// short time-out and its answer is handed back to the console's thread; one poll at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "console/core/console_module.h"
#include "console/core/delegation_base.h"
#include "console/core/root_children.h"
#include "console/core/root_pages.h"

namespace drelm::console {

// Menu commands of the root.
inline constexpr int kRootConnect = 4;
inline constexpr int kRootDeliveryType = 5;
inline constexpr int kRootUpdate = 6;
inline constexpr int kRootRevert = 7;
inline constexpr int kRootExport = 8;
inline constexpr int kRootImport = 9;
inline constexpr int kRootWizard = 10;
inline constexpr int kRootCheckUpdates = 11;
inline constexpr int kRootViewLog = 12;

// The status poll: timer 4 every 30 s; a probe waits at most 5 s.
inline constexpr int kStatusTimer = 4;
inline constexpr int kStatusTimerMs = 30000;
inline constexpr uint32_t kStatusProbeTimeoutMs = 5000;

// The product-update page: the site named by the product key's "Product update address"
// ("https://updates.example.com"; empty or missing greys the menu item) and this path.
inline constexpr char16_t kProductUpdateAddressValue[] = u"Product update address";
inline constexpr char16_t kProductUpdatePath[] = u"/productupdates.php";
inline constexpr char16_t kProductCode[] = u"4D72656C";

// ProductUpdateUrl - the page's address with the product code and version; empty without a site.
[[nodiscard]] std::u16string ProductUpdateUrl();

class CStaticNode : public CDelegationBase {
 public:
  CStaticNode(ConsoleModule& module, bool service_answered, RootChildren children = DefaultRootChildren());
  ~CStaticNode() override;

  std::u16string GetDisplayName(int column) override;
  bool IsEmptyNode() override;
  std::string_view GetNodeType() override;
  int GetBitmapIndex() override { return -1; }
  std::u16string GetHelpTopic() override { return u"dis_default.htm"; }
  int32_t OnExpand(CComponentData& data, ConsoleHost& console, ScopeItem parent) override;
  int32_t OnShow(ConsoleHost& console, bool select, ScopeItem item) override;
  int32_t OnSelect(ConsoleHost& console, bool scope, bool select) override;
  int32_t Synchronize(ConsoleHost& console) override;
  int32_t OnViewChange(CComponent* component, ConsoleHost& console, intptr_t argument, int mode) override;
  int32_t GetWatermarks(Watermarks* marks) override;
  int32_t CreatePropertyPages(PropertyPages* pages, intptr_t handle) override;
  int32_t HasPropertySheets() override { return kSOk; }
  int32_t OnAddMenuItems(std::vector<MenuItem>* items, long allowed) override;
  int32_t OnMenuCommand(CComponentData& data, ConsoleHost& console, int command) override;

  // The administered computer ("" when local) and the flags read from the user's store.
  [[nodiscard]] const std::u16string& Computer() const noexcept { return computer_; }
  [[nodiscard]] bool IsLocal() const noexcept { return local_; }
  [[nodiscard]] bool ServiceAnswered() const noexcept { return service_answered_; }
  // MailServers - the mail-servers child, null on a cluster installation.
  [[nodiscard]] CNodesBase* MailServers();
  // PollStatus - one tick of the status timer.
  void PollStatus();

 private:
  // ReadComputer - the computer name, local flag and "Allow remote computer change".
  void ReadComputer();
  [[nodiscard]] int MailServersIndex() const noexcept { return mail_servers_index_; }
  void RunComputerChoice(CComponentData& data, bool from_wizard_window);
  void RunDeliveryType(CComponentData& data, ConsoleHost& console);
  // RunSetupWizard - the wizard as the root's sheet; when it finished, the working copy is
  // marked as changed and every view hears of it (which offers to apply it).
  void RunSetupWizard(ConsoleHost& console);

  ConsoleModule& module_;
  RootChildren factories_;
  std::u16string computer_;
  bool local_ = true;
  bool allow_change_ = false;
  bool cluster_installation_ = false;
  bool service_answered_;
  int mail_servers_index_ = -1;
  bool console_known_ = false;  // OnShow ran: the poll has a view to refresh
  intptr_t sheet_handle_ = 0;
  bool poll_running_ = false;
  // Cleared when the root goes, so a poll answer that arrives later finds nobody.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace drelm::console
