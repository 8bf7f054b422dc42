// cluster_info.h - what the mail server knows about the cluster it belongs to.
//
// The console manages every node of a mail server cluster, and asks through the service for
// the cluster's name and, per node, its name, description, computer name and state. A
// ClusterInfo provider answers those questions; which one is used is the product key's value
// "Cluster provider": "none" (the default: this server is in no cluster, every answer is
// "not found") or "pacemaker" (a Pacemaker cluster, read with its command line tools).
//
// A computer name is only ever compared with what the cluster reports; it never becomes part
// of a command or a query, so any character in it is harmless.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace drelm::setup::cluster {

// The answer of a server in no cluster: the management namespace is missing.
inline constexpr int32_t kNoClusterNamespace = static_cast<int32_t>(0x8004100Eu);
// The text of an answer that found nothing.
inline constexpr char kNoDetailsFound[] = "No details found";

// ClusterAnswer - an HRESULT and the text found (empty: nothing found).
struct ClusterAnswer {
  int32_t result = 0;
  std::string text;
};

// ClusterInfo - one way of asking the cluster. what: 'C' the cluster's name, and for the node
// of computer 'N' its name, 'D' its description, 'I' its computer name, 'S' its state text
// ("Up", "Down", "Paused", "Joining", "Unknown state").
class ClusterInfo {
 public:
  virtual ~ClusterInfo() = default;
  [[nodiscard]] virtual ClusterAnswer Details(std::string_view computer, char what) = 0;
};

// CreateNoClusterInfo - the provider of a server in no cluster.
[[nodiscard]] std::unique_ptr<ClusterInfo> CreateNoClusterInfo();

// CreateConfiguredClusterInfo - the provider the product key's "Cluster provider" names
// ("none" for a missing or unknown name).
[[nodiscard]] std::unique_ptr<ClusterInfo> CreateConfiguredClusterInfo();

}  // namespace drelm::setup::cluster
