// directory.h - the directory service on an OpenLDAP client, in place of ADSI.
//
// A DirectoryConnection is one bound LDAP session to the server that a path names. Binding
// opens it the way ADSI opens an object: with a user name and a password (a simple bind) or,
// without them, with the caller's own identity (an anonymous bind here). A user name with an
// empty password is refused before anything is sent: LDAP would take it as an unauthenticated
// bind and answer as if the logon had worked.
//
// Where the directory is, and what it looks like, is a DirectoryOptions record: the server for
// paths that name none, the profile (AD or RFC schema names) and the time limits. Options come
// from the environment (DirectoryOptionsFromEnvironment), so the tests and the demo can point
// the same programs at a private server:
//   DRELM_LDAP_URI       the default server ("ldap://dc1.example.com/"); unset: libldap's own
//                        default (ldap.conf or ldaprc "URI"), else ldap://localhost/
//   DRELM_LDAP_PROFILE   "ad" (default) or "rfc"
//   DRELM_LDAP_TIMEOUT   seconds allowed for connecting and for each operation (default 30)
//
// Results are HRESULTs in the values ADSI uses; see directory_errors.h.
//
// Contract: a connection is used by one thread at a time; every call creates its own
// connection, so there is no shared state between callers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory/directory_errors.h"
#include "platform/directory/directory_path.h"
#include "platform/directory/directory_schema.h"

namespace drelm::platform::directory {

// DirectoryProfile - the schema names of one kind of directory server.
struct DirectoryProfile {
  std::string_view name;                          // "ad" or "rfc"
  std::string_view user_class;                    // objectClass of users
  std::span<const std::string_view> group_classes;
  std::span<const std::string_view> member_attributes;
  std::string_view name_attribute;                // what ADSI calls an object's "name"
  std::string_view naming_context_attribute;      // root-entry attribute with the default base
  uint16_t global_catalog_port;                   // port of "GC://" paths without one
  std::string_view computer_class;
  std::string_view account_attribute;             // login name of a user or computer account
  std::span<const std::string_view> search_attributes;  // what an object search looks at
};

[[nodiscard]] const DirectoryProfile& ActiveDirectoryProfile() noexcept;
[[nodiscard]] const DirectoryProfile& RfcDirectoryProfile() noexcept;

struct DirectoryOptions {
  std::string default_uri;  // empty: libldap's configured default
  const DirectoryProfile* profile = &ActiveDirectoryProfile();
  std::chrono::seconds timeout{30};
};

// DirectoryOptionsFromEnvironment - the options described at the top of this file.
[[nodiscard]] DirectoryOptions DirectoryOptionsFromEnvironment();

// DirectoryConfigured - whether a directory server is named (the options' default server, or
// a "URI" or "HOST" in libldap's configuration: ldap.conf, ldaprc, LDAPURI, LDAPHOST); without
// one, a search would only try this computer. libldap is loaded only when one is named.
[[nodiscard]] bool DirectoryConfigured(const DirectoryOptions& options);

// Credentials - an explicit logon. Absent: the caller's own identity.
struct Credentials {
  std::string user;
  std::string password;
};

// DirectoryEntry - one object as read: its DN and the requested attributes' values.
struct DirectoryEntry {
  std::string dn;
  std::vector<std::pair<std::string, std::vector<std::string>>> attributes;

