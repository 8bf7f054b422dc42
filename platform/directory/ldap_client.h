// ldap_client.h - the libldap and liblber functions the directory calls, taken from the
// libraries opened at the first directory call (platform/library/shared_library.h).
//
// Contract: LdapClient() is null when a library or one of its functions is missing; the
// directory then answers as for a server it cannot reach (LdapMissing says why).
#pragma once

#include <ldap.h>
#include <ldap_schema.h>

#include <string>

namespace drelm::platform::directory {

struct LdapFunctions {
  decltype(&::ldap_initialize) initialize;
  decltype(&::ldap_set_option) set_option;
  decltype(&::ldap_get_option) get_option;
  decltype(&::ldap_sasl_bind_s) sasl_bind_s;
  decltype(&::ldap_unbind_ext_s) unbind_ext_s;
  decltype(&::ldap_search_ext) search_ext;
  decltype(&::ldap_result) result;
  decltype(&::ldap_abandon_ext) abandon_ext;
  decltype(&::ldap_parse_result) parse_result;
  decltype(&::ldap_msgfree) msgfree;
  decltype(&::ldap_msgtype) msgtype;
  decltype(&::ldap_first_message) first_message;
  decltype(&::ldap_next_message) next_message;
  decltype(&::ldap_get_dn) get_dn;
  decltype(&::ldap_first_attribute) first_attribute;
  decltype(&::ldap_next_attribute) next_attribute;
  decltype(&::ldap_get_values_len) get_values_len;
  decltype(&::ldap_value_free_len) value_free_len;
  decltype(&::ldap_memfree) memfree;
  decltype(&::ldap_url_parse) url_parse;
  decltype(&::ldap_url_desc2str) url_desc2str;
  decltype(&::ldap_free_urldesc) free_urldesc;
  decltype(&::ldap_str2attributetype) str2attributetype;
  decltype(&::ldap_attributetype_free) attributetype_free;
  decltype(&::ldap_str2objectclass) str2objectclass;
  decltype(&::ldap_objectclass_free) objectclass_free;
  decltype(&::ber_free) ber_free;
};

// LdapClient - the functions, the libraries opened at the first call; null when missing.
[[nodiscard]] const LdapFunctions* LdapClient();

// LdapMissing - why LdapClient() is null.
[[nodiscard]] std::string LdapMissing();

}  // namespace drelm::platform::directory
