// store_reads.h - typed reads of one value below the product key, for the loaders of this
// folder. Missing keys and values, and values of another type, read as the default (absent).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/registry/registry.h"

namespace drelm::engine::domains::detail {

// ReadDword - the REG_DWORD value, def when absent.
[[nodiscard]] inline uint32_t ReadDword(platform::registry::HKEY root, std::u16string_view subkey,
                                        const char16_t* name, uint32_t def) {
  const std::u16string path(subkey);
  return common::RegReadDword(root, path.c_str(), name, def);
}

// ReadText - the REG_SZ value, whole; nothing when absent.
[[nodiscard]] inline std::optional<std::u16string> ReadText(platform::registry::HKEY root,
                                                            std::u16string_view subkey,
                                                            const char16_t* name) {
  const std::u16string path(subkey);
  std::unique_ptr<char16_t[]> text;
  (void)common::RegReadString(root, path.c_str(), name, &text);
  if (!text) return std::nullopt;
  return std::u16string(text.get());
}

// ReadNarrowText - the REG_SZ value as 8-bit (UTF-8) text; nothing when absent.
[[nodiscard]] inline std::optional<std::string> ReadNarrowText(platform::registry::HKEY root,
                                                               std::u16string_view subkey,
                                                               const char16_t* name) {
  const std::u16string path(subkey);
  std::unique_ptr<char[]> text;
  (void)common::RegReadStringA(root, path.c_str(), name, &text);
  if (!text) return std::nullopt;
  return std::string(text.get());
}

}  // namespace drelm::engine::domains::detail
