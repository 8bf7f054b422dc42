// message_content.cpp - header fields and body of a raw message, and the net change.
#include "mailhost/milter/message_content.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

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
std::vector<std::string> Removed(const std::vector<std::string>& from,
                                 const std::vector<std::string>& other) {
  std::unordered_map<std::string_view, size_t> unmatched;
  for (const auto& item : other) ++unmatched[item];
  std::vector<std::string> left;
  for (const auto& item : from) {
    const auto match = unmatched.find(item);
    if (match != unmatched.end() && match->second > 0) {
      --match->second;
    } else {
      left.push_back(item);
    }
  }
  return left;
}

// LowerName - a field name with its ASCII letters in lower case (the key that groups fields).
std::string LowerName(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = Lower(c);
  return lower;
}

// HeaderEdits - the edits that turn the fields before into those after (see NetChange).
std::vector<HeaderEdit> HeaderEdits(const std::vector<HeaderField>& before,
                                    const std::vector<HeaderField>& after) {
  std::vector<HeaderEdit> edits;
  // Only a name with a field between the first and the last fields that differ can have
  // changed: the fields before and after those stand alike in both versions.
  size_t head = 0;
  while (head < before.size() && head < after.size() && before[head] == after[head]) ++head;
  size_t tail = 0;
  while (tail < before.size() - head && tail < after.size() - head &&
         before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
    ++tail;
  std::unordered_set<std::string> differing;
  for (size_t i = head; i < before.size() - tail; ++i) differing.insert(LowerName(before[i].name));
  for (size_t i = head; i < after.size() - tail; ++i) differing.insert(LowerName(after[i].name));
  // The fields of those names in both versions grouped by name, the names in first-seen order:
  // one pass over each version, however many fields it has.
  struct Occurrences {
    std::vector<const HeaderField*> old;
    std::vector<const HeaderField*> now;
  };
  std::vector<Occurrences> names;
  std::unordered_map<std::string, size_t> index;
  const auto group = [&](const std::vector<HeaderField>& fields, bool isOld) {
    for (const auto& field : fields) {
      std::string name = LowerName(field.name);
      if (!differing.contains(name)) continue;
      const auto [at, added] = index.try_emplace(std::move(name), names.size());
      if (added) names.emplace_back();
      (isOld ? names[at->second].old : names[at->second].now).push_back(&field);
    }
  };
  group(before, true);
  group(after, false);
  for (const auto& [old, now] : names) {
    const size_t common = std::min(old.size(), now.size());
    for (size_t i = 0; i < common; ++i) {
      if (old[i]->value != now[i]->value) {
        edits.push_back({old[i]->name, static_cast<uint32_t>(i + 1), now[i]->value});
      }
    }
    for (size_t i = old.size(); i > common; --i) {
      edits.push_back({old[i - 1]->name, static_cast<uint32_t>(i), std::nullopt});
    }
    for (size_t i = common; i < now.size(); ++i) {
      edits.push_back({now[i]->name, 0, now[i]->value});
    }
  }
  return edits;
}

}  // namespace

bool SameFieldName(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

ParsedMessage ParseMessage(std::string_view content) {
  ParsedMessage message;
  message.body.assign(content.substr(ParseHeaderSection(content, &message.headers)));
  return message;
}

size_t ParseHeaderSection(std::string_view content, std::vector<HeaderField>* headers) {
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
    if ((bare.front() == ' ' || bare.front() == '\t') && !headers->empty()) {
      headers->back().value.append("\r\n").append(bare);
    } else if (IsFieldLine(bare)) {
      const size_t colon = bare.find(':');
      headers->push_back({std::string(bare.substr(0, colon)), std::string(bare.substr(colon + 1))});
    } else {
      break;  // not a header line: the body starts here
    }
    pos = next;
  }
  return std::min(pos, content.size());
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
  return NetChange(MessageParts{before.headers, before.body}, MessageParts{after.headers, after.body},
                   recipientsBefore, recipientsAfter);
}

MessageChange NetChange(const MessageParts& before, const MessageParts& after,
                        const std::vector<std::string>& recipientsBefore,
                        const std::vector<std::string>& recipientsAfter) {
  MessageChange change;
  // Most changes leave the header section as it was: a field-by-field comparison settles that
  // without grouping anything.
  if (!std::equal(before.headers.begin(), before.headers.end(), after.headers.begin(),
                  after.headers.end()))
    change.headers = HeaderEdits(before.headers, after.headers);
  if (before.body != after.body) change.body.emplace(after.body);
  change.addedRecipients = Removed(recipientsAfter, recipientsBefore);
  change.removedRecipients = Removed(recipientsBefore, recipientsAfter);
  return change;
}

}  // namespace drelm::mailhost
