// pacemaker_cluster.h - the cluster details of a Pacemaker cluster.
//
// Node names and states come from `crm_mon --one-shot --output-as=xml`; the cluster's name
// (the property "cluster-name") and node descriptions are not in that report, so they come
// from the cluster information base itself (`cibadmin --query --scope crm_config` and
// `--scope nodes`). The tools are run by argv with fixed arguments; the environment passes
// through, so CIB_file= points them at a saved information base. Their XML is read with
// libxml2 and nothing of it is trusted beyond the attributes read.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "setup/cluster/cluster_info.h"

namespace drelm::setup::cluster {

// PacemakerNode - one node as crm_mon reports it, with its description from the CIB.
struct PacemakerNode {
  std::string name;
  std::string description;
  bool online = false;
  bool standby = false;
  bool maintenance = false;
  bool pending = false;
  bool unclean = false;
};

// ParseCrmMonNodes - the nodes of a crm_mon XML report; nullopt when it is not one.
[[nodiscard]] std::optional<std::vector<PacemakerNode>> ParseCrmMonNodes(std::string_view xml);
// ParseCibClusterName - the "cluster-name" property of a crm_config section (empty: none).
[[nodiscard]] std::string ParseCibClusterName(std::string_view xml);
// ParseCibNodeDescription - the description of node name in a nodes section (empty: none).
[[nodiscard]] std::string ParseCibNodeDescription(std::string_view xml, std::string_view name);
// NodeStateText - the state text of a node.
[[nodiscard]] const char* NodeStateText(const PacemakerNode& node) noexcept;
// SameComputer - the cluster's node name names computer (case aside; a short name matches
// the first label of a full one).
[[nodiscard]] bool SameComputer(std::string_view node, std::string_view computer) noexcept;

// PacemakerTools - runs a tool's argv and gives its standard output; nullopt when it could not
// run or failed.
using PacemakerTools = std::function<std::optional<std::string>(const std::vector<std::string>& argv)>;

// CreatePacemakerClusterInfo - the provider over the tools (the installed ones when none given).
[[nodiscard]] std::unique_ptr<ClusterInfo> CreatePacemakerClusterInfo(PacemakerTools tools = {});

}  // namespace drelm::setup::cluster
