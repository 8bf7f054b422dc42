// hive_writer.h - writes a key tree as a regf hive file, laid out as Windows lays it out.
//
// The file is a base block (version 1.5, checksum set) and hive bins of 4 KiB multiples. Each
// key becomes an "nk" cell with its class, a value list of "vk" cells and, for subkeys, "lh"
// lists sorted by upper-cased name (an "ri" index over several "lh" leaves for many subkeys).
// Value data of up to 4 bytes lives in the "vk" cell, data up to 16,344 bytes in one cell, and
// longer data in a "db" record with 16,344-byte segments. Names that fit in Latin-1 are stored
// compressed. All keys share one "sk" cell: a descriptor giving Administrators and SYSTEM full
// control and Users read access, as a key created by an administrator carries.
//
// The writer refuses trees that Windows could not load: empty or over-long key names, names
// with a backslash, two subkeys or two values whose names differ only in case, nesting deeper
// than 512 keys, or a file beyond the format's 2 GiB of cells.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/hive/hive_tree.h"

namespace drelm::platform::hive {

// WriteHive - the bytes of a hive file holding root and everything below it.
[[nodiscard]] HiveResult<std::vector<uint8_t>> WriteHive(const HiveKey& root);

}  // namespace drelm::platform::hive
