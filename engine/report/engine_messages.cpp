// engine_messages.cpp - look-ups in the compiled message table and the formatting of its texts.
#include "engine/report/engine_messages.h"

#include <algorithm>

#include "common/strings/message_format.h"
#include "platform/text/utf.h"

namespace drelm::engine::report {

// EngineMessageTemplate - binary search of the sorted entries.
std::optional<std::string_view> EngineMessageTemplate(uint32_t id) noexcept {
  const common::StringTable& table = EngineMessageTable();
  const common::StringTableEntry* end = table.entries + table.count;
  const auto* entry = std::lower_bound(
      table.entries, end, id,
      [](const common::StringTableEntry& e, uint32_t wanted) { return e.id < wanted; });
  if (entry == end || entry->id != id) return std::nullopt;
  return std::string_view(entry->utf8, entry->bytes);
}

// FormatEngineMessage - the formatter reads the strings as an argument array, so inserts are
// never interpreted as format text and a missing one stays literal.
std::optional<std::u16string> FormatEngineMessage(uint32_t id,
                                                  const std::vector<std::u16string>& strings) {
  constexpr size_t kMaxInserts = 255;
  const auto templ = EngineMessageTemplate(id);
  if (!templ || strings.size() > kMaxInserts) return std::nullopt;
  std::vector<platform::text::FormatArg> args;
  args.reserve(strings.size() + 1);
  for (const std::u16string& s : strings) args.emplace_back(s.c_str());
  args.emplace_back(0);
  const std::u16string wide = platform::text::Utf8ToUtf16(*templ);
  return common::FormatMessageArgs(std::u16string_view(wide),
                                   platform::text::FormatArgs{args.data(), strings.size()});
}

}  // namespace drelm::engine::report
