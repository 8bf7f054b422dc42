// directory.cpp - LDAP connections, binds, searches and reads.
#include "platform/directory/directory.h"

#include <signal.h>
#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <fstream>

#include "platform/directory/ldap_client.h"

namespace drelm::platform::directory {
namespace {

constexpr std::string_view kAdGroupClasses[] = {"group"};
constexpr std::string_view kAdMemberAttributes[] = {"member"};
constexpr std::string_view kAdSearchAttributes[] = {"name", "mail", "userPrincipalName",
                                                    "sAMAccountName"};
constexpr std::string_view kRfcGroupClasses[] = {"groupOfNames", "groupOfUniqueNames"};
constexpr std::string_view kRfcMemberAttributes[] = {"member", "uniqueMember"};
constexpr std::string_view kRfcSearchAttributes[] = {"cn", "mail", "uid"};

constexpr DirectoryProfile kActiveDirectory{
    "ad", "user", kAdGroupClasses, kAdMemberAttributes, "name", "defaultNamingContext", 3268,
    "computer", "sAMAccountName", kAdSearchAttributes};
constexpr DirectoryProfile kRfc{
    "rfc", "inetOrgPerson", kRfcGroupClasses, kRfcMemberAttributes, "cn", "namingContexts", 0,
    "device", "uid", kRfcSearchAttributes};

// How many reads ReadEntries keeps in flight on one connection. Servers close sessions with
// too many pending requests (slapd's conn_max_pending is 100 for anonymous sessions).
constexpr size_t kReadWindow = 64;

// SigpipeGuard - keeps SIGPIPE away from the process while this thread talks to the server:
// libldap writes to sockets without MSG_NOSIGNAL, and a server that drops the connection
// must give an error, not end the mail host. A SIGPIPE raised meanwhile is taken off the
// thread before the old mask comes back.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        timespec none{};
        sigtimedwait(&pipe_, nullptr, &none);
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool was_pending_ = false;
};

LDAP* Ld(void* p) { return static_cast<LDAP*>(p); }

// L - the client library's functions, where a connection or a message shows they were loaded.
const LdapFunctions& L() { return *LdapClient(); }

bool EqualsNoCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

timeval Seconds(std::chrono::seconds s) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(s.count());
  return tv;
}

struct MessageDeleter {
  void operator()(LDAPMessage* m) const { L().msgfree(m); }
};
using Message = std::unique_ptr<LDAPMessage, MessageDeleter>;

// ParseEntry - one search entry as a DirectoryEntry.
DirectoryEntry ParseEntry(LDAP* ld, LDAPMessage* msg) {
  DirectoryEntry entry;
  if (char* dn = L().get_dn(ld, msg)) {
    entry.dn = dn;
    L().memfree(dn);
  }
  BerElement* ber = nullptr;
  for (char* attr = L().first_attribute(ld, msg, &ber); attr;
       attr = L().next_attribute(ld, msg, ber)) {
    std::vector<std::string> values;
    if (berval** vals = L().get_values_len(ld, msg, attr)) {
      for (berval** v = vals; *v; ++v) values.emplace_back((*v)->bv_val, (*v)->bv_len);
      L().value_free_len(vals);
    }
    entry.attributes.emplace_back(attr, std::move(values));
    L().memfree(attr);
  }
  if (ber) L().ber_free(ber, 0);
  return entry;
}

// AttributeList - a null-terminated char* array over the strings (which must outlive it).
std::vector<char*> AttributeList(std::span<const std::string> attributes) {
  std::vector<char*> list;
  for (const std::string& a : attributes) list.push_back(const_cast<char*>(a.c_str()));
  list.push_back(nullptr);
  return list;
}

// ResultCode - the result code of a search-result message.
int ResultCode(LDAP* ld, LDAPMessage* msg) {
  int code = LDAP_OTHER;
  if (L().parse_result(ld, msg, &code, nullptr, nullptr, nullptr, nullptr, 0) != LDAP_SUCCESS)
    return LDAP_OTHER;
  return code;
}

