// message_content.cpp - header fields and body of a raw message, and the net change.
#include "mailhost/milter/message_content.h"

#include <algorithm>

namespace drelm::mailhost {

namespace {

char Lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// IsFieldLine - "name:" with a name of printable ASCII other than the colon.
bool IsFieldLine(std::string_view line) noexcept {
  const size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  return std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon),
                     [](char c) { return c > ' ' && c < 127; });
}

// Removed - the items of from that are not matched one for one in other.
std::vector<std::string> Removed(std::vector<std::string> from, std::vector<std::string> other) {
  std::vector<std::string> left;
  for (auto& item : from) {
    const auto match = std::find(other.begin(), other.end(), item);
    if (match != other.end()) {
      other.erase(match);
    } else {
      left.push_back(std::move(item));
    }
  }
  return left;
}

}  // namespace

bool SameFieldName(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

ParsedMessage ParseMessage(std::string_view content) {
  ParsedMessage message;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t end = content.find('\n', pos);
    const size_t next = end == std::string_view::npos ? content.size() : end + 1;
    std::string_view line = content.substr(pos, next - pos);
    std::string_view bare = line;
    if (!bare.empty() && bare.back() == '\n') bare.remove_suffix(1);
    if (!bare.empty() && bare.back() == '\r') bare.remove_suffix(1);
    if (bare.empty()) {  // the empty line: the body follows
      pos = next;
      break;
    }
    if ((bare.front() == ' ' || bare.front() == '\t') && !message.headers.empty()) {
      message.headers.back().value.append("\r\n").append(bare);
    } else if (IsFieldLine(bare)) {
      const size_t colon = bare.find(':');
      message.headers.push_back({std::string(bare.substr(0, colon)), std::string(bare.substr(colon + 1))});
    } else {
      break;  // not a header line: the body starts here
    }
    pos = next;
  }
  message.body.assign(content.substr(std::min(pos, content.size())));
  return message;
}

std::optional<std::string> FindHeader(const ParsedMessage& message, std::string_view name) {
  for (const auto& field : message.headers) {
    if (SameFieldName(field.name, name)) return field.value;
  }
  return std::nullopt;
}

MessageChange NetChange(const ParsedMessage& before, const ParsedMessage& after,
                        const std::vector<std::string>& recipientsBefore,
                        const std::vector<std::string>& recipientsAfter) {
  MessageChange change;
  // The names in first-seen order, from both versions.
  std::vector<std::string> names;
  for (const auto* fields : {&before.headers, &after.headers}) {
    for (const auto& field : *fields) {
      if (std::none_of(names.begin(), names.end(),
                       [&](const std::string& n) { return SameFieldName(n, field.name); })) {
        names.push_back(field.name);
      }
    }
  }
  const auto valuesOf = [](const std::vector<HeaderField>& fields, const std::string& name) {
    std::vector<const HeaderField*> found;
    for (const auto& field : fields) {
      if (SameFieldName(field.name, name)) found.push_back(&field);
    }
    return found;
  };
  for (const auto& name : names) {
    const auto old = valuesOf(before.headers, name);
    const auto now = valuesOf(after.headers, name);
    const size_t common = std::min(old.size(), now.size());
    for (size_t i = 0; i < common; ++i) {
      if (old[i]->value != now[i]->value) {
        change.headers.push_back({old[i]->name, static_cast<uint32_t>(i + 1), now[i]->value});
      }
    }
    for (size_t i = old.size(); i > common; --i) {
      change.headers.push_back({old[i - 1]->name, static_cast<uint32_t>(i), std::nullopt});
    }
    for (size_t i = common; i < now.size(); ++i) {
      change.headers.push_back({now[i]->name, 0, now[i]->value});
    }
  }
  if (before.body != after.body) change.body = after.body;
  change.addedRecipients = Removed(recipientsAfter, recipientsBefore);
  change.removedRecipients = Removed(recipientsBefore, recipientsAfter);
  return change;
}

}  // namespace drelm::mailhost
