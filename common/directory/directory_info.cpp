// directory_info.cpp - naming context, current user, computer name and class attributes.
#include "common/directory/directory_info.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>

#include "common/directory/directory_search.h"
#include "common/strings/strings.h"
#include "platform/text/utf.h"

namespace drelm::common {
namespace dir = platform::directory;
using platform::text::Utf16ToUtf8;
using platform::text::Utf8ToUtf16;

namespace {

// FindAccountDn - the DN of the one object of a class whose account attribute is name.
HResult FindAccountDn(DirectorySearch& search, std::string_view object_class,
                      std::string_view attribute, std::string_view name, std::string* dn) {
  dir::SearchRequest request{search.base, dir::SearchScope::kSubtree,
                             "(&(objectClass=" + std::string(object_class) + ")(" +
                                 std::string(attribute) + "=" + dir::EscapeFilterValue(name) +
                                 "))",
                             {"1.1"}};  // no attributes, the DN is enough
  request.size_limit = 1;
  dn->clear();
  HResult hr = search.connection->Search(request, [&](dir::DirectoryEntry&& entry) {
    *dn = std::move(entry.dn);
    // One DN is all that is wanted, so the callback answers false, unlike the collecting searches,
    // which answer true for each entry.
    return false;
  });
  if (hr != dir::kSOk) return hr;
  // A search that succeeds without an entry becomes a failure, so callers can take S_OK to mean
  // that dn is filled.
  return dn->empty() ? dir::kEDsNoSuchObject : dir::kSOk;
}

std::string HostName() {
  // gethostname need not terminate a name it cuts. The zeroed array and the size reduced by one
  // keep a terminator at the end in any case.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace

HResult GetDefaultNamingContext(char16_t* buffer, size_t size, const char16_t* prefix,
                                const char16_t* user, const char16_t* password) {
  if (!buffer || size == 0) return dir::kEInvalidArg;
  // Emptying the buffer first is what makes each later failure return leave an empty text.
  buffer[0] = 0;
  std::unique_ptr<dir::DirectoryConnection> connection;
  if (HResult hr = dir::DirectoryConnection::Open({}, DirectoryLogon(user, password),
                                                  dir::DirectoryOptionsFromEnvironment(),
                                                  &connection);
      hr != dir::kSOk)
    return hr;
  dir::DirectoryPath path;
  if (HResult hr = connection->DefaultNamingContext(&path.dn); hr != dir::kSOk) return hr;
  if (prefix) path.dn = Utf16ToUtf8(prefix) + "," + path.dn;
  std::u16string text = Utf8ToUtf16(dir::FormatDirectoryPath(path));
  // The extra character is the terminator: a path of 40 characters needs a size of at least 41.
  // Testing before the copy means that no cut path is ever handed out.
  if (text.size() + 1 > size) return dir::kEInsufficientBuffer;
  WStrCopy(buffer, size, text.c_str());
  return dir::kSOk;
}

HResult GetCurrentUserAttribute(std::u16string_view attribute, std::u16string* text) {
  if (!text) return dir::kEPointer;
  text->clear();
  // The effective user id counts, so a process that runs under a changed identity looks up the
  // account it acts as, not the one that started it.
  const passwd* account = getpwuid(geteuid());
  if (!account || !account->pw_name) return dir::kEFail;
  DirectorySearch search;
  if (HResult hr = BindDirectoryPath(&search, nullptr, nullptr, nullptr); hr != dir::kSOk)
    return hr;
  const dir::DirectoryProfile& profile = search.connection->profile();
  std::string dn;
  // The lookup takes two steps: the login name leads to the DN, and the attribute is then read
  // from that one entry.
  if (HResult hr = FindAccountDn(search, profile.user_class, profile.account_attribute,
                                 account->pw_name, &dn);
      hr != dir::kSOk)
    return hr;
  const std::string name = Utf16ToUtf8(attribute);
  dir::DirectoryEntry entry;
  if (HResult hr = search.connection->ReadEntry(dn, {&name, 1}, &entry); hr != dir::kSOk)
    return hr;
  const std::string* value = entry.First(name);
  if (!value) return dir::kEAdsPropertyNotFound;
  *text = Utf8ToUtf16(*value);
  return dir::kSOk;
}

HResult GetADComputerName(char16_t* buffer, size_t size) {
  if (!buffer || size == 0) return dir::kEInvalidArg;
  const std::string host = HostName();
  // Without a dot, find gives npos and substr keeps the whole name; "files.example.com" gives
  // "files".
  const std::string short_name = host.substr(0, host.find('.'));
  DirectorySearch search;
  HResult hr = BindDirectoryPath(&search, nullptr, nullptr, nullptr);
  std::string dn;
  if (hr == dir::kSOk) {
    const dir::DirectoryProfile& profile = search.connection->profile();
    hr = FindAccountDn(search, profile.computer_class, "cn", short_name, &dn);
  }
  if (hr == dir::kSOk) {
    WStrCopy(buffer, size, Utf8ToUtf16(dn).c_str());
    return hr;
  }
  if (!short_name.empty()) {
    // "fileserver-london-02" becomes "FILESERVER-LOND", its first 15 characters in upper case.
    std::string netbios = short_name.substr(0, 15);
    for (char& c : netbios) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    WStrCopy(buffer, size, Utf8ToUtf16(netbios).c_str());
    // The directory's failure is dropped here, so S_OK alone does not tell a caller whether the
    // buffer holds a DN or the short name.
    return dir::kSOk;
  }
  WStrCopy(buffer, size, u"[unknown]");
  // hr is a failure at this point, because the S_OK case has returned above.
  return hr;
}

HResult GetUserClassAttributes(const char16_t* class_path, const char16_t* user,
                               const char16_t* password, std::vector<std::u16string>* out) {
  if (!out) return dir::kEPointer;
  out->clear();
  const dir::DirectoryOptions options = dir::DirectoryOptionsFromEnvironment();
  // The default text serves to get a path of the schema kind; its class name is replaced below by
  // the user class of the active profile. A class named by the caller is kept as given.
  std::optional<dir::DirectoryPath> path =
      dir::ParseDirectoryPath(class_path ? Utf16ToUtf8(class_path) : "LDAP://schema/user");
  if (!path || path->target != dir::PathTarget::kSchemaClass) return dir::kEAdsBadPathname;
  if (!class_path) path->class_name = std::string(options.profile->user_class);

  std::unique_ptr<dir::DirectoryConnection> connection;
  if (HResult hr = dir::DirectoryConnection::Open(*path, DirectoryLogon(user, password),
                                                  options, &connection);
      hr != dir::kSOk)
    return hr;
  const dir::DirectorySchema* schema = nullptr;
  if (HResult hr = connection->Schema(&schema); hr != dir::kSOk) return hr;
  std::vector<std::string> must, may;
  if (!schema->ClassAttributes(path->class_name, &must, &may)) return dir::kEDsNoSuchObject;
  // The order is part of the result: required attributes come first, then the optional ones.
  for (const std::string& name : must) out->push_back(Utf8ToUtf16(name));
  for (const std::string& name : may) out->push_back(Utf8ToUtf16(name));
  return dir::kSOk;
}

}  // namespace drelm::common
