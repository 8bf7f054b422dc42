// directory_search.cpp - user searches with value conversion, and object searches.
#include "common/directory/directory_search.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "platform/text/utf.h"

namespace drelm::common {
namespace dir = platform::directory;
using platform::text::Utf16ToUtf8;
using platform::text::Utf8ToUtf16;

namespace {

DirectorySearchValue TextValue(std::string_view utf8) {
  DirectorySearchValue value;
  value.text = Utf8ToUtf16(utf8);
  // The length counts UTF-16 units without a terminator, not the bytes of the UTF-8 input.
  value.length = value.text->size();
  return value;
}

// TimeText - a GeneralizedTime ("20240102030405Z", fractions allowed) or UTCTime
// ("240102030405Z") as "2024-01-02 03:04:05"; the value itself when it is neither.
std::string TimeText(const std::string& value) {
  size_t digits = 0;
  // Counting ends at the first character that is not a digit, so a fraction or zone mark behind
  // the digits is dropped and the clock time is shown as stored, without conversion.
  while (digits < value.size() && std::isdigit(static_cast<unsigned char>(value[digits])))
    ++digits;
  std::string full;
  if (digits >= 14) {
    full = value.substr(0, 14);
  } else if (digits == 12) {  // two-digit years: 50-99 are 19xx (RFC 5280)
    // "991231235959Z" has 12 digits and begins with '9', so it becomes "19991231235959" and is
    // shown as "1999-12-31 23:59:59".
    full = (value[0] >= '5' ? "19" : "20") + value.substr(0, 12);
  } else {
    return value;
  }
  return full.substr(0, 4) + '-' + full.substr(4, 2) + '-' + full.substr(6, 2) + ' ' +
         full.substr(8, 2) + ':' + full.substr(10, 2) + ':' + full.substr(12, 2);
}

// ConvertColumn - the stored value of one attribute by its value kind.
DirectorySearchValue ConvertColumn(dir::ValueKind kind, const std::vector<std::string>& values) {
  // An empty result has neither text nor bytes, and SearchDirectoryUsers does not count it as
  // filled.
  if (values.empty()) return {};
  const std::string& first = values.front();
  switch (kind) {
    // Only this kind uses all values, joined by single spaces. DNs can contain spaces themselves,
    // so the joined text cannot be split back reliably. The other kinds convert the first value
    // and ignore the rest.
    case dir::ValueKind::kDnString: {
      std::string joined;
      for (const std::string& v : values) {
        if (!joined.empty()) joined += ' ';
        joined += v;
      }
      return TextValue(joined);
    }
    case dir::ValueKind::kCaseExactString:
    case dir::ValueKind::kCaseIgnoreString:
    case dir::ValueKind::kPrintableString:
    case dir::ValueKind::kNumericString:
      return TextValue(first);
    case dir::ValueKind::kBoolean: {
      // Only "TRUE", in any case, counts as true; every other text, "1" included, gives "False".
      bool yes = first.size() == 4 && std::toupper(first[0]) == 'T' &&
                 std::toupper(first[1]) == 'R' && std::toupper(first[2]) == 'U' &&
                 std::toupper(first[3]) == 'E';
      return TextValue(yes ? "True" : "False");
    }
    case dir::ValueKind::kInteger:
    case dir::ValueKind::kLargeInteger: {
      // strtoll sets errno on overflow but does not clear it on success, so an old error would
      // spoil the test below. A number out of range, a text without digits or one with trailing
      // characters gives an empty value; "007" is rewritten as "7".
      errno = 0;
      char* end = nullptr;
      long long number = std::strtoll(first.c_str(), &end, 10);
      if (errno != 0 || end == first.c_str() || *end != '\0') return {};
      return TextValue(std::to_string(number));
    }
    case dir::ValueKind::kUtcTime:
      return TextValue(TimeText(first));
    case dir::ValueKind::kOctetString: {
      if (first.empty()) return {};
      // Binary data goes into bytes and leaves text unset, and here the length counts bytes.
      DirectorySearchValue value;
      value.bytes = std::vector<uint8_t>(first.begin(), first.end());
      value.length = first.size();
      return value;
    }
    case dir::ValueKind::kOther:
      break;
  }
  return {};
}

// ClassClause - "(objectClass=x)" for one class, "(|...)" for several.
std::string ClassClause(std::span<const std::string_view> classes) {
  std::string clause;
  for (std::string_view cls : classes) clause += "(objectClass=" + std::string(cls) + ")";
  return classes.size() == 1 ? clause : "(|" + clause + ")";
}

}  // namespace

HResult BindDirectoryPath(DirectorySearch* out, const char16_t* path, const char16_t* user,
                          const char16_t* password) {
  *out = DirectorySearch{};
  const dir::DirectoryOptions options = dir::DirectoryOptionsFromEnvironment();
  const std::optional<dir::Credentials> credentials = DirectoryLogon(user, password);
  dir::DirectoryPath parsed;
  // A text that does not begin as a directory path is treated like a null path: the search is then
  // based on the default naming context.
  if (path && dir::IsDirectoryPath(Utf16ToUtf8(path))) {
    std::optional<dir::DirectoryPath> given = dir::ParseDirectoryPath(Utf16ToUtf8(path));
    // A schema path can be parsed but has no object to search under, so it is refused.
    if (!given || given->target != dir::PathTarget::kObject) return dir::kEAdsBadPathname;
    parsed = std::move(*given);
  }
  std::unique_ptr<dir::DirectoryConnection> connection;
  if (HResult hr = dir::DirectoryConnection::Open(parsed, credentials, options, &connection);
      hr != dir::kSOk)
    return hr;
  // A path without a DN takes its base from the server just connected to, which is why this
  // follows the Open.
  if (parsed.dn.empty()) {
    if (HResult hr = connection->DefaultNamingContext(&parsed.dn); hr != dir::kSOk) return hr;
  }
  // out is filled only after the last step that can fail, so a failed bind leaves it without a
  // connection, which SearchDirectoryUsers detects.
  out->connection = std::move(connection);
  out->base = std::move(parsed.dn);
  return dir::kSOk;
}

HResult FindDirectoryUser(std::u16string_view term, std::span<const std::u16string> names,
                          std::vector<DirectorySearchRow>* rows, const char16_t* user,
                          const char16_t* password, uint32_t time_limit_seconds) {
  if (!rows) return dir::kEPointer;
  rows->clear();
  DirectorySearch search;
  if (HResult hr = BindDirectoryPath(&search, nullptr, user, password); hr != dir::kSOk)
    return hr;
  search.time_limit_seconds = time_limit_seconds;
  return SearchDirectoryUsers(search, term, names, rows);
}

// Rows are appended, not cleared, so several searches over one bound connection can collect into
// the same vector; FindDirectoryUser clears it beforehand.
HResult SearchDirectoryUsers(DirectorySearch& search, std::u16string_view term,
                             std::span<const std::u16string> names,
                             std::vector<DirectorySearchRow>* rows) {
  if (!rows) return dir::kEFail;
  if (!search.connection) return dir::kEPointer;
  // The term is a whole filter condition, attribute and value, without outer parentheses, as these
  // are added below. A term that cannot be escaped ends the call before anything is sent.
  std::optional<std::string> escaped = dir::EscapeFilterTerm(Utf16ToUtf8(term));
  if (!escaped) return dir::kEInvalidArg;
  dir::DirectoryConnection& connection = *search.connection;

  dir::SearchRequest request;
  request.base = search.base;
  request.filter = "(&(objectClass=" + std::string(connection.profile().user_class) + ")(" +
                   *escaped + "))";
  for (const std::u16string& name : names) request.attributes.push_back(Utf16ToUtf8(name));
  request.time_limit = std::chrono::seconds(search.time_limit_seconds);

  // Value kinds come from the schema; without one every value is taken as text.
  const dir::DirectorySchema* schema = nullptr;
  if (connection.Schema(&schema) != dir::kSOk) schema = nullptr;
  std::vector<dir::ValueKind> kinds;
  // kinds runs parallel to request.attributes; the callback below uses one index for both, so
  // neither may be reordered or filtered alone.
  for (const std::string& attribute : request.attributes)
    kinds.push_back(schema ? schema->KindOf(attribute) : dir::ValueKind::kCaseIgnoreString);

  HResult hr = connection.Search(request, [&](dir::DirectoryEntry&& entry) {
    DirectorySearchRow row;
    // Each row has one slot per requested name, in the order of names. An attribute the entry
    // lacks leaves its slot empty, so column positions stay fixed.
    row.values.resize(request.attributes.size());
    for (size_t i = 0; i < request.attributes.size(); ++i) {
      const std::vector<std::string>* values = entry.Values(request.attributes[i]);
      if (!values) continue;
      row.values[i] = ConvertColumn(kinds[i], *values);
      // An empty text still counts as filled, because the optional is set; only a missing or
      // unconvertible value does not.
      if (row.values[i].text || row.values[i].bytes) ++row.filled;
    }
    rows->push_back(std::move(row));
    return true;
  });
  // A complete search gives S_ADS_NOMORE_ROWS, even when nothing matched, so callers must not
  // compare with S_OK and should look at rows instead.
  return hr == dir::kSOk ? dir::kSAdsNoMoreRows : hr;
}

HResult SearchDirectoryObjects(uint32_t kinds, std::u16string_view text, size_t max_results,
                               std::vector<DirectoryObjectInfo>* out, const char16_t* user,
                               const char16_t* password) {
  if (!out) return dir::kEPointer;
  out->clear();
  DirectorySearch search;
  if (HResult hr = BindDirectoryPath(&search, nullptr, user, password); hr != dir::kSOk)
    return hr;
  dir::DirectoryConnection& connection = *search.connection;
  const dir::DirectoryProfile& profile = connection.profile();

  std::string classes;
  if (kinds & kDirectoryUsers) {
    // AD computers are users too; a user search leaves them out.
    std::string users = "(objectClass=" + std::string(profile.user_class) + ")";
    // Where a profile uses the same class for users and computers, the exclusion would contradict
    // the first condition and match nothing.
    if (profile.computer_class != profile.user_class)
      users = "(&" + users + "(!(objectClass=" + std::string(profile.computer_class) + ")))";
    classes += users;
  }
  // The kinds are bits that can be combined. Each adds a complete clause to classes, and the OR
  // built below accepts an object that fits any of them.
  if (kinds & kDirectoryGroups) classes += ClassClause(profile.group_classes);
  if (kinds & kDirectoryComputers)
    classes += "(objectClass=" + std::string(profile.computer_class) + ")";
  // This can be tested only after the bind, because the class names come from the connection's
  // profile. It catches a kinds value with none of the three bits.
  if (classes.empty()) return dir::kEInvalidArg;

  std::string filter = "(|" + classes + ")";
  if (!text.empty()) {
    // Escaping comes before the asterisks are added, since those must stay wildcards. With the
    // search attributes "cn" and "mail", the text "ann" gives "(|(cn=*ann*)(mail=*ann*))".
    std::string value = dir::EscapeFilterValue(Utf16ToUtf8(text));
    std::string match;
    for (std::string_view attribute : profile.search_attributes)
      match += "(" + std::string(attribute) + "=*" + value + "*)";
    filter = "(&" + filter + "(|" + match + "))";
  }
  dir::SearchRequest request{search.base, dir::SearchScope::kSubtree, filter,
                             {"objectClass", std::string(profile.name_attribute), "mail",
                              "userPrincipalName"}};
  request.size_limit = static_cast<int>(max_results);
  // The search result is returned unchanged, so S_OK with an empty out means no match. After a
  // failure, the objects delivered before it stay in out.
  return connection.Search(request, [&](dir::DirectoryEntry&& entry) {
    DirectoryObjectInfo info;
    auto text_of = [&entry](std::string_view attribute) {
      const std::string* value = entry.First(attribute);
      return value ? Utf8ToUtf16(*value) : std::u16string();
    };
    info.name = text_of(profile.name_attribute);
    // Active Directory lists objectClass from the general to the specific, as in top, person,
    // organizationalPerson, user, so the last value is the most telling one.
    if (const auto* classes_read = entry.Values("objectClass"); classes_read &&
        !classes_read->empty())
      info.object_class = Utf8ToUtf16(classes_read->back());
    dir::DirectoryPath path;
    // Only the DN is filled in, so the text does not record which server answered.
    path.dn = entry.dn;
    info.path = Utf8ToUtf16(dir::FormatDirectoryPath(path));
    info.principal_name = text_of("userPrincipalName");
    info.mail = text_of("mail");
    out->push_back(std::move(info));
    return true;
  });
}

std::u16string DirectoryObjectText(const DirectoryObjectInfo& object, int result_kind) {
  switch (result_kind) {
    case 0: return object.name;
    case 1: return object.object_class;
    case 2: return object.path;
    // An object without a principal name, such as a group, shows its mail instead, which may be
    // empty too.
    case 3: return object.principal_name.empty() ? object.mail : object.principal_name;
    default: return {};
  }
}

}  // namespace drelm::common
