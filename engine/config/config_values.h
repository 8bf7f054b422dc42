// config_values.h - every value of the configuration key tree: its name, key, type, default and
// length limit, in one table that the engine's loader and the console both read.
//
// The tree lies under HKEY_LOCAL_MACHINE\Software\Hollinar\Drelm Disclaimer (the live key); the
// console's working copy Software\Hollinar\KESTTMP has the same layout. Only REG_DWORD and
// REG_SZ occur; a value that is absent, of another type, or longer than its limit reads as its
// default. Rows that the engine keeps in `EngineSettings` name the field they fill; the logging
// rows are read by the engine log, the console shows them all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/registry/product_key.h"
#include "platform/registry/registry.h"

namespace drelm::engine::config {

struct EngineSettings;

// The live key and the working copy, below HKEY_LOCAL_MACHINE.
inline constexpr const auto& kLiveKey = common::kProductKey;
inline constexpr char16_t kWorkingCopyKey[] = u"Software\\Hollinar\\KESTTMP";

// ConfigKey - the key of the tree that holds a value, relative to the live key.
enum class ConfigKey : uint8_t { kProduct, kSettings, kStatus, kGroups };

// ConfigKeyPath - "" for kProduct, else "Settings", "Status" or "Groups".
[[nodiscard]] const char16_t* ConfigKeyPath(ConfigKey key) noexcept;

// LiveKeyPath - the full path below HKEY_LOCAL_MACHINE of a key of the live tree.
[[nodiscard]] const std::u16string& LiveKeyPath(ConfigKey key);

// ConfigType - a number, UTF-16 text, or text that the engine compares with 8-bit mail text.
enum class ConfigType : uint8_t { kDword, kText, kNarrowText };

// ConfigValue - one row of the table. The accessors, when set, give the field of
// `EngineSettings` that the loader fills from the value (set for the engine's own values).
struct ConfigValue {
  const char16_t* name;
  ConfigKey key;
  ConfigType type;
  uint32_t defaultNumber;
  const char16_t* defaultText;  // kText and kNarrowText rows
  size_t limit;                 // longest text in characters, 0 = no limit
  uint32_t& (*number)(EngineSettings&) = nullptr;
  std::u16string& (*text)(EngineSettings&) = nullptr;
  std::string& (*narrow)(EngineSettings&) = nullptr;
};

// ConfigValues - the whole table, in the order the loader reads it.
[[nodiscard]] std::span<const ConfigValue> ConfigValues() noexcept;

// FindConfigValue - the row of a value name in a key (names compared ignoring ASCII case),
// nullptr when the tree has no such value.
[[nodiscard]] const ConfigValue* FindConfigValue(ConfigKey key, std::u16string_view name) noexcept;

// ReadConfigNumber - the value's number under root (the live key or a snapshot of it).
[[nodiscard]] uint32_t ReadConfigNumber(platform::registry::HKEY root, const ConfigValue& value);

// ReadConfigText - the value's text under root, or its default when absent, not REG_SZ or
// longer than the row's limit. A text is never cut to fit: one that is too long is refused
// whole, and refusedLength (when given) receives its length (0 when the text was taken).
[[nodiscard]] std::u16string ReadConfigText(platform::registry::HKEY root, const ConfigValue& value,
                                            size_t* refusedLength = nullptr);

// RefusedTextNotice - what the log and the event log say of a text refused for its length:
// the value, its length, the most it may have (in unit) and what is used instead.
[[nodiscard]] std::u16string RefusedTextNotice(const ConfigValue& value, size_t length,
                                               size_t limit,
                                               std::u16string_view unit = u"characters");

}  // namespace drelm::engine::config
