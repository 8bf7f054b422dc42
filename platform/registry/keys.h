// keys.h - key and value primitives inside one store step, and their snapshot counterparts
// (private to the registry library). Every function taking a Connection runs inside
// RunOnStore and may throw SqliteError.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/registry/handles.h"

namespace drelm::platform::registry::detail {

inline constexpr LONG kOk = 0;
inline constexpr LONG kNotFound = 2;
inline constexpr LONG kAccessDenied = 5;
inline constexpr LONG kInvalidParameter = 87;
inline constexpr LONG kMoreData = 234;
inline constexpr LONG kNoMoreItems = 259;
inline constexpr LONG kKeyDeleted = 1018;
inline constexpr size_t kMaxDepth = 512;

// ValueName - a value name argument (null: the unnamed value).
[[nodiscard]] std::u16string ValueName(const char16_t* name);

// KeyAlive - true while the key exists.
[[nodiscard]] bool KeyAlive(Connection& conn, int64_t id);

// FindChild - the subkey of parent with the folded name.
[[nodiscard]] std::optional<int64_t> FindChild(Connection& conn, int64_t parent,
                                               const std::string& folded);

// Touch - set the key's last write time to now.
void Touch(Connection& conn, int64_t id);

// SplitPath - the components of a subkey path (null or empty: none); a trailing backslash is
// allowed; 161 for an empty component or a leading backslash, 87 for one too long.
[[nodiscard]] LONG SplitPath(const char16_t* path, std::vector<std::u16string>* parts);

// WalkPath - the id of start\parts; 2 when a key is missing, 1018 when start was deleted.
[[nodiscard]] LONG WalkPath(Connection& conn, int64_t start,
                            const std::vector<std::u16string>& parts, int64_t* id);

// CreatePath - the id of start\parts, creating the missing keys (klass for the last one);
// created tells whether the last key is new; 5 when a key is missing and !mayCreate.
[[nodiscard]] LONG CreatePath(Connection& conn, int64_t start,
                              const std::vector<std::u16string>& parts, const char16_t* klass,
                              bool mayCreate, int64_t* id, bool* created);

struct ValueRecord {
  std::u16string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

// ReadValue - one value of a store key by folded name; 2 when missing.
[[nodiscard]] LONG ReadValue(Connection& conn, int64_t key, const std::string& folded,
                             ValueRecord* out);

// WriteValue - create or replace one value of a store key, keeping its creation position.
void WriteValue(Connection& conn, int64_t key, std::u16string_view name, uint32_t type,
                const uint8_t* data, size_t size);

// SnapChild / SnapFindValue / SnapWalk - lookups in a snapshot tree (null when missing).
[[nodiscard]] const SnapKey* SnapChild(const SnapKey& key, const std::string& folded);
[[nodiscard]] const SnapValue* SnapFindValue(const SnapKey& key, const std::string& folded);
[[nodiscard]] const SnapKey* SnapWalk(const SnapKey* node,
                                      const std::vector<std::u16string>& parts);

// Resolve - ResolveHandle, then 5 unless the handle grants need.
[[nodiscard]] LONG Resolve(HKEY h, HandleEntry* e, REGSAM need);

}  // namespace drelm::platform::registry::detail
