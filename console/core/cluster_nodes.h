// cluster_nodes.h - CCluster and CClusterNode: the mail servers that carry the same
// configuration, their engine state, their cluster node state and their configuration version.
//
// The working copy lists the servers under "Cluster" ("Name", "Path (UNC)" as "\\COMPUTER",
// "Description", "Enabled" 0 on / 1 off, "Version" last sent). Each server is asked through its
// own service: "ESTATUS" for the engine, and the cluster requests "C" with the letter "S" (the
// node's state in the cluster, as the server's cluster provider reports it) and "V" (the
// configuration version it holds). A server that does not answer is shown as such; nothing is
// asked again until the list is shown or refreshed.
//
// The list is changed in the store (an appended entry, or an entry removed with the ones behind
// it moved down whole, "Version" included), never rewritten from what the nodes hold.
//
// Contract: the nodes live on the console's thread. Showing the list asks every server at once,
// each on a thread of its own and within kClusterProbeTimeoutMs in all (the connection
// included), off the console's thread; a row fills in when its server answers or its time is up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/service/pipe_client.h"
#include "console/core/console_module.h"
#include "console/core/delegation_base.h"

namespace drelm::console {

// The most servers the list shows.
inline constexpr int kMaxClusterNodes = 8;
// How long the asking of one server (its state, node state and version together) may take.
inline constexpr uint32_t kClusterProbeTimeoutMs = 5000;

// Menu commands.
inline constexpr int kClusterAddNode = 9;
inline constexpr int kClusterRetrieve = 10;
inline constexpr int kClusterUpdate = 11;
inline constexpr int kClusterStart = 12;
inline constexpr int kClusterStop = 13;
inline constexpr int kClusterPause = 14;
inline constexpr int kClusterRestart = 15;

// The add dialog and the server page, and their controls.
inline constexpr int kAddClusterNodeDialog = 2015;
inline constexpr int kClusterServerPage = 2016;
inline constexpr int kClusterDisabledCheck = 1055;
inline constexpr int kClusterEnabledCombo = 1056;
inline constexpr int kClusterDescriptionEdit = 1057;
inline constexpr int kClusterNameEdit = 1059;
inline constexpr int kClusterPathEdit = 1060;
inline constexpr int kClusterStateText = 1061;
inline constexpr int kClusterGetStatus = 1027;
inline constexpr int kClusterGetId = 1028;
inline constexpr int kClusterNodeStateText = 1068;
inline constexpr int kClusterClusterText = 1069;
inline constexpr int kClusterPickComputer = 1095;
inline constexpr int kClusterPage = 2017;
inline constexpr int kDefaultLocalRadio = 2002;
inline constexpr int kDefaultOtherRadio = 2003;
inline constexpr int kDefaultComputerEdit = 2004;
inline constexpr int kDefaultComputerBrowse = 2005;
inline constexpr int kNoNodeUpdateCheck = 1070;
inline constexpr int kEnabledOnlyCheck = 1064;
inline constexpr int kIgnoreErrorsCheck = 1065;

// ClusterNodePipe - the service pipe of a server's path ("\\COMPUTER" + "\pipe\harnwick").
[[nodiscard]] std::string ClusterNodePipe(std::u16string_view path);

// RequestClusterDetails - the cluster request with letter what for the server of pipe (the
// server answers for itself): S_OK with the text; a negative status with the text "ERROR" (for
// "S" the reply's own text); E_FAIL with "Unknown state" when the pipe call failed (*error
// the Win32 code).
int32_t RequestClusterDetails(std::string_view pipe, char what, std::u16string* text, uint32_t* error,
                              uint32_t timeout_ms = common::kPipeClientTimeoutMs);

// ClusterProbe - what one server said of itself: its engine state, its node state (or why it
// was not heard), the configuration version it holds and the row's icon.
struct ClusterProbe {
  int32_t state = 5;
  std::u16string details;
  uint32_t version = 0;
  int icon = 136;
};

// ProbeClusterServer - the server of path asked for its engine state, node state and version,
// all within timeout_ms. Safe on any thread: it reads no store.
[[nodiscard]] ClusterProbe ProbeClusterServer(std::u16string_view path, uint32_t timeout_ms);

// ConfigurationStatusText - a server's version against the working copy's.
[[nodiscard]] std::u16string ConfigurationStatusText(uint32_t server, uint32_t working);

// CClusterNode - one server.
class CClusterNode : public CDelegationBase {
 public:
  struct Record {
    std::u16string name;
    std::u16string path;
    std::u16string description;
    uint32_t enabled = 0;
  };
  // CClusterNode - the record of list entry index; the server is not asked yet (Take). Its
  // page's "Get status" and "Get ID" give the server probe_timeout_ms for each ask.
  CClusterNode(ConsoleModule& module, Record record, int index,
               uint32_t probe_timeout_ms = kClusterProbeTimeoutMs);

