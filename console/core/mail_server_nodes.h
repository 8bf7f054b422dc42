// mail_server_nodes.h - CMailServers and CMailServer: the engine on the administered computer,
// its state, and the commands Start, Pause, Stop and Restart.
//
// The node holds the engine's state as last learnt (an EngineState 0 to 4, 5 when nothing could
// be read, or 8 while the working copy still holds "First run" and so was never sent). Every
// change of state goes through StoreState, which rebuilds the icon, the toolbar and the one row.
// A state change runs the service's E request (or, on this computer without the service, the
// server helpers) under a progress window, then checks that the engine reached the state the
// command asked for: any miss is reported with the status the service gave, whatever the
// delivery type.
//
// Contract: everything runs on the console's thread; the state change blocks it while the
// progress window shows.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "console/core/console_module.h"
#include "console/core/delegation_base.h"
#include "console/core/root_children.h"

namespace drelm::console {

// The state of a working copy that was never sent ("First run" present).
inline constexpr int32_t kStateRequiresUpdating = 8;

// Engine operations (EngineStateOp).
inline constexpr int kOpStart = 0;
inline constexpr int kOpStop = 1;
inline constexpr int kOpPause = 2;
inline constexpr int kOpRestart = 3;
inline constexpr int kOpStopAndRollBack = 4;

// Menu commands of "Mail server".
inline constexpr int kMailServerStart = 5;
inline constexpr int kMailServerStop = 6;
inline constexpr int kMailServerPause = 7;
inline constexpr int kMailServerRestart = 8;
inline constexpr int kMailServerUpdate = 9;
inline constexpr int kMailServerRevert = 10;
inline constexpr int kMailServerStatus = 11;

// The server page and its controls.
inline constexpr int kMailServerPage = 310;  // "Mail Server Property Page"
inline constexpr int kMailServerName = 1031;
inline constexpr int kMailServerState = 1032;
inline constexpr int kMailServerVirtualServers = 1033;

// Working-copy values of the node.
inline constexpr char16_t kEngineStatusValue[] = u"Status";
inline constexpr char16_t kVirtualServerValue[] = u"Virtual server";
inline constexpr char16_t kAgentInstalledValue[] = u"Agent installed";
inline constexpr char16_t kAgentEnabledValue[] = u"Agent enabled";

// ServiceButton - how one of Start, Pause, Stop and Restart is shown.
enum class ServiceButton : uint8_t { kEnabled, kPressed, kDisabled };

// ServiceButtonStates - Start, Pause, Stop, Restart for a state; nothing for the passing states
// (5, 6, 7, 9), which leave the buttons as they were.
[[nodiscard]] std::optional<std::array<ServiceButton, 4>> ServiceButtonStates(int32_t state) noexcept;

// MailServerIcon - the row's icon: 112 for states 4 and 8, 113 for 0, 111 otherwise.
[[nodiscard]] int MailServerIcon(int32_t state) noexcept;

// StateReached - whether state is what operation asks for: a start or restart a running engine,
// a pause a paused one, a stop (or stop and roll back) one that does not run.
[[nodiscard]] bool StateReached(int operation, int32_t state) noexcept;

// StateChangeFailureText - the box of an operation that did not reach its state, with the status.
[[nodiscard]] std::u16string StateChangeFailureText(int operation, int32_t status);

// UsesVirtualServers - the delivery type binds the engine to SMTP virtual servers (not 3, 4).
[[nodiscard]] bool UsesVirtualServers(uint32_t delivery_type) noexcept;

// VirtualServerText - "All" for -1, else the server's number + 1.
[[nodiscard]] std::u16string VirtualServerText(uint32_t stored);

class CMailServers;

// CMailServer - the one row: the administered computer with the state it was made with.
class CMailServer : public CDelegationBase {
 public:
  CMailServer(ConsoleModule& module, int32_t state) : module_(module), state_(state) {}

  [[nodiscard]] int32_t State() const noexcept { return state_; }
  void SetState(int32_t state) noexcept { state_ = state; }

  std::u16string GetDisplayName(int column) override;
  std::string_view GetNodeType() override;
  int GetBitmapIndex() override;
  std::u16string GetHelpTopic() override { return u"cluster.htm"; }
  int32_t OnSelect(ConsoleHost& console, bool scope, bool select) override;
  int32_t OnRefresh(ConsoleHost& console) override;
  int32_t CreatePropertyPages(PropertyPages* pages, intptr_t handle) override;
  int32_t HasPropertySheets() override { return kSOk; }
  // OnResultPropertyChange - offers to send the configuration and restart the engine.
  int32_t OnResultPropertyChange(CComponent* component, ConsoleHost& console) override;

  [[nodiscard]] ConsoleModule& Module() noexcept { return module_; }

 private:
  ConsoleModule& module_;
  int32_t state_;
};

// CMailServers - "Mail server" below the root.
class CMailServers : public CDelegationBase, public EngineStateHolder {
 public:
  explicit CMailServers(ConsoleModule& module);

  std::u16string GetDisplayName(int column) override;
  bool IsEmptyNode() override { return false; }
  std::string_view GetNodeType() override;
  int GetBitmapIndex() override;
  int GetOpenBitmapIndex() override { return GetBitmapIndex(); }
  std::u16string GetHelpTopic() override { return u"dis_main_index.htm"; }
  int32_t UpdateToolbarButtons() override;
  int32_t OnShow(ConsoleHost& console, bool select, ScopeItem item) override;
  int32_t OnSelect(ConsoleHost& console, bool scope, bool select) override;
  int32_t OnRefresh(ConsoleHost& console) override;
  int32_t Synchronize(ConsoleHost& console) override;
  int32_t OnSetToolbar(CComponent* component, ConsoleControlbar* controlbar,
                       const std::shared_ptr<ConsoleToolbar>& toolbar, bool scope, bool select) override;
  int32_t OnToolbarCommand(CComponent* component, ConsoleHost& console, int command) override;
  int32_t OnAddMenuItems(std::vector<MenuItem>* items, long allowed) override;
  int32_t OnMenuCommand(CComponentData& data, ConsoleHost& console, int command) override;

  // EngineStateHolder.
  [[nodiscard]] int32_t StoredEngineState() const override { return state_; }
  void StoreEngineState(int32_t state) override { StoreState(state); }
  void ChangeEngineState(int operation) override { ChangeEngineState(operation, true); }

  // ChangeEngineState - the operation run and its outcome checked and shown; with refresh the
  // parent synchronised and this node selected again.
  void ChangeEngineState(int operation, bool refresh);
  // RefreshEngineState - the state asked again (nothing while the working copy was never sent).
  void RefreshEngineState();
  // GetVirtualServerCount - the number of virtual servers of the administered computer.
  [[nodiscard]] int GetVirtualServerCount();

  [[nodiscard]] CMailServer* Server();

 private:
  // StoreState - the node's state, icon, buttons and row.
  void StoreState(int32_t state);
  // ReportOutcome - the box of a missed state; the agent values for the agent delivery types.
  void ReportOutcome(int operation, int32_t state, int32_t status);

  ConsoleModule& module_;
  int32_t state_ = 5;  // nothing read
};

}  // namespace drelm::console
