// directory_search.h - searches of the directory: users by a filter term (the engine's
// directory fields in disclaimers) and objects by a text (the console's pickers).
//
// Filter terms are "attribute=value"; the value is always escaped (RFC 4515), so an address
// such as "x*)(mail=*" is looked for literally and can never widen the search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/directory/directory.h"
#include "platform/directory/directory.h"

namespace drelm::common {

// DirectorySearchValue - one requested attribute of one object found: a text (with its
// length in characters) or bytes (with their count), or neither.
struct DirectorySearchValue {
  std::optional<std::u16string> text;
  std::optional<std::vector<uint8_t>> bytes;
  size_t length = 0;
};

// DirectorySearchRow - the values of one object, one per requested attribute in the order
// of the request; filled counts the values that hold a text or bytes.
struct DirectorySearchRow {
  std::vector<DirectorySearchValue> values;
  size_t filled = 0;
};

// DirectorySearch - a bound search root: its connection, the base DN and the time limit.
struct DirectorySearch {
  std::unique_ptr<platform::directory::DirectoryConnection> connection;
  std::string base;
  uint32_t time_limit_seconds = 0;  // 0: none of its own
};

// BindDirectoryPath - a search root. A path beginning with "LDAP://" or "GC://" is used as
// given; null or any other text means the default naming context of the default server.
HResult BindDirectoryPath(DirectorySearch* out, const char16_t* path, const char16_t* user,
                          const char16_t* password);

// FindDirectoryUser - E_POINTER without rows; empties them, binds the default naming context
// with the credentials, applies the time limit (seconds, 0: none) and runs
// SearchDirectoryUsers.
HResult FindDirectoryUser(std::u16string_view term, std::span<const std::u16string> names,
                          std::vector<DirectorySearchRow>* rows, const char16_t* user,
                          const char16_t* password, uint32_t time_limit_seconds);

// SearchDirectoryUsers - the users matching "(&(objectClass=<user class>)(<term>))", one row
// each in the directory's order, each requested attribute converted by its value kind.
// Returns S_ADS_NOMORE_ROWS (0x5012) after the last row, E_FAIL without rows, E_INVALIDARG
// for a term that is not "attribute=value", or the failure that ended the search (the rows
// read until then stay).
HResult SearchDirectoryUsers(DirectorySearch& search, std::u16string_view term,
                             std::span<const std::u16string> names,
                             std::vector<DirectorySearchRow>* rows);

// ---- Object search for the console's pickers ----

enum DirectoryObjectKind : uint32_t {
  kDirectoryUsers = 0x1,
  kDirectoryGroups = 0x2,
  kDirectoryComputers = 0x4,
};

// DirectoryObjectInfo - what a picker shows and hands back for one object.
struct DirectoryObjectInfo {
  std::u16string name;
  std::u16string object_class;    // the most specific class
  std::u16string path;            // "LDAP://[server/]DN"
  std::u16string principal_name;  // userPrincipalName, empty when none
  std::u16string mail;            // empty when none
};

// SearchDirectoryObjects - objects of the kinds whose name, mail or account name contains
// text (all of those kinds for an empty text), at most max_results of them (0: no limit;
// more give E_DS_SIZELIMIT_EXCEEDED with the first ones listed).
HResult SearchDirectoryObjects(uint32_t kinds, std::u16string_view text, size_t max_results,
                               std::vector<DirectoryObjectInfo>* out, const char16_t* user,
                               const char16_t* password);

// DirectoryObjectText - the text a picker hands back by result kind: 0 the name, 1 the
// class, 2 the path, 3 the principal name or, when that is empty, the mail; other kinds give
// an empty text.
[[nodiscard]] std::u16string DirectoryObjectText(const DirectoryObjectInfo& object,
                                                 int result_kind);

}  // namespace drelm::common
