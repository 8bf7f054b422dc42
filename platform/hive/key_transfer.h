// key_transfer.h - the registry's key save and restore: a store key tree to a hive file (or a
// byte buffer) and a hive back into a key, with the Win32 calling shape.
//
// Save reads the key from one store snapshot, so a tree that other processes change meanwhile
// is saved as it was at one instant. Restore parses and checks the whole hive first, then
// replaces the target's values and subkeys in ONE store transaction: a corrupt hive or a failure
// half-way leaves the target exactly as it was, and readers never see a half-restored tree.
// As on Windows, a restore replaces the key's whole content (the hive's root values become the
// key's values); the key itself keeps its name and class. Last-write times are not carried into
// the store (it stamps its own).
//
// Hive files are created new, mode 0600, never through an existing file or link: saving to a
// path that exists (even as a link) fails with 183 (ERROR_ALREADY_EXISTS), as RegSaveKey does.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hive/hive_reader.h"
#include "platform/hive/hive_tree.h"
#include "platform/registry/registry.h"

namespace drelm::platform::hive {

using registry::HKEY;
using registry::LONG;

// RegRestoreKey flags (Windows values).
inline constexpr uint32_t REG_WHOLE_HIVE_VOLATILE = 0x1;
inline constexpr uint32_t REG_REFRESH_HIVE = 0x2;
inline constexpr uint32_t REG_NO_LAZY_FLUSH = 0x4;
inline constexpr uint32_t REG_FORCE_RESTORE = 0x8;

// RegReadKeyTree - hKey and everything below it, read from one snapshot; the tree's root gets
// rootName.
[[nodiscard]] LONG RegReadKeyTree(HKEY hKey, std::u16string_view rootName, HiveKey* out);

// RegReplaceKeyTree - hKey's values and subkeys replaced by tree's in one store transaction.
[[nodiscard]] LONG RegReplaceKeyTree(HKEY hKey, const HiveKey& tree);

// RegSaveKeyToBuffer - the hive file bytes of hKey's tree.
[[nodiscard]] LONG RegSaveKeyToBuffer(HKEY hKey, std::vector<uint8_t>* out,
                                      std::u16string_view rootName = {});

// RegSaveKey - hKey's tree to a new hive file (lpSecurityAttributes: ignored, mode 0600);
// rootName names the hive's root key.
[[nodiscard]] LONG RegSaveKey(HKEY hKey, const char16_t* lpFile, const void* lpSecurityAttributes,
                              std::u16string_view rootName = {});

// RegRestoreKeyFromBuffer - a hive's bytes into hKey. 1009 (ERROR_BADDB) for a hive that does
// not pass the reader's checks; reason, when given, receives the reader's explanation.
[[nodiscard]] LONG RegRestoreKeyFromBuffer(HKEY hKey, std::span<const uint8_t> hive,
                                           uint32_t dwFlags, std::string* reason = nullptr);

// RegRestoreKey - a hive file into hKey; 2 when the file is missing, then as above.
[[nodiscard]] LONG RegRestoreKey(HKEY hKey, const char16_t* lpFile, uint32_t dwFlags,
                                 std::string* reason = nullptr);

}  // namespace drelm::platform::hive
