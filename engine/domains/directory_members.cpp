// directory_members.cpp - directory group members through the common directory helpers.
#include "engine/domains/directory_members.h"

#include <utility>

#include "common/directory/directory.h"
#include "platform/text/format.h"
#include "platform/text/last_error.h"

namespace drelm::engine::domains {
namespace {

// ResultText - the failure as a log line names it: the system's text of a Win32-based result
// with the number, or the number alone.
std::u16string ResultText(int32_t result) {
  const auto code = static_cast<uint32_t>(result);
  std::u16string text;
  if ((code & 0xFFFF0000u) == 0x80070000u) text = platform::text::SystemErrorText(code & 0xFFFFu);
  if (text.empty()) return platform::text::FormatString(u"0x%08X", code);
  return platform::text::FormatString(u"%ls 0x%08X", text, code);
}

}  // namespace

MemberReadResult DirectoryGroupMemberSource::ReadGroupMembers(
    std::u16string_view path, const DirectoryCredentials* credentials) {
  common::GroupMemberList records;
  MemberReadResult read;
  read.result = credentials != nullptr
                    ? common::GetGroupMemberList(path, &records, nullptr,
                                                 credentials->user.c_str(),
                                                 credentials->password.c_str())
                    : common::GetGroupMemberListDefault(path, &records, nullptr);
  if (read.result < 0) {
    read.errorText = ResultText(read.result);
    return read;
  }
  read.members.reserve(records.size());
  for (common::GroupMemberRecord& record : records)
    read.members.push_back(GroupMember{std::move(record.name), std::move(record.mail)});
  return read;
}

}  // namespace drelm::engine::domains
