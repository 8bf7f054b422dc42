// transfer_commands.h - the Update and Revert commands and the update of cluster nodes.
//
// Update sends the working copy to every cluster node it names (in a timed dialog, one node
// each tick) and then to the administered computer, unless that computer is one of the nodes
// and so has it already. Revert replaces the working copy with the administered computer's
// live configuration.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/core/console_module.h"

namespace drelm::console {

class CComponentData;
class CNodesBase;

// The timed dialog of the cluster update, its progress bar and its node-name text.
inline constexpr int kNodeUpdateDialog = 158;
inline constexpr int kNodeUpdateProgress = 1066;
inline constexpr int kNodeUpdateName = 1015;
inline constexpr int kNodeUpdateIntervalMs = 500;

// UpdateClusterNode - the working copy sent to cluster node index (its pipe from node_path),
// the node's "Version" set to the working copy's and put back when the send fails; the node's
// "Version" afterwards.
uint32_t UpdateClusterNode(ConsoleModule& module, std::u16string_view node_path, int index, bool confirm,
                           bool progress, bool silent);

// SameComputer - two computer names equal without regard to case or leading backslashes.
[[nodiscard]] bool SameComputer(std::u16string_view a, std::u16string_view b);

// RunUpdateCommand - the Update command on node: cluster nodes, the administered computer, then
// Synchronize on every child of the root and the node's buttons.
void RunUpdateCommand(CComponentData& data, CNodesBase& node, ConsoleHost& console);

// RunRevertCommand - the working copy read again (asked first, forced); on success its "Update
// settings" is removed. True when the working copy was replaced.
bool RunRevertCommand(ConsoleModule& module);

}  // namespace drelm::console
