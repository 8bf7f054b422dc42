// ldap_client.cpp - libldap and liblber opened at the first directory call.
#include "platform/directory/ldap_client.h"

#include <mutex>

#include "platform/library/shared_library.h"

namespace drelm::platform::directory {
namespace {

library::SharedLibrary& Ldap() {
  static library::SharedLibrary ldap(DRELM_LDAP_SONAME);
  return ldap;
}

library::SharedLibrary& Lber() {
  static library::SharedLibrary lber(DRELM_LBER_SONAME);
  return lber;
}

std::string& Missing() {
  static std::string missing;
  return missing;
}

// Load - every function, or null with the reason kept.
const LdapFunctions* Load() {
  static LdapFunctions f{};
  bool complete = true;
  auto take = [&complete](library::SharedLibrary& from, auto& slot, const char* name) {
    slot = from.Function<std::remove_pointer_t<std::remove_reference_t<decltype(slot)>>>(name);
    if (slot == nullptr && complete) {
      complete = false;
      Missing() = from.Error();
    }
  };
  take(Ldap(), f.initialize, "ldap_initialize");
  take(Ldap(), f.set_option, "ldap_set_option");
  take(Ldap(), f.get_option, "ldap_get_option");
  take(Ldap(), f.sasl_bind_s, "ldap_sasl_bind_s");
  take(Ldap(), f.unbind_ext_s, "ldap_unbind_ext_s");
  take(Ldap(), f.search_ext, "ldap_search_ext");
  take(Ldap(), f.result, "ldap_result");
  take(Ldap(), f.abandon_ext, "ldap_abandon_ext");
  take(Ldap(), f.parse_result, "ldap_parse_result");
  take(Ldap(), f.msgfree, "ldap_msgfree");
  take(Ldap(), f.msgtype, "ldap_msgtype");
  take(Ldap(), f.first_message, "ldap_first_message");
  take(Ldap(), f.next_message, "ldap_next_message");
  take(Ldap(), f.get_dn, "ldap_get_dn");
  take(Ldap(), f.first_attribute, "ldap_first_attribute");
  take(Ldap(), f.next_attribute, "ldap_next_attribute");
  take(Ldap(), f.get_values_len, "ldap_get_values_len");
  take(Ldap(), f.value_free_len, "ldap_value_free_len");
  take(Ldap(), f.memfree, "ldap_memfree");
  take(Ldap(), f.url_parse, "ldap_url_parse");
  take(Ldap(), f.url_desc2str, "ldap_url_desc2str");
  take(Ldap(), f.free_urldesc, "ldap_free_urldesc");
  take(Ldap(), f.str2attributetype, "ldap_str2attributetype");
  take(Ldap(), f.attributetype_free, "ldap_attributetype_free");
  take(Ldap(), f.str2objectclass, "ldap_str2objectclass");
  take(Ldap(), f.objectclass_free, "ldap_objectclass_free");
  take(Lber(), f.ber_free, "ber_free");
  return complete ? &f : nullptr;
}

std::once_flag loaded;
const LdapFunctions* functions = nullptr;

}  // namespace

const LdapFunctions* LdapClient() {
  std::call_once(loaded, [] { functions = Load(); });
  return functions;
}

std::string LdapMissing() {
  (void)LdapClient();
  return Missing();
}

}  // namespace drelm::platform::directory