// ServerUri - the LDAP URI of the server a path names.
HResult ServerUri(const DirectoryPath& path, const DirectoryOptions& options, std::string* out) {
  uint16_t gc_port = options.profile->global_catalog_port;
  bool gc = path.scheme == PathScheme::kGlobalCatalog;
  if (!path.server.empty()) {
    *out = "ldap://" + path.server;
    bool has_port = path.server.front() == '['
                        ? path.server.find("]:") != std::string::npos
                        : path.server.find(':') != std::string::npos;
    if (gc && !has_port && gc_port != 0) *out += ":" + std::to_string(gc_port);
    return kSOk;
  }
  std::string uri = options.default_uri;
  if (uri.empty()) {
    char* configured = nullptr;
    if (L().get_option(nullptr, LDAP_OPT_URI, &configured) == LDAP_OPT_SUCCESS && configured) {
      uri = configured;
      L().memfree(configured);
    }
  }
  if (uri.empty()) uri = "ldap://localhost";
  uri = uri.substr(0, uri.find(' '));  // the first of a list of servers
  if (!gc || gc_port == 0) {
    *out = uri;
    return kSOk;
  }
  LDAPURLDesc* desc = nullptr;
  if (L().url_parse(uri.c_str(), &desc) != LDAP_URL_SUCCESS) return kEAdsBadPathname;
  desc->lud_port = gc_port;
  free(desc->lud_dn);  // the server only
  desc->lud_dn = nullptr;
  char* text = L().url_desc2str(desc);
  L().free_urldesc(desc);
  if (!text) return kEOutOfMemory;
  *out = text;
  L().memfree(text);
  return kSOk;
}

// Where Debian's libldap reads its system-wide defaults.
constexpr char kLdapSystemConfiguration[] = "/etc/ldap/ldap.conf";

// NamesServer - whether the libldap configuration file at path has a "URI" or "HOST" line.
bool NamesServer(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos) continue;
    const size_t end = line.find_first_of(" \t", at);
    if (end == std::string::npos) continue;  // a keyword without a value sets nothing
    const std::string_view keyword = std::string_view(line).substr(at, end - at);
    if (EqualsNoCase(keyword, "URI") || EqualsNoCase(keyword, "HOST")) return true;
  }
  return false;
}

// LdapConfigurationNamesServer - whether any place libldap reads its defaults from (the
// LDAPURI and LDAPHOST variables, the system file or the one LDAPCONF names, the user's
// ldaprc files or those LDAPRC names) names a server. LDAPNOINIT turns all of them off.
bool LdapConfigurationNamesServer() {
  if (std::getenv("LDAPNOINIT") != nullptr) return false;
  if (std::getenv("LDAPURI") != nullptr || std::getenv("LDAPHOST") != nullptr) return true;
  std::vector<std::string> files{kLdapSystemConfiguration};
  if (const char* conf = std::getenv("LDAPCONF")) files.emplace_back(conf);
  std::vector<std::string> userFiles{"ldaprc"};
  if (const char* rc = std::getenv("LDAPRC")) userFiles.emplace_back(rc);
  const char* home = std::getenv("HOME");
  for (const auto& name : userFiles) {
    if (home != nullptr && *home != '\0') {
      files.push_back(std::string(home) + "/" + name);
      files.push_back(std::string(home) + "/." + name);
    }
    files.push_back(name);
  }
  return std::any_of(files.begin(), files.end(), NamesServer);
}

}  // namespace

const DirectoryProfile& ActiveDirectoryProfile() noexcept { return kActiveDirectory; }
const DirectoryProfile& RfcDirectoryProfile() noexcept { return kRfc; }

bool DirectoryConfigured(const DirectoryOptions& options) {
  if (!options.default_uri.empty()) return true;
  // libldap always answers with a server (its built-in ldap://localhost); only one named in its
  // configuration counts, and without one the client library is not even loaded.
  if (!LdapConfigurationNamesServer()) return false;
  if (LdapClient() == nullptr) return false;  // no client library: no directory to name
  char* configured = nullptr;
  if (L().get_option(nullptr, LDAP_OPT_URI, &configured) != LDAP_OPT_SUCCESS || configured == nullptr) return false;
  const bool set = *configured != '\0';
  L().memfree(configured);
  return set;
}

