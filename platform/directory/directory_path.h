// directory_path.h - directory paths ("LDAP://..." and "GC://...") and LDAP escaping.
//
// A directory path names one object the way the configuration and the console store it:
//   LDAP://[server[:port]/]DN          an object (an empty DN: the default naming context)
//   GC://[server[:port]/]DN            the same through the global catalogue
//   LDAP://[server/]rootDSE            the server's root entry
//   LDAP://[server/]schema/CLASS       a class of the directory's schema
// The scheme and the words "rootDSE" and "schema" are matched without regard to case. A "/"
// inside the DN is written "\/" in a path, so the first bare "/" always ends the server part.
//
// Escaping: every value that goes into a DN or a search filter passes through EscapeDnValue
// (RFC 4514) or EscapeFilterValue (RFC 4515); nothing built from a name or an address is ever
// pasted into LDAP text raw.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace drelm::platform::directory {

enum class PathScheme { kLdap, kGlobalCatalog };
enum class PathTarget { kObject, kRootDse, kSchemaClass };

// DirectoryPath - one parsed path.
struct DirectoryPath {
  PathScheme scheme = PathScheme::kLdap;
  std::string server;      // "host", "host:port" or "[v6]:port"; empty: the default server
  PathTarget target = PathTarget::kObject;
  std::string dn;          // kObject: the DN ("\/" already turned into "/")
  std::string class_name;  // kSchemaClass: the class
};

// IsDirectoryPath - true when text begins with "LDAP://" or "GC://" (any letter case).
[[nodiscard]] bool IsDirectoryPath(std::string_view text) noexcept;

// ParseDirectoryPath - the parts of a path; nothing when it is not a directory path or its
// server part is empty or malformed ("LDAP:///x", "LDAP://host:99999/x").
[[nodiscard]] std::optional<DirectoryPath> ParseDirectoryPath(std::string_view text);

// FormatDirectoryPath - the path text of parsed parts; parsing it gives the same parts.
[[nodiscard]] std::string FormatDirectoryPath(const DirectoryPath& path);

// EscapeDnValue - an attribute value as it may stand in a DN (RFC 4514 section 2.4).
[[nodiscard]] std::string EscapeDnValue(std::string_view value);

// EscapeFilterValue - an assertion value as it may stand in a filter (RFC 4515 section 3):
// "*", "(", ")", "\" and NUL become \2a, \28, \29, \5c and \00.
[[nodiscard]] std::string EscapeFilterValue(std::string_view value);

// EscapeFilterTerm - an "attribute=value" term with its value escaped; the attribute part is
// kept when it is a plain attribute description (letters, digits, "-", ";", ".") and nothing is
// returned otherwise, so a term can never add filter structure.
[[nodiscard]] std::optional<std::string> EscapeFilterTerm(std::string_view term);

}  // namespace drelm::platform::directory
