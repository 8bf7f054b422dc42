// string_table.h - the string table of the deliverable that links this library.
//
// Each deliverable (engine, service, console, editor, and the test programs that need one)
// keeps its user-facing texts in one text resource: "ID<TAB>text" lines with C escapes. The
// build compiles that file into a generated source (cmake/StringTable.cmake,
// drelm_string_table()) that defines ModuleStringTable() for that deliverable alone. The common
// library only declares it and carries an empty default, so it never hard-wires a table and a
// program without one simply finds no entries.
//
// Entries are UTF-8, sorted by id, unique, and at most kMaxStringTableEntry UTF-16 characters
// long (the generator refuses longer ones, so loading never cuts a text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace drelm::common {

// kMaxStringTableEntry - the longest text an entry may hold, in UTF-16 characters.
inline constexpr size_t kMaxStringTableEntry = 512;

// StringTableEntry - one text of the table.
struct StringTableEntry {
  uint32_t id;
  const char* utf8;
  uint32_t bytes;
};

// StringTable - the sorted entries of one deliverable.
struct StringTable {
  const StringTableEntry* entries;
  size_t count;
};

// ModuleStringTable - the table linked into this deliverable (empty when it has none).
const StringTable& ModuleStringTable();

// LoadModuleString - the text of an id as UTF-16; nullopt when the table has no such entry.
[[nodiscard]] std::optional<std::u16string> LoadModuleString(uint32_t id);

}  // namespace drelm::common
