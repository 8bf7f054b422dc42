// domain_match.cpp - exact, subdomain and first-label matching of mail domains.
#include "engine/domains/domain_match.h"

#include <string>

#include "engine/domains/group_members.h"

namespace drelm::engine::domains {

bool DomainNameMatches(std::u16string_view configured, std::u16string_view senderDomain) {
  if (!configured.empty() && configured.front() == u'@') configured.remove_prefix(1);
  if (configured.empty() || senderDomain.empty()) return false;
  const std::u16string name = FoldCase(configured);
  const std::u16string domain = FoldCase(senderDomain);
  if (domain == name) return true;
  if (domain.size() > name.size() && domain.ends_with(name) &&
      domain[domain.size() - name.size() - 1] == u'.') {
    return true;
  }
  if (name.find(u'.') == std::u16string::npos) {
    const size_t dot = domain.find(u'.');
    return dot != std::u16string::npos && std::u16string_view(domain).substr(0, dot) == name;
  }
  return false;
}

}  // namespace drelm::engine::domains