  // Values - the values of an attribute (name compared without case); null when absent.
  [[nodiscard]] const std::vector<std::string>* Values(std::string_view name) const noexcept;
  // First - the first value of an attribute; null when absent.
  [[nodiscard]] const std::string* First(std::string_view name) const noexcept;
  // HasClass - true when objectClass holds one of the classes (read objectClass to use it).
  [[nodiscard]] bool HasClass(std::span<const std::string_view> classes) const noexcept;
};

enum class SearchScope { kBase, kOneLevel, kSubtree };

// SearchRequest - one search; time_limit 0 leaves the server's and the options' limits.
struct SearchRequest {
  std::string base;
  SearchScope scope = SearchScope::kSubtree;
  std::string filter;
  std::vector<std::string> attributes;
  std::chrono::seconds time_limit{0};
  int size_limit = 0;
};

class DirectoryConnection {
 public:
  // Open - connect to the server of path (or the default server) and bind. The port is the
  // path's, else 3268-style profile port for "GC://", else the default server's.
  [[nodiscard]] static HResult Open(const DirectoryPath& path,
                                    const std::optional<Credentials>& credentials,
                                    const DirectoryOptions& options,
                                    std::unique_ptr<DirectoryConnection>* out);
  ~DirectoryConnection();
  DirectoryConnection(const DirectoryConnection&) = delete;
  DirectoryConnection& operator=(const DirectoryConnection&) = delete;

  [[nodiscard]] const DirectoryOptions& options() const noexcept { return options_; }
  [[nodiscard]] const DirectoryProfile& profile() const noexcept { return *options_.profile; }
  // Uri - the server's LDAP URI ("ldap://host:port").
  [[nodiscard]] const std::string& uri() const noexcept { return uri_; }

  // Search - runs the search and hands each entry to on_entry in the server's order; a false
  // return from on_entry abandons the search (S_OK). Returns the search's result.
  [[nodiscard]] HResult Search(const SearchRequest& request,
                               const std::function<bool(DirectoryEntry&&)>& on_entry);

  // ReadEntry - one object's attributes (a base search); no such object is its error.
  [[nodiscard]] HResult ReadEntry(std::string_view dn, std::span<const std::string> attributes,
                                  DirectoryEntry* out);

  // ReadEntries - many objects at once, the requests pipelined on this connection. out gets
  // one slot per DN in the same order; an object that cannot be read leaves its slot empty.
  // Returns S_OK, or the failure that broke the connection.
  [[nodiscard]] HResult ReadEntries(std::span<const std::string> dns,
                                    std::span<const std::string> attributes,
                                    std::vector<std::optional<DirectoryEntry>>* out);

  // ReadRootEntry - the root DSE's attributes.
  [[nodiscard]] HResult ReadRootEntry(std::span<const std::string> attributes,
                                      DirectoryEntry* out);

  // DefaultNamingContext - the profile's default base DN from the root DSE.
  [[nodiscard]] HResult DefaultNamingContext(std::string* out);

  // Schema - the server's schema, read once per connection.
  [[nodiscard]] HResult Schema(const DirectorySchema** out);

 private:
  DirectoryConnection(void* ldap, std::string uri, DirectoryOptions options);

  void* ldap_;  // LDAP*
  std::string uri_;
  DirectoryOptions options_;
  std::unique_ptr<DirectorySchema> schema_;
};

// DirectoryObject - an object bound through a path: its connection and its entry.
struct DirectoryObject {
  std::unique_ptr<DirectoryConnection> connection;
  DirectoryPath path;
  DirectoryEntry entry;  // objectClass, the profile's name attribute and member attributes

  // IsGroup - the entry has one of the profile's group classes.
  [[nodiscard]] bool IsGroup() const noexcept;
};

// BindDirectoryObject - ADsOpenObject / ADsGetObject: connect and bind as the credentials say,
// then resolve the path to an object (an empty DN: the default naming context) and read it.
// A path that is not a directory path or names the root or a schema class gives
// E_ADS_BAD_PATHNAME.
[[nodiscard]] HResult BindDirectoryObject(std::string_view path,
                                          const std::optional<Credentials>& credentials,
                                          const DirectoryOptions& options, DirectoryObject* out);

// BindDirectoryObjectOn - the same over a connection already open to the path's server (for
// an object found through another one); the connection moves into out on success.
[[nodiscard]] HResult BindDirectoryObjectOn(std::unique_ptr<DirectoryConnection>* connection,
                                            DirectoryPath path, DirectoryObject* out);

}  // namespace drelm::platform::directory