DirectoryOptions DirectoryOptionsFromEnvironment() {
  DirectoryOptions options;
  if (const char* uri = std::getenv("DRELM_LDAP_URI")) options.default_uri = uri;
  if (const char* profile = std::getenv("DRELM_LDAP_PROFILE"); profile &&
      EqualsNoCase(profile, "rfc"))
    options.profile = &kRfc;
  if (const char* timeout = std::getenv("DRELM_LDAP_TIMEOUT")) {
    long seconds = std::strtol(timeout, nullptr, 10);
    if (seconds > 0) options.timeout = std::chrono::seconds(seconds);
  }
  return options;
}

const std::vector<std::string>* DirectoryEntry::Values(std::string_view name) const noexcept {
  for (const auto& [attribute, values] : attributes)
    if (EqualsNoCase(attribute, name)) return &values;
  return nullptr;
}

const std::string* DirectoryEntry::First(std::string_view name) const noexcept {
  const std::vector<std::string>* values = Values(name);
  return values && !values->empty() ? &values->front() : nullptr;
}

bool DirectoryEntry::HasClass(std::span<const std::string_view> classes) const noexcept {
  const std::vector<std::string>* values = Values("objectClass");
  if (!values) return false;
  for (const std::string& value : *values)
    for (std::string_view cls : classes)
      if (EqualsNoCase(value, cls)) return true;
  return false;
}

DirectoryConnection::DirectoryConnection(void* ldap, std::string uri, DirectoryOptions options)
    : ldap_(ldap), uri_(std::move(uri)), options_(std::move(options)) {}

DirectoryConnection::~DirectoryConnection() {
  SigpipeGuard guard;
  if (ldap_) L().unbind_ext_s(Ld(ldap_), nullptr, nullptr);
}

HResult DirectoryConnection::Open(const DirectoryPath& path,
                                  const std::optional<Credentials>& credentials,
                                  const DirectoryOptions& options,
                                  std::unique_ptr<DirectoryConnection>* out) {
  out->reset();
  // An empty password would make a simple bind unauthenticated: the server answers success
  // and the caller would read with anonymous rights while believing it had logged on.
  if (credentials && (credentials->user.empty() || credentials->password.empty()))
    return kELogonFailure;
  if (LdapClient() == nullptr) return kEDsUnavailable;  // no client library: as no server
  SigpipeGuard guard;
  std::string uri;
  if (HResult hr = ServerUri(path, options, &uri); hr != kSOk) return hr;

  LDAP* ld = nullptr;
  if (int rc = L().initialize(&ld, uri.c_str()); rc != LDAP_SUCCESS) {
    return rc == LDAP_PARAM_ERROR ? kEAdsBadPathname : HResultFromLdap(rc);
  }
  std::unique_ptr<DirectoryConnection> connection(new DirectoryConnection(ld, uri, options));
  int version = LDAP_VERSION3;
  timeval timeout = Seconds(options.timeout);
  L().set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  L().set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  L().set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &timeout);
  L().set_option(ld, LDAP_OPT_TIMEOUT, &timeout);

  berval password{};
  const char* user = nullptr;
  if (credentials) {
    user = credentials->user.c_str();
    password.bv_val = const_cast<char*>(credentials->password.data());
    password.bv_len = credentials->password.size();
  }
  // The anonymous bind also opens the connection, so an unreachable server fails here.
  int rc = L().sasl_bind_s(ld, user, LDAP_SASL_SIMPLE, &password, nullptr, nullptr, nullptr);
  if (rc != LDAP_SUCCESS) return HResultFromLdap(rc);
  *out = std::move(connection);
  return kSOk;
}

