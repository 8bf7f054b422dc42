// reg_import.h - reading registry-editor text (".reg") into a list of changes.
//
// Accepts what the export writes and what the Windows registry editor writes: UTF-16LE with a
// byte-order mark or UTF-8, the header "Windows Registry Editor Version 5.00" (or "REGEDIT4"),
// sections "[path]" (create) and "[-path]" (delete the tree), value lines "name"=data or
// @=data with data "text", dword:hhhhhhhh, hex:bb,.., hex(t):bb,.. (t decimal, or hexadecimal
// when it has a letter) or - (delete the value); hex lines continue after a trailing
// backslash; ';' starts a comment line. Nothing is applied here: a file with any bad line is
// refused whole, with the line number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace drelm::platform::registry::tool {

struct RegChange {
  enum class Kind { kCreateKey, kDeleteKey, kSetValue, kDeleteValue };
  Kind kind = Kind::kCreateKey;
  HKEY root{};
  std::u16string path;  // below the root
  std::u16string name;  // value name (empty: the unnamed value)
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

// ParseRootedPath - "HKLM\Software\X" or "HKEY_LOCAL_MACHINE\Software\X" into root and path;
// false for an unknown root.
[[nodiscard]] bool ParseRootedPath(std::u16string_view text, HKEY* root, std::u16string* path);

// DecodeRegFile - the text of a .reg file's bytes (UTF-16LE with BOM, else UTF-8).
[[nodiscard]] std::u16string DecodeRegFile(std::string_view bytes);

// ParseRegText - the changes of a whole file; false with error set ("line N: why") on the
// first bad line.
[[nodiscard]] bool ParseRegText(std::u16string_view text, std::vector<RegChange>* changes,
                                std::string* error);

}  // namespace drelm::platform::registry::tool
