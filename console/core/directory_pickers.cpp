// directory_pickers.cpp - the picker wrappers over the host's directory search.
#include "console/core/directory_pickers.h"

#include "common/directory/directory_search.h"
#include "platform/directory/directory.h"
#include "platform/text/utf.h"

namespace drelm::console {
namespace pd = platform::directory;

namespace {

// KindsOf - the object kinds a picker's filters ask for.
uint32_t KindsOf(uint32_t uplevel, uint32_t downlevel) {
  // Either filter is enough to ask for a kind, and kinds add up: an uplevel filter of 0x840 gives
  // groups (0x40 is within 0x3C4) and computers (0x800). Filters without a matching bit give 0.
  uint32_t kinds = 0;
  if ((uplevel & 0x2) != 0 || (downlevel & 0x1) != 0) kinds |= common::kDirectoryUsers;
  if ((uplevel & 0x3C4) != 0 || (downlevel & 0x6) != 0) kinds |= common::kDirectoryGroups;
  if ((uplevel & 0x800) != 0 || (downlevel & 0x8) != 0) kinds |= common::kDirectoryComputers;
  return kinds;
}

// PickTwice - the first try, and one more with the target computer when it failed.
int32_t PickTwice(ConsoleHost& host, int result_kind, uint32_t uplevel, uint32_t downlevel, std::u16string* out) {
  int32_t result = PickDirectoryObjects(host, result_kind, 0, uplevel, downlevel, out);
  // Only a negative result is tried again. Zero and positive results go straight back, so the
  // administrator is not asked twice after those, and the second result is final.
  if (result < 0) result = PickDirectoryObjects(host, result_kind, kPickTargetComputerScope, uplevel, downlevel, out);
  return result;
}

}  // namespace

int32_t PickDirectoryObjects(ConsoleHost& host, int result_kind, uint32_t, uint32_t uplevel, uint32_t downlevel,
                             std::u16string* out) {
  // Cleared first, so the caller never finds an earlier choice in out after a failed pick.
  out->clear();
  common::DirectoryObjectInfo chosen;
  int32_t result = host.PickDirectoryObject(KindsOf(uplevel, downlevel), &chosen);
  // Anything but 0 means there is no choice to turn into text; the code is passed on unchanged, so
  // PickTwice can tell a negative one from a positive one.
  if (result != 0) return result;
  *out = common::DirectoryObjectText(chosen, result_kind);
  return 0;
}

int32_t PickDirectoryUsers(ConsoleHost& host, std::u16string* out) {
  // The result kind is fixed for users, while the group and computer pickers let the caller choose
  // the form of the text.
  return PickTwice(host, 3, kPickUsersUplevel, kPickUsersDownlevel, out);
}

int32_t PickDirectoryGroups(ConsoleHost& host, std::u16string* out, int result_kind) {
  return PickTwice(host, result_kind, kPickGroupsUplevel, kPickGroupsDownlevel, out);
}

int32_t PickDirectoryComputers(ConsoleHost& host, std::u16string* out, int result_kind) {
  return PickTwice(host, result_kind, kPickComputersUplevel, kPickComputersDownlevel, out);
}

int32_t PickDomainComputers(ConsoleHost& host, std::u16string* out) { return PickDirectoryComputers(host, out, 0); }

bool GetDnsHostName(ConsoleHost& host, std::u16string* name) {
  std::u16string path;
  // The text of result kind 2 is used as the path to bind to below. Positive results end here too,
  // as does an empty text.
  if (PickDirectoryComputers(host, &path, 2) != 0 || path.empty()) return false;
  pd::DirectoryObject object;
  const pd::DirectoryOptions options = pd::DirectoryOptionsFromEnvironment();
  if (pd::BindDirectoryObject(platform::text::Utf16ToUtf8(path), std::nullopt, options, &object) < 0) return false;
  pd::DirectoryEntry entry;
  const std::string attributes[] = {"dNSHostName"};
  // Reads over the connection that the bind opened and asks for this one attribute only.
  if (object.connection->ReadEntry(object.entry.dn, attributes, &entry) < 0) return false;
  const std::string* dns = entry.First("dNSHostName");
  // A computer object without a DNS name counts as a failure. As name is assigned only after this
  // check, it keeps its old value on every false return.
  if (dns == nullptr || dns->empty()) return false;
  *name = platform::text::Utf8ToUtf16(*dns);
  return true;
}

}  // namespace drelm::console