HResult DirectoryConnection::Search(const SearchRequest& request,
                                    const std::function<bool(DirectoryEntry&&)>& on_entry) {
  SigpipeGuard guard;
  LDAP* ld = Ld(ldap_);
  static constexpr int kScopes[] = {LDAP_SCOPE_BASE, LDAP_SCOPE_ONELEVEL, LDAP_SCOPE_SUBTREE};
  std::vector<char*> attrs = AttributeList(request.attributes);
  std::chrono::seconds limit =
      request.time_limit.count() > 0 ? request.time_limit : options_.timeout;
  timeval timeout = Seconds(limit);
  int msgid = 0;
  int rc = L().search_ext(ld, request.base.c_str(), kScopes[static_cast<int>(request.scope)],
                           request.filter.empty() ? nullptr : request.filter.c_str(),
                           request.attributes.empty() ? nullptr : attrs.data(), 0, nullptr,
                           nullptr, &timeout, request.size_limit, &msgid);
  if (rc != LDAP_SUCCESS) return HResultFromLdap(rc);
  for (;;) {
    // The client waits a little longer than the server's own limit, so the server's
    // "time limit exceeded" (with the entries found so far) normally wins.
    timeval wait = Seconds(limit + std::chrono::seconds(5));
    LDAPMessage* raw = nullptr;
    int type = L().result(ld, msgid, LDAP_MSG_ONE, &wait, &raw);
    Message msg(raw);
    if (type == 0) {
      L().abandon_ext(ld, msgid, nullptr, nullptr);
      return kETimeout;
    }
    if (type < 0) {
      int error = LDAP_OTHER;
      L().get_option(ld, LDAP_OPT_RESULT_CODE, &error);
      return HResultFromLdap(error);
    }
    if (type == LDAP_RES_SEARCH_ENTRY) {
      if (!on_entry(ParseEntry(ld, msg.get()))) {
        L().abandon_ext(ld, msgid, nullptr, nullptr);
        return kSOk;
      }
    } else if (type == LDAP_RES_SEARCH_RESULT) {
      return HResultFromLdap(ResultCode(ld, msg.get()));
    }
    // References are not followed.
  }
}

HResult DirectoryConnection::ReadEntry(std::string_view dn,
                                       std::span<const std::string> attributes,
                                       DirectoryEntry* out) {
  SearchRequest request{std::string(dn), SearchScope::kBase, "(objectClass=*)",
                        {attributes.begin(), attributes.end()}};
  bool found = false;
  HResult hr = Search(request, [&](DirectoryEntry&& entry) {
    *out = std::move(entry);
    found = true;
    return true;
  });
  if (hr == kSOk && !found) hr = kEDsNoSuchObject;
  return hr;
}

HResult DirectoryConnection::ReadEntries(std::span<const std::string> dns,
                                         std::span<const std::string> attributes,
                                         std::vector<std::optional<DirectoryEntry>>* out) {
  SigpipeGuard guard;
  LDAP* ld = Ld(ldap_);
  out->assign(dns.size(), std::nullopt);
  std::vector<char*> attrs = AttributeList(attributes);
  timeval timeout = Seconds(options_.timeout);
  std::deque<std::pair<size_t, int>> in_flight;  // (slot, message id)
  size_t next = 0;
  HResult failure = kSOk;
  while ((next < dns.size() && failure == kSOk) || !in_flight.empty()) {
    while (failure == kSOk && next < dns.size() && in_flight.size() < kReadWindow) {
      int msgid = 0;
      int rc = L().search_ext(ld, dns[next].c_str(), LDAP_SCOPE_BASE, "(objectClass=*)",
                               attrs.data(), 0, nullptr, nullptr, &timeout, 0, &msgid);
      if (rc == LDAP_SERVER_DOWN || rc == LDAP_NO_MEMORY) {
        failure = HResultFromLdap(rc);
      } else if (rc == LDAP_SUCCESS) {
        in_flight.emplace_back(next, msgid);
      }  // a request that cannot be sent (a bad DN) leaves its slot empty
      ++next;
    }
    if (in_flight.empty()) break;
    auto [slot, msgid] = in_flight.front();
    in_flight.pop_front();
    timeval wait = Seconds(options_.timeout);
    LDAPMessage* raw = nullptr;
    int type = L().result(ld, msgid, LDAP_MSG_ALL, &wait, &raw);
    Message chain(raw);
    if (type <= 0) {
      L().abandon_ext(ld, msgid, nullptr, nullptr);
      if (failure == kSOk) failure = type == 0 ? kETimeout : kEDsServerDown;
      continue;
    }
    for (LDAPMessage* m = L().first_message(ld, chain.get()); m;
         m = L().next_message(ld, m)) {
      if (L().msgtype(m) == LDAP_RES_SEARCH_ENTRY) (*out)[slot] = ParseEntry(ld, m);
    }
  }
  return failure;
}