  [[nodiscard]] const Record& Values() const noexcept { return record_; }
  [[nodiscard]] int32_t EngineState() const noexcept { return state_; }
  [[nodiscard]] const std::u16string& Details() const noexcept { return details_; }
  [[nodiscard]] uint32_t ServerVersion() const noexcept { return server_version_; }
  [[nodiscard]] uint32_t ProbeTimeoutMs() const noexcept { return probe_timeout_ms_; }

  std::u16string GetDisplayName(int column) override;
  std::string_view GetNodeType() override;
  int GetBitmapIndex() override { return icon_ - 102; }
  std::u16string GetHelpTopic() override { return u"cluster.htm"; }
  int32_t OnSelect(ConsoleHost& console, bool scope, bool select) override;
  int32_t OnDelete(ConsoleHost& console) override;
  int32_t OnAddMenuItems(std::vector<MenuItem>* items, long allowed) override;
  int32_t OnMenuCommand(CComponentData& data, ConsoleHost& console, int command) override;
  int32_t CreatePropertyPages(PropertyPages* pages, intptr_t handle) override;
  int32_t HasPropertySheets() override { return kSOk; }
  // SaveToWorkingCopy - the record's values under its entry, with the change marks.
  int32_t SaveToWorkingCopy(ConsoleHost& console) override;

  void SetValues(Record record) { record_ = std::move(record); }
  // Take - what the server answered.
  void Take(const ClusterProbe& probe);

 private:
  ConsoleModule& module_;
  Record record_;
  int32_t state_ = 5;
  uint32_t working_version_ = 0;
  uint32_t server_version_ = 0;
  std::u16string details_;
  int icon_ = 136;
  uint32_t probe_timeout_ms_;
};

// CCluster - "Cluster" below the root.
class CCluster : public CDelegationBase {
 public:
  explicit CCluster(ConsoleModule& module, uint32_t probe_timeout_ms = kClusterProbeTimeoutMs)
      : module_(module), probe_timeout_ms_(probe_timeout_ms) {}
  ~CCluster() override { *alive_ = false; }

  std::u16string GetDisplayName(int column) override;
  bool IsEmptyNode() override;
  int GetBitmapIndex() override { return 33; }
  int GetOpenBitmapIndex() override { return 33; }
  std::u16string GetHelpTopic() override { return u"cluster.htm"; }
  int32_t OnShow(ConsoleHost& console, bool select, ScopeItem item) override;
  int32_t OnSelect(ConsoleHost& console, bool scope, bool select) override;
  int32_t OnRefresh(ConsoleHost& console) override;
  int32_t OnAddMenuItems(std::vector<MenuItem>* items, long allowed) override;
  int32_t OnMenuCommand(CComponentData& data, ConsoleHost& console, int command) override;
  // The "General" page: the computer whose configuration the console edits and how Update
  // treats the servers (the user's Remote values); applied, the console reconnects.
  int32_t CreatePropertyPages(PropertyPages* pages, intptr_t handle) override;
  int32_t HasPropertySheets() override { return kSOk; }
  int32_t OnScopePropertyChange(CComponentData* data, ConsoleHost& console) override;

  // LoadNodes - the servers of the working copy made anew (not asked).
  void LoadNodes();
  // AskServers - every server asked at once, off the console's thread; each answer is taken
  // into its row on the console's thread as it comes. A later LoadNodes drops the answers
  // still to come.
  void AskServers(ConsoleHost& console);
  // AddNode - the add dialog; true when a server was added.
  bool AddNode(ConsoleHost& console);

 private:
  ConsoleModule& module_;
  const uint32_t probe_timeout_ms_;
  // Which loading of the nodes the answers on their way are for.
  uint64_t generation_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace drelm::console
