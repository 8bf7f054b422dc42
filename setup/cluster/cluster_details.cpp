// cluster_details.cpp - 'V' from the store, the node letters from the provider.
#include "setup/cluster/cluster_details.h"

#include <cctype>
#include <memory>

#include "common/log/daily_log.h"
#include "common/registry/registry.h"
#include "platform/registry/registry.h"
#include "setup/cluster/pacemaker_cluster.h"
#include "setup/progress/product_key.h"

namespace drelm::setup::cluster {
namespace {

// Answers one-letter questions about the cluster. GetClusterDetails reads 'V' from the registry
// store itself and passes the node letters to a ClusterInfo provider, whose failures it logs and
// whose empty text it replaces. CreateConfiguredClusterInfo picks that provider from the product
// key.
constexpr int32_t kEInvalidArg = static_cast<int32_t>(0x80070057u);

bool IsNodeLetter(char what) { return what == 'C' || what == 'N' || what == 'D' || what == 'I' || what == 'S'; }

// The provider of a server in no cluster.
class NoClusterInfo : public ClusterInfo {
 public:
  ClusterAnswer Details(std::string_view, char) override { return {kNoClusterNamespace, {}}; }
};

}  // namespace

std::unique_ptr<ClusterInfo> CreateNoClusterInfo() { return std::make_unique<NoClusterInfo>(); }

ClusterAnswer GetClusterDetails(ClusterInfo& info, std::string_view computer, char what) {
  if (what == 'V') {
    // A missing value reads as 0. The number is printed signed, so 0xFFFFFFFF gives "-1".
    const uint32_t version =
        common::RegReadDword(platform::registry::HKEY_LOCAL_MACHINE, kProductSettingsKey, u"Version", 0);
    return {0, std::to_string(static_cast<int32_t>(version))};
  }
  // Other letters stop here and never reach the provider.
  if (!IsNodeLetter(what)) return {kEInvalidArg, kNoDetailsFound};
  ClusterAnswer answer = info.Details(computer, what);
  // Only negative results are failures; a provider's positive "nothing found" code passes without
  // a log line.
  if (answer.result < 0) {
    const std::string name(computer);
    common::LogPrintf(1, "Failed to get the cluster details for '%s' (0x%08X)", name.c_str(),
                      static_cast<uint32_t>(answer.result));
  }
  if (answer.text.empty()) answer.text = kNoDetailsFound;
  return answer;
}

}  // namespace drelm::setup::cluster

namespace drelm::setup::cluster {

std::unique_ptr<ClusterInfo> CreateConfiguredClusterInfo() {
  char name[64] = {};
  common::RegReadStringADefault(platform::registry::HKEY_LOCAL_MACHINE, kProductKey, kClusterProviderValue, name,
                                sizeof name, "none");
  std::string provider(name);
  // Lower-casing lets "Pacemaker" match; any other name falls through to the provider without a
  // cluster.
  for (char& c : provider) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (provider == "pacemaker") return CreatePacemakerClusterInfo();
  return CreateNoClusterInfo();
}

}  // namespace drelm::setup::cluster
