// registry_export.h - a key tree as registry-editor text (".reg", version 5.00).
//
// The file is UTF-16LE with a byte-order mark: "Windows Registry Editor Version 5.00", then one
// section per key, "\r\n[full path]\r\n" and a line per value, the key itself first and then
// every subkey depth first in enumeration order; "\r\n" ends the file. Value lines:
//   REG_SZ       "name"="text"  with \\ \" \r \n escapes, so the value stays on one line
//   REG_DWORD    "name"=dword:0000002a
//   REG_BINARY   "name"=hex:01,02,...   other types  "name"=hex(7):...
// Hex data puts "%02x," per byte (the last one too), a backslash and a line feed after the
// 22nd byte and after every further 21. The unnamed value is written "@=". A value name with a
// backslash or a double quote carries the same escapes as text, so the line stays readable.
// A type without a form of its own (REG_NONE, REG_QWORD, a DWORD that is not 4 bytes, ...) is
// written as hex(type).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/registry/registry.h"

namespace drelm::common {

using platform::registry::HKEY;

// Longest full key path a section may name (characters).
inline constexpr size_t kRegExportPathChars = 1024;

// ExportKeyAsRegText - write root\subkey and its subtree to a new file (UTF-8 path); 1 on
// success, 0 when the file cannot be created, a key cannot be read or a path is too long.
int ExportKeyAsRegText(HKEY root, const char16_t* subkey, const char* fileName);

// ExportKeyValues - the section of key\subkey: its header with fullPath, then its values.
int ExportKeyValues(HKEY key, const char16_t* subkey, FILE* stream, const char16_t* fullPath);

// ExportKeySubtree - the sections of every subkey of key\subkey, depth first; a subkey that
// cannot be opened for reading (access denied) is passed over.
int ExportKeySubtree(HKEY key, const char16_t* subkey, FILE* stream, const char16_t* fullPath);

// FormatRegValueText - the data part of one value line, with its line end.
int FormatRegValueText(FILE* stream, uint32_t type, const uint8_t* data, uint32_t size);

// RegValueText - the same text as FormatRegValueText writes, for callers without a stream.
[[nodiscard]] std::u16string RegValueText(uint32_t type, const uint8_t* data, uint32_t size);

// RegRootName - "HKEY_LOCAL_MACHINE" and so on for the predefined roots; empty for others.
[[nodiscard]] std::u16string RegRootName(HKEY root);

}  // namespace drelm::common
