// hive_reader.h - reads a regf hive file into a key tree, refusing anything malformed.
//
// Hive files come from other machines and from users, so the reader trusts nothing: the base
// block's signature, version and checksum are checked; every bin header and the chain of cells in
// each bin are walked before any key is read; every offset must name the start of an in-use
// cell inside the bins, and every record must fit in its cell. Each cell may be used once (the
// shared security cells aside), so loops and shared subtrees are refused and the tree built can
// never be larger than the file that describes it. Caps on file size, nesting depth, name lengths
// and key and value counts bound the work further. Both big-data ("db") values and plain cells
// longer than a segment are accepted, as are "li", "lf", "lh" and "ri" subkey lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/hive/hive_tree.h"

namespace drelm::platform::hive {

// HiveReadLimits - the caps a hive must stay within to be read.
struct HiveReadLimits {
  size_t max_file_bytes = 64u << 20;
  unsigned max_depth = 512;
  size_t max_keys = 1'000'000;
  size_t max_values = 4'000'000;
};

// ReadHive - the key tree of a hive file's bytes, or why it was refused.
[[nodiscard]] HiveResult<HiveKey> ReadHive(std::span<const uint8_t> file,
                                           const HiveReadLimits& limits = {});

// ReadHiveFile - ReadHive of a file on disk; a file over the size cap is refused unread.
[[nodiscard]] HiveResult<HiveKey> ReadHiveFile(const std::string& path,
                                               const HiveReadLimits& limits = {});

}  // namespace drelm::platform::hive
