// directory_errors.cpp - LDAP result codes as HRESULTs.
#include "platform/directory/directory_errors.h"

#include <ldap.h>

namespace drelm::platform::directory {

HResult HResultFromLdap(int ldap_code) noexcept {
  switch (ldap_code) {
    case LDAP_SUCCESS: return kSOk;
    case LDAP_OPERATIONS_ERROR: return kEDsOperationsError;
    case LDAP_PROTOCOL_ERROR: return kEDsProtocolError;
    case LDAP_TIMELIMIT_EXCEEDED: return kEDsTimeLimitExceeded;
    case LDAP_SIZELIMIT_EXCEEDED: return kEDsSizeLimitExceeded;
    case LDAP_NO_SUCH_ATTRIBUTE: return kEAdsPropertyNotFound;
    case LDAP_NO_SUCH_OBJECT: return kEDsNoSuchObject;
    case LDAP_INVALID_DN_SYNTAX: return kEDsInvalidDnSyntax;
    case LDAP_INAPPROPRIATE_AUTH:
    case LDAP_INVALID_CREDENTIALS: return kELogonFailure;
    case LDAP_INSUFFICIENT_ACCESS: return kEAccessDenied;
    case LDAP_BUSY: return kEDsBusy;
    case LDAP_UNAVAILABLE: return kEDsUnavailable;
    case LDAP_SERVER_DOWN:
    case LDAP_CONNECT_ERROR: return kEDsServerDown;
    case LDAP_TIMEOUT: return kETimeout;
    case LDAP_FILTER_ERROR: return kEDsFilterUnknown;
    case LDAP_NO_MEMORY: return kEOutOfMemory;
    case LDAP_PARAM_ERROR: return kEInvalidArg;
    default: return kEFail;
  }
}

}  // namespace drelm::platform::directory
