// header_address.cpp - address lists over GMime's RFC 5322 parser.
#include "engine/message/header_address.h"

#include "engine/message/gmime_support.h"
#include "engine/message/header_lines.h"
#include "engine/message/recent_parses.h"
#include "platform/text/utf.h"

namespace drelm::engine::message {

namespace {

// Collect - the addr-specs of a parsed list, group members included, in order.
void Collect(InternetAddressList* list, std::vector<std::string>& out) {
  const int count = internet_address_list_length(list);
  for (int i = 0; i < count; ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
      Collect(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), out);
      continue;
    }
    if (!INTERNET_ADDRESS_IS_MAILBOX(address)) continue;
    const char* spec = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
    if (!spec) continue;
    const std::string_view text(spec);
    if (text.find('@') == std::string_view::npos) continue;
    out.emplace_back(text);
  }
}

// AddrSpecs - the addr-specs of the unfolded address text value.
std::vector<std::string> AddrSpecs(const std::string& value) {
  thread_local RecentParses<std::vector<std::string>> recent;
  if (const std::vector<std::string>* kept = recent.Find(value)) return *kept;
  std::vector<std::string> specs;
  EnsureGMime();
  GObjectPtr<InternetAddressList> list(internet_address_list_parse(nullptr, value.c_str()));
  if (list) Collect(list.get(), specs);
  recent.Keep(value, specs);
  return specs;
}

}  // namespace

std::vector<std::string> ParseAddressList(std::string_view text, bool keepBrackets) {
  const std::string value = Unfold(text);
  if (value.find('@') == std::string::npos) return {};
  std::vector<std::string> out = AddrSpecs(value);
  if (keepBrackets) {
    for (std::string& address : out) address = "<" + address + ">";
  }
  return out;
}

std::optional<std::string> GetAddress(std::string_view text, bool keepBrackets) {
  std::vector<std::string> all = ParseAddressList(text, keepBrackets);
  if (all.empty()) return std::nullopt;
  return std::move(all.front());
}

std::optional<std::u16string> GetAddress(std::u16string_view text, bool keepBrackets) {
  const std::optional<std::string> address =
      GetAddress(platform::text::Utf16ToUtf8(text), keepBrackets);
  if (!address) return std::nullopt;
  return platform::text::Utf8ToUtf16(*address);
}

std::string JoinAddresses(const std::vector<std::string>& addresses) {
  std::string joined;
  for (const std::string& address : addresses) {
    if (!joined.empty()) joined += ',';
    joined += address;
  }
  return joined;
}

std::optional<std::string> GetHeaderAddress(std::string_view text, std::string_view name) {
  const std::optional<std::string> value = GetHeaderValue(text, name);
  return value ? GetAddress(*value, false) : std::nullopt;
}

std::optional<std::string> GetHeaderAddressList(std::string_view text, std::string_view name) {
  const std::optional<std::string> value = GetHeaderValue(text, name);
  if (!value) return std::nullopt;
  const std::vector<std::string> all = ParseAddressList(*value, false);
  if (all.empty()) return std::nullopt;
  return JoinAddresses(all);
}

int IsAddressInDomain(std::string_view address, std::string_view domain) noexcept {
  const size_t at = address.rfind('@');
  if (at == std::string_view::npos) return 1;
  if (!domain.empty() && domain.front() == '@') domain.remove_prefix(1);
  return StartsWithNoCase(address.substr(at + 1), domain) ? 0 : -1;
}

}  // namespace drelm::engine::message
