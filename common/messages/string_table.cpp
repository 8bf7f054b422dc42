// string_table.cpp - lookup in the deliverable's string table, and the empty default table.
#include "common/messages/string_table.h"

#include <algorithm>
#include <string_view>

#include "platform/text/utf.h"

namespace drelm::common {

// ModuleStringTable - the default for programs without a table of their own; a generated
// table's (strong) definition replaces it at link time.
__attribute__((weak)) const StringTable& ModuleStringTable() {
  static const StringTable kEmpty{nullptr, 0};
  return kEmpty;
}

std::optional<std::u16string> LoadModuleString(uint32_t id) {
  const StringTable& table = ModuleStringTable();
  const StringTableEntry* begin = table.entries;
  const StringTableEntry* end = table.entries + table.count;
  const StringTableEntry* it =
      std::lower_bound(begin, end, id, [](const StringTableEntry& e, uint32_t v) { return e.id < v; });
  if (it == end || it->id != id) return std::nullopt;
  return platform::text::Utf8ToUtf16(std::string_view(it->utf8, it->bytes));
}

}  // namespace drelm::common
