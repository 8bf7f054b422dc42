// transfer_commands.cpp - Update over the cluster nodes and the administered computer; Revert.
#include "console/core/transfer_commands.h"

#include <algorithm>

#include "common/registry/registry.h"
#include "console/core/cluster_nodes.h"
#include "console/core/component_data.h"
#include "console/core/console_keys.h"
#include "console/core/delegation_base.h"
#include "console/core/transfer_client.h"
#include "platform/text/utf.h"

namespace drelm::console {
using platform::registry::HKEY_CURRENT_USER;
using platform::registry::HKEY_LOCAL_MACHINE;

namespace {

constexpr char16_t kNodePathValue[] = u"Path (UNC)";

// Nodes are numbered from zero: index 3 gives the cluster key, a backslash and "3".
std::u16string NodeKey(int index) {
  return std::u16string(kWorkingClusterKey) + u"\\" + platform::text::Utf8ToUtf16(std::to_string(index));
}

std::u16string ReadText(const std::u16string& key, const char16_t* name) {
  char16_t text[260] = {};
  common::RegReadStringOrEmpty(HKEY_LOCAL_MACHINE, key.c_str(), name, text, 260);
  return text;
}

// Read from the user's own hive, unlike the node list. A missing flag is 0, so each option is off
// until set.
uint32_t RemoteFlag(const char16_t* name) { return common::RegReadDword(HKEY_CURRENT_USER, kRemoteKey, name, 0); }

// Folds only A to Z; any other letter must match exactly.
char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

}  // namespace

// Leading backslashes and ASCII case do not count, so "\\SRV1" equals "srv1". There is no name
// lookup: "srv1" and "srv1.example" are different computers.
bool SameComputer(std::u16string_view a, std::u16string_view b) {
  while (!a.empty() && a.front() == u'\\') a.remove_prefix(1);
  while (!b.empty() && b.front() == u'\\') b.remove_prefix(1);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// Returns the version held in the node's key at the end: the new one after a send, the previous
// one after a failure. The send always uses the pipe, as local stays false, and keeps the working
// copy for the next node, as changes_only stays false.
uint32_t UpdateClusterNode(ConsoleModule& module, std::u16string_view node_path, int index, bool confirm,
                           bool progress, bool silent) {
  const std::u16string key = NodeKey(index);
  uint32_t version = common::RegReadDword(HKEY_LOCAL_MACHINE, kWorkingSettingsKey, kVersionValue, 0);
  // The path must bring its own leading backslashes: "\\SRV1" becomes "\\SRV1\pipe\" and the
  // service's pipe name.
  std::string pipe = platform::text::Utf16ToUtf8(node_path) + "\\pipe\\" + kServicePipeName;
  // Read before the new version is stored, as it is needed to undo that write. The new version is
  // stored ahead of the send, so the configuration already contains it when it is saved.
  uint32_t old_version = common::RegReadDword(HKEY_LOCAL_MACHINE, key.c_str(), kVersionValue, 0);
  (void)common::RegWriteDword(HKEY_LOCAL_MACHINE, key.c_str(), kVersionValue, version);
  SendOptions options;
  options.confirm = confirm;
  options.progress = progress;
  options.silent = silent;
  if (!SendConfigurationToComputer(module, pipe, options)) {
    (void)common::RegWriteDword(HKEY_LOCAL_MACHINE, key.c_str(), kVersionValue, old_version);
  }
  return common::RegReadDword(HKEY_LOCAL_MACHINE, key.c_str(), kVersionValue, 0);
}

// The listed nodes come first, then the administered computer, then one message for both and a
// refresh of the tree. The node count is limited while still unsigned, so a huge stored value
// cannot turn into a negative int.
void RunUpdateCommand(CComponentData& data, CNodesBase& node, ConsoleHost& console) {
  ConsoleModule& module = data.Module();
  // Only the servers the Cluster node lists are sent the configuration.
  const int count = static_cast<int>(
      std::min<uint32_t>(common::RegReadDword(HKEY_LOCAL_MACHINE, kWorkingClusterKey, kCountValue, 0), kMaxClusterNodes));
  const uint32_t version = common::RegReadDword(HKEY_LOCAL_MACHINE, kWorkingSettingsKey, kVersionValue, 0);
  int nodes_tried = 0, nodes_sent = 0;
  if (count > 0 && RemoteFlag(u"Do not update nodes") == 0) {
    int next = 0;
    // Each call handles one node and returns whether another is left: with three nodes the third
    // call returns false. The lambda changes next and the counters by reference, so they must
    // outlive the dialog.
    console.RunTimedDialog(kNodeUpdateDialog, kNodeUpdateIntervalMs, [&](TimedDialogView& view) {
      if (next >= count) return false;
      const int i = next++;
      view.SetProgress(kNodeUpdateProgress, i + 1);
      // Both flags are read again for each node, so a change made while the dialog is open applies
      // from the next node on.
      const bool enabled_only = RemoteFlag(u"Update enabled only") != 0;
      const bool ignore_errors = RemoteFlag(u"Ignore errors") != 0;
      const std::u16string key = NodeKey(i);
      view.SetText(kNodeUpdateName, ReadText(key, u"Name"));
      const bool enabled = common::RegReadDword(HKEY_LOCAL_MACHINE, key.c_str(), u"Enabled", 0) == 0;
      const std::u16string path = ReadText(key, kNodePathValue);
      // A node without a path is passed over and does not count as tried.
      if ((!enabled_only || enabled) && !path.empty()) {
        ++nodes_tried;
        // Ignoring errors makes the send silent: a failing node gets one try and no box. Otherwise
        // the walk waits on the retry question.
        if (UpdateClusterNode(module, path, i, false, false, ignore_errors) == version) ++nodes_sent;
      }
      return next < count;
    });
    console.SelectScopeItem(node.GetScopeItem());
  }

  std::u16string computer;
  bool is_node = false;
  if (!GetRemoteAdminComputer(&computer, false)) {
    for (int i = 0; i < count && !is_node; ++i) is_node = SameComputer(computer, ReadText(NodeKey(i), kNodePathValue));
  }
  // A computer found among the nodes gets no separate send here. For any other, the send neither
  // asks first nor requires pending changes.
  const bool sent = !is_node && UpdateConfigurationData(module, false, false);

  // Said once, after the whole walk: what reached where.
  std::u16string done;
  if (sent) {
    done = computer.empty() ? std::u16string(u"The configuration data was sent to the local computer.")
                            : u"The configuration data was sent to '" + computer + u"'.";
  }
  // Singular or plural follows the nodes tried, not those reached: "1 of 3 cluster nodes were
  // updated."
  if (nodes_sent > 0) {
    if (!done.empty()) done += u" ";
    done += platform::text::Utf8ToUtf16(std::to_string(nodes_sent) + " of " + std::to_string(nodes_tried) +
                                        (nodes_tried == 1 ? " cluster node was updated." : " cluster nodes were updated."));
  }
  // If nothing was sent, no message appears here; failures were already reported by the sends
  // unless silent.
  if (!done.empty()) console.ShowDone(done);

  CNodesBase& root = RootOf(node);
  for (int i = 0; i < root.GetChildCount(); ++i) (void)root.GetChild(i)->Synchronize(console);
  (void)node.UpdateToolbarButtons();
}

bool RunRevertCommand(ConsoleModule& module) {
  // Asks first and replaces the existing working copy. If the user declines or the fetch fails,
  // the function stops here and the mark of unsent changes survives; after a success it is
  // removed, since the working copy now equals the live configuration.
  if (!RetrieveConfigurationData(module, true, true)) return false;
  (void)common::RegDeleteValueByName(HKEY_LOCAL_MACHINE, kWorkingKey, kUpdateSettingsValue);
  return true;
}

}  // namespace drelm::console
