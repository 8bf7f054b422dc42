// directory.cpp - group binding, member lists and the membership test.
#include "common/directory.h"

#include <unordered_set>

#include "common/strings.h"
#include "platform/text/utf.h"

namespace drelm::common {
namespace dir = platform::directory;
using platform::text::Utf16ToUtf8;
using platform::text::Utf8ToUtf16;

namespace {

// Only A-Z is folded, so the bytes of UTF-8 sequences stay as they are and the result is as long
// as the input. MemberDns depends on the equal length: it cuts the original attribute name at an
// offset found in the lower-case copy.
std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// MemberDns - the DNs in the group's member attributes. Servers that hand out large
// attributes in ranges ("member;range=0-1499", AD) are asked for the next range until the
// last one ("...;range=1500-*").
HResult MemberDns(dir::DirectoryConnection& connection, const std::string& group_dn,
                  std::vector<std::string>* dns) {
  const dir::DirectoryProfile& profile = connection.profile();
  std::vector<std::string> requests(profile.member_attributes.begin(),
                                    profile.member_attributes.end());
  unsigned long next_start = 0;  // each range must begin behind the one before
  while (!requests.empty()) {
    dir::DirectoryEntry entry;
    if (HResult hr = connection.ReadEntry(group_dn, requests, &entry); hr != dir::kSOk)
      return hr;
    // From here requests holds only follow-up ranges. An answer with no unfinished range leaves it
    // empty, which ends the loop.
    requests.clear();
    for (auto& [attribute, values] : entry.attributes) {
      dns->insert(dns->end(), values.begin(), values.end());
      std::string lower = LowerAscii(attribute);
      size_t range = lower.find(";range=");
      if (range == std::string::npos) continue;
      size_t dash = lower.find('-', range);
      // A "*" behind the dash marks the last range. Otherwise the number behind the dash is the
      // last index delivered: "member;range=0-1499" gives last = 1499, next_start = 1500 and the
      // request "member;range=1500-*".
      if (dash == std::string::npos || lower.compare(dash + 1, 1, "*") == 0) continue;
      unsigned long last = std::strtoul(lower.c_str() + dash + 1, nullptr, 10);
      if (last + 1 <= next_start) continue;  // a server repeating a range would loop
      next_start = last + 1;
      requests.push_back(attribute.substr(0, range) + ";range=" + std::to_string(last + 1) +
                         "-*");
    }
  }
  return dir::kSOk;
}

// ExpandGroup - GetGroupMemberMail over one group's DN; visited holds the groups already
// expanded in this list build (lower-case DNs), depth the nesting of this one. Members with a
// name but no mail go to without_mail when it is given.
HResult ExpandGroup(dir::DirectoryConnection& connection, const std::string& group_dn,
                    GroupMemberList* list, size_t* count,
                    std::unordered_set<std::string>* visited, int depth,
                    std::vector<std::u16string>* without_mail) {
  std::vector<std::string> dns;
  // When the group's own entry cannot be read, nothing of this group has been appended yet.
  if (HResult hr = MemberDns(connection, group_dn, &dns); hr != dir::kSOk) return hr;
  const dir::DirectoryProfile& profile = connection.profile();
  const std::string name_attribute(profile.name_attribute);
  const std::vector<std::string> attributes{"objectClass", name_attribute, "mail"};
  std::vector<std::optional<dir::DirectoryEntry>> members;
  // A failure is kept in hr and not returned at once, so that the members read before it still
  // reach the outputs.
  HResult hr = connection.ReadEntries(dns, attributes, &members);
  for (const std::optional<dir::DirectoryEntry>& member : members) {
    if (!member) continue;  // gone, or not readable with this identity
    if (member->HasClass(profile.group_classes)) {
      // The depth test stands before the insert, so a group refused for its depth is not marked as
      // visited and can still be expanded when a shorter path reaches it. The outer group has
      // depth 0, so the deepest group expanded has depth 32. Groups are left by continue, so they
      // are not counted as members themselves, even with a mail of their own.
      if (depth >= kMaxGroupNesting || !visited->insert(LowerAscii(member->dn)).second) continue;
      HResult nested = ExpandGroup(connection, member->dn, list, count, visited, depth + 1, without_mail);
      // The first failure wins, and the loop goes on with the remaining members.
      if (nested < 0 && hr >= 0) hr = nested;
      continue;
    }
    const std::string* name = member->First(name_attribute);
    const std::string* mail = member->First("mail");
    // This is the only trace of an incomplete member; one without a name is dropped, with or
    // without a mail.
    if (name && !mail && without_mail) without_mail->push_back(Utf8ToUtf16(*name));
    if (!name || !mail) continue;
    if (list) list->push_back(MakeGroupMemberRecord(Utf8ToUtf16(*name), Utf8ToUtf16(*mail)));
    if (count) ++*count;
  }
  // A complete reading gives S_FALSE, not S_OK, so callers must test for hr < 0 and not for hr !=
  // S_OK.
  return hr < 0 ? hr : dir::kSFalse;
}

// EqualNoCase - whole-text comparison without regard to case.
bool EqualNoCase(const std::u16string& a, const char16_t* b) {
  // The comparison gets a without its length and so ends at its first null character. The size
  // test rejects a text that has more characters behind such a null. FindGroupMember calls this
  // only with a b that is not null.
  return WStrCmpNoCase(a.c_str(), b) == 0 && a.size() == WStrLen(b);
}

}  // namespace

// A 32-bit CRC, high bit first, that starts at 0 and has no final XOR. The shift by 24 keeps only
// the low byte of each UTF-16 unit, so U+0141 hashes like U+0041, and equal hashes do not prove
// equal texts. Case matters too. The single unit 0x0001 becomes 0x01000000, reaches the top bit
// after seven shifts and leaves 0x488781ED after the eighth.
uint32_t HashWideString(std::u16string_view text) noexcept {
  uint32_t h = 0;
  for (char16_t x : text) {
    h ^= static_cast<uint32_t>(x) << 24;
    for (int bit = 0; bit < 8; ++bit) h = (h & 0x80000000u) ? (h << 1) ^ 0x488781EDu : h << 1;
  }
  return h;
}

GroupMemberRecord MakeGroupMemberRecord(std::optional<std::u16string> name,
                                        std::optional<std::u16string> mail) {
  GroupMemberRecord record;
  // The hashes must be taken before the texts are moved into the record. A missing text and an
  // empty one both have hash 0; only the optional tells them apart.
  if (name) record.name_hash = HashWideString(*name);
  if (mail) record.mail_hash = HashWideString(*mail);
  record.name = std::move(name);
  record.mail = std::move(mail);
  return record;
}

std::optional<dir::Credentials> DirectoryLogon(const char16_t* user,
                                                     const char16_t* password) {
  // Both pointers decide, not the contents: an empty password still counts as given and stays in
  // the credentials, instead of falling back to the caller's identity.
  if (!user || !password) return std::nullopt;
  return dir::Credentials{Utf16ToUtf8(user), Utf16ToUtf8(password)};
}

HResult OpenDirectoryGroup(std::u16string_view name_or_path, DirectoryGroup* out,
                           const char16_t* user, const char16_t* password) {
  *out = DirectoryGroup{};
  const dir::DirectoryOptions options = dir::DirectoryOptionsFromEnvironment();
  const std::optional<dir::Credentials> credentials = DirectoryLogon(user, password);
  const std::string text = Utf16ToUtf8(name_or_path);
  // The bind works on this local object and moves it to out only after the group test, so every
  // failure leaves out empty.
  DirectoryGroup group;
  if (dir::IsDirectoryPath(text)) {
    if (HResult hr = dir::BindDirectoryObject(text, credentials, options, &group);
        hr != dir::kSOk)
      return hr;
  } else {
    // A name: the group of that name in the Users container of the default naming context.
    std::unique_ptr<dir::DirectoryConnection> connection;
    if (HResult hr = dir::DirectoryConnection::Open({}, credentials, options, &connection);
        hr != dir::kSOk)
      return hr;
    std::string context;
    if (HResult hr = connection->DefaultNamingContext(&context); hr != dir::kSOk) return hr;
    dir::DirectoryPath path;
    // "Sales" in the context "DC=example,DC=com" becomes "CN=Sales,CN=Users,DC=example,DC=com".
    // Only the name is escaped, since a comma in it would otherwise begin a new DN component.
    path.dn = "CN=" + dir::EscapeDnValue(text) + ",CN=Users," + context;
    if (HResult hr = dir::BindDirectoryObjectOn(&connection, std::move(path), &group);
        hr != dir::kSOk)
      return hr;
  }
  if (!group.IsGroup()) return dir::kENoInterface;
  *out = std::move(group);
  return dir::kSOk;
}

HResult GetGroupMemberList(std::u16string_view name_or_path, GroupMemberList* list,
                           size_t* count, const char16_t* user, const char16_t* password) {
  // The outputs are emptied before the bind, so a failed bind leaves no members of an earlier
  // call. OpenGroupMemberList itself only appends.
  if (list) list->clear();
  if (count) *count = 0;
  return OpenGroupMemberList(name_or_path, list, count, user, password);
}

HResult GetGroupMemberListDefault(std::u16string_view name_or_path, GroupMemberList* list,
                                  size_t* count) {
  return GetGroupMemberList(name_or_path, list, count, nullptr, nullptr);
}

HResult OpenGroupMemberList(std::u16string_view name_or_path, GroupMemberList* list,
                            size_t* count, const char16_t* user, const char16_t* password) {
  DirectoryGroup group;
  if (HResult hr = OpenDirectoryGroup(name_or_path, &group, user, password); hr != dir::kSOk)
    return hr;
  return GetGroupMemberMail(group, list, count);
}

HResult GetGroupMemberMail(DirectoryGroup& group, GroupMemberList* list, size_t* count) {
  // A default-constructed DirectoryGroup, as OpenDirectoryGroup leaves it on failure, has no
  // connection.
  if (!group.connection) return dir::kEPointer;
  // The outer group's own DN is entered first. If A contains B and B contains A, B is expanded
  // once and A is skipped when it turns up inside B.
  std::unordered_set<std::string> visited{LowerAscii(group.entry.dn)};
  return ExpandGroup(*group.connection, group.entry.dn, list, count, &visited, 0, nullptr);
}

HResult CheckGroupMembers(std::u16string_view name_or_path, const char16_t* user,
                          const char16_t* password, GroupCheck* out) {
  *out = GroupCheck{};
  DirectoryGroup group;
  if (HResult hr = OpenDirectoryGroup(name_or_path, &group, user, password); hr != dir::kSOk)
    return hr;
  // The DN is stored before the reading, so it stays in out, with the members counted so far, when
  // the reading fails later.
  out->dn = group.entry.dn;
  std::unordered_set<std::string> visited{LowerAscii(group.entry.dn)};
  return ExpandGroup(*group.connection, group.entry.dn, nullptr, &out->members, &visited, 0,
                     &out->without_mail);
}

bool FindGroupMember(const GroupMemberList& list, const char16_t* name, const char16_t* mail) {
  if (list.empty() || (!name && !mail)) return false;
  for (const GroupMemberRecord& record : list) {
    if (mail && record.mail && EqualNoCase(*record.mail, mail)) return true;
    // The name decides only when one side has no mail. A record with the same name but a different
    // mail is therefore no match, which keeps two people of the same name apart.
    if (name && record.name && EqualNoCase(*record.name, name) && (!mail || !record.mail))
      return true;
  }
  return false;
}

HResult GetDirectoryObjectName(std::u16string_view path, std::u16string* text,
                               const char16_t* user, const char16_t* password) {
  // Plain names are refused here, because OpenDirectoryGroup would look them up in the Users
  // container. An object that is not a group fails in that call with E_NOINTERFACE.
  if (!dir::IsDirectoryPath(Utf16ToUtf8(path))) return dir::kEAdsBadPathname;
  DirectoryGroup group;
  if (HResult hr = OpenDirectoryGroup(path, &group, user, password); hr != dir::kSOk) return hr;
  const std::string* name = group.entry.First(group.connection->profile().name_attribute);
  if (!name) return dir::kEAdsPropertyNotFound;
  *text = Utf8ToUtf16(*name);
  return dir::kSOk;
}

HResult GetDirectoryObjectNameDefault(std::u16string_view path, std::u16string* text) {
  return GetDirectoryObjectName(path, text, nullptr, nullptr);
}

}  // namespace drelm::common
