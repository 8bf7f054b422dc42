// check_context.cpp - the shared plumbing of the message checks.
#include "engine/checks/check_context.h"

#include "common/strings/strings.h"
#include "engine/message/header_lines.h"

namespace drelm::engine::checks {

void CheckCounters::Count(CheckCounter) {}
void CheckCounters::DirectoryTime(std::chrono::steady_clock::duration) {}

CheckCounters& NoCounters() noexcept {
  static CheckCounters counters;
  return counters;
}

bool ContainsNoCase(const std::string& text, const char* pattern) noexcept {
  return common::StrFindNoCase(text.c_str(), pattern) != nullptr;
}

bool EqualsNoCase(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && message::StartsWithNoCase(a, b);
}

void ReportCheckFailure(const CheckContext& context, uint32_t eventId, const std::exception& e) {
  context.sink.ReportEvent(eventId, 1, Wide(e.what()));
}

bool ContentIsValid(const CheckContext& context, const MailDetails& details,
                    const char16_t* subject) {
  if (!details.content.empty()) return true;
  Log(context, 1, u"Message content is invalid for %ls", subject);
  return false;
}

}  // namespace drelm::engine::checks
