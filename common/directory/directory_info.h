// directory_info.h - other directory data: the default naming context, the current user's
// and this computer's directory data, and the attribute names of the user class.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/directory/directory.h"

namespace drelm::common {

// GetDefaultNamingContext - "LDAP://<prefix>,<context>" or, without a prefix,
// "LDAP://<context>" into buffer (size in characters). E_INVALIDARG without a buffer or with
// size 0; E_NOT_SUFFICIENT_BUFFER (0x8007007A) when the path does not fit. On failure the
// buffer holds an empty text.
HResult GetDefaultNamingContext(char16_t* buffer, size_t size, const char16_t* prefix,
                                const char16_t* user, const char16_t* password);

// GetCurrentUserAttribute - an attribute of the directory account of the user this process
// runs as (found by the login name), as text; text is empty on any failure.
HResult GetCurrentUserAttribute(std::u16string_view attribute, std::u16string* text);

// GetADComputerName - this computer's DN in the directory; else its NetBIOS-style name
// (the host name's first label, upper-case, at most 15 characters) and S_OK; else
// "[unknown]" and the directory's failure. Always writes a text (cut to the buffer).
HResult GetADComputerName(char16_t* buffer, size_t size);

// GetUserClassAttributes - the attribute names a class must and then may carry (superior
// classes included), each once. A null path means "LDAP://schema/user" (under the RFC
// profile: its user class). E_POINTER without out; a path that names no schema class gives
// E_ADS_BAD_PATHNAME, an unknown class E_DS_NO_SUCH_OBJECT.
HResult GetUserClassAttributes(const char16_t* class_path, const char16_t* user,
                               const char16_t* password, std::vector<std::u16string>* out);

}  // namespace drelm::common
