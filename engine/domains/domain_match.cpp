// domain_match.cpp - exact, subdomain and first-label matching of mail domains.
#include "engine/domains/domain_match.h"

#include "engine/domains/group_members.h"

namespace drelm::engine::domains {

std::u16string FoldDomainName(std::u16string_view configured) {
  if (!configured.empty() && configured.front() == u'@') configured.remove_prefix(1);
  return FoldCase(configured);
}

bool DomainNameMatchesFolded(std::u16string_view name, std::u16string_view domain) noexcept {
  if (name.empty() || domain.empty()) return false;
  if (domain == name) return true;
  if (domain.size() > name.size() && domain.ends_with(name) &&
      domain[domain.size() - name.size() - 1] == u'.') {
    return true;
  }
  if (name.find(u'.') == std::u16string_view::npos) {
    const size_t dot = domain.find(u'.');
    return dot != std::u16string_view::npos && domain.substr(0, dot) == name;
  }
  return false;
}

bool DomainNameMatches(std::u16string_view configured, std::u16string_view senderDomain) {
  return DomainNameMatchesFolded(FoldDomainName(configured), FoldCase(senderDomain));
}

}  // namespace drelm::engine::domains