HResult DirectoryConnection::ReadRootEntry(std::span<const std::string> attributes,
                                           DirectoryEntry* out) {
  return ReadEntry("", attributes, out);
}

HResult DirectoryConnection::DefaultNamingContext(std::string* out) {
  out->clear();
  std::string attribute(profile().naming_context_attribute);
  DirectoryEntry root;
  if (HResult hr = ReadRootEntry({&attribute, 1}, &root); hr != kSOk) return hr;
  const std::string* context = root.First(attribute);
  if (!context) return kEAdsPropertyNotFound;
  *out = *context;
  return kSOk;
}

HResult DirectoryConnection::Schema(const DirectorySchema** out) {
  *out = nullptr;
  if (!schema_) {
    static const std::string kSubschemaAttribute[] = {"subschemaSubentry"};
    DirectoryEntry root;
    if (HResult hr = ReadRootEntry(kSubschemaAttribute, &root); hr != kSOk) return hr;
    const std::string* subschema = root.First("subschemaSubentry");
    if (!subschema) return kEAdsPropertyNotFound;
    SearchRequest request{*subschema, SearchScope::kBase, "(objectClass=subschema)",
                          {"attributeTypes", "objectClasses"}};
    auto schema = std::make_unique<DirectorySchema>();
    bool found = false;
    HResult hr = Search(request, [&](DirectoryEntry&& entry) {
      found = true;
      if (const auto* types = entry.Values("attributeTypes"))
        for (const std::string& definition : *types) schema->AddAttributeType(definition);
      if (const auto* classes = entry.Values("objectClasses"))
        for (const std::string& definition : *classes) schema->AddObjectClass(definition);
      return true;
    });
    if (hr != kSOk) return hr;
    if (!found) return kEDsNoSuchObject;
    schema_ = std::move(schema);
  }
  *out = schema_.get();
  return kSOk;
}

bool DirectoryObject::IsGroup() const noexcept {
  return connection && entry.HasClass(connection->profile().group_classes);
}

HResult BindDirectoryObject(std::string_view path_text,
                            const std::optional<Credentials>& credentials,
                            const DirectoryOptions& options, DirectoryObject* out) {
  *out = DirectoryObject{};
  std::optional<DirectoryPath> path = ParseDirectoryPath(path_text);
  if (!path || path->target != PathTarget::kObject) return kEAdsBadPathname;
  std::unique_ptr<DirectoryConnection> connection;
  if (HResult hr = DirectoryConnection::Open(*path, credentials, options, &connection);
      hr != kSOk)
    return hr;
  return BindDirectoryObjectOn(&connection, std::move(*path), out);
}

HResult BindDirectoryObjectOn(std::unique_ptr<DirectoryConnection>* connection,
                              DirectoryPath path, DirectoryObject* out) {
  *out = DirectoryObject{};
  if (path.target != PathTarget::kObject) return kEAdsBadPathname;
  if (path.dn.empty()) {
    if (HResult hr = (*connection)->DefaultNamingContext(&path.dn); hr != kSOk) return hr;
  }
  const DirectoryProfile& profile = (*connection)->profile();
  std::vector<std::string> attributes{"objectClass", std::string(profile.name_attribute)};
  DirectoryEntry entry;
  if (HResult hr = (*connection)->ReadEntry(path.dn, attributes, &entry); hr != kSOk) return hr;
  out->connection = std::move(*connection);
  out->path = std::move(path);
  out->entry = std::move(entry);
  return kSOk;
}

}  // namespace drelm::platform::directory
