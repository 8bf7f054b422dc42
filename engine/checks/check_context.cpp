// check_context.cpp - the shared plumbing of the message checks.
#include "engine/checks/check_context.h"

#include <algorithm>

namespace drelm::engine::checks {

namespace {

char Lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

}  // namespace

void CheckCounters::Count(CheckCounter) {}
void CheckCounters::DirectoryTime(std::chrono::steady_clock::duration) {}

CheckCounters& NoCounters() noexcept {
  static CheckCounters counters;
  return counters;
}

bool ContainsNoCase(std::string_view text, std::string_view pattern) noexcept {
  if (pattern.empty()) return false;
  return std::search(text.begin(), text.end(), pattern.begin(), pattern.end(),
                     [](char a, char b) { return Lower(a) == Lower(b); }) != text.end();
}

bool EqualsNoCase(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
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
