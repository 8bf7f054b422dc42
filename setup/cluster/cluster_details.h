// cluster_details.h - the answers of WMIGetClusterDetails and the mail of
// SendMessageToRecipient, as the service asks for them on behalf of the console.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "setup/cluster/cluster_info.h"

namespace drelm::setup::cluster {

// GetClusterDetails - the answer for what about computer: 'V' the configuration version
// (`Settings` "Version"), the others from info. The text is "No details found" when nothing
// was found; the result an HRESULT.
[[nodiscard]] ClusterAnswer GetClusterDetails(ClusterInfo& info, std::string_view computer, char what);

}  // namespace drelm::setup::cluster
