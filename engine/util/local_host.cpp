// local_host.cpp - gethostname and getaddrinfo with AI_CANONNAME.
#include "engine/util/local_host.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::engine::util {
namespace {

// HostName - gethostname into a 260-byte buffer, then a 2048-byte one when that was too small.
std::optional<std::string> HostName() {
  for (size_t size : {size_t{260}, size_t{2048}}) {
    std::vector<char> buffer(size, '\0');
    if (::gethostname(buffer.data(), size - 1) == 0) return std::string(buffer.data());
    if (errno != ENAMETOOLONG && errno != EINVAL) break;
  }
  return std::nullopt;
}

struct AddrInfoFree {
  void operator()(addrinfo* list) const noexcept { ::freeaddrinfo(list); }
};

}  // namespace

// GetLocalHostNames - see the header.
std::optional<LocalHostNames> GetLocalHostNames(insert::InsertSink& sink) {
  const auto host = HostName();
  if (!host || host->empty()) {
    sink.LogMsg(2, platform::text::FormatString(u"Failed to get the host name (%d)", errno));
    return std::nullopt;
  }
  LocalHostNames names;
  names.hostName = platform::text::W(*host);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* raw = nullptr;
  if (::getaddrinfo(host->c_str(), nullptr, &hints, &raw) != 0 || raw == nullptr) return names;
  const std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
  if (list->ai_canonname != nullptr) names.fullName = platform::text::W(list->ai_canonname);
  for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    const auto* b = reinterpret_cast<const uint8_t*>(&in->sin_addr.s_addr);
    names.addressText = platform::text::FormatString("%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    break;
  }
  return names;
}

}  // namespace drelm::engine::util
