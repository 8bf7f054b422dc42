// local_host.h - this computer's names and first IPv4 address, for the server fields of
// disclaimers ("Server name", "Server FQDN", "Server IP").
//
// Resolution goes through the system resolver (hosts file, DNS), so it may block for the
// resolver's time-out; callers run it once at start, never per message.
#pragma once

#include <optional>
#include <string>

#include "engine/insert/insert_types.h"

namespace drelm::engine::util {

// LocalHostNames - what GetLocalHostNames found; fields it could not learn stay empty.
struct LocalHostNames {
  std::u16string hostName;  // gethostname()
  std::u16string fullName;  // the resolver's canonical name of hostName
  std::string addressText;  // first IPv4 address, "%d.%d.%d.%d"
};

// GetLocalHostNames - the names and address, or nullopt when the host name itself is not
// available (logged at level 2). A name that does not resolve gives the host name alone.
[[nodiscard]] std::optional<LocalHostNames> GetLocalHostNames(
    insert::InsertSink& sink = insert::NoOpSink());

}  // namespace drelm::engine::util
