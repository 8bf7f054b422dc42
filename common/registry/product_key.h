// product_key.h - the product's key in the machine store, one spelling for every deliverable,
// and the mark that tells the engines its configuration changed.
//
// Every engine process checks the product key's Settings "Update" before each message: 2 says
// a new configuration arrived, and the engine loads the whole configuration again before it
// goes on (the first engine that sees the 2 sets it to 1). The console's transfer always
// carries the 2; whoever else changes the configuration - regtool, the engine state control,
// the service at its start and stop - marks the change with MarkConfigurationChanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace drelm::common {

inline constexpr char16_t kProductKey[] = u"Software\\Hollinar\\Drelm Disclaimer";
inline constexpr char kProductKeyNarrow[] = "Software\\Hollinar\\Drelm Disclaimer";

// Settings "Update": 2 a new configuration arrived (the engines reload it), 1 it was loaded.
inline constexpr char16_t kConfigurationUpdateValue[] = u"Update";
inline constexpr uint32_t kConfigurationUpdatePending = 2;

// ProductSubkey - the path of a key below the product key ("Settings" -> "...\Settings").
[[nodiscard]] std::u16string ProductSubkey(std::u16string_view subkey);

// ProductKeySuffix - for a key path that names the product key or a key below it (compared
// without regard to case, "/" taken as "\", repeated and outer separators ignored): the
// normalised rest ("" for the product key itself, else "\Sub\Key"); nullopt for any other key.
[[nodiscard]] std::optional<std::string> ProductKeySuffix(std::string_view key);

// MarkConfigurationChanged - Settings "Update" = 2 in the machine store; true when written.
bool MarkConfigurationChanged();

// The engine's crash-loop guard: every start raises Status "Overall run count" and a clean stop
// puts it back to 0, so the start that finds kEngineDisablingStart or more starts without a
// clean stop disables the engine (it lets mail pass unchanged) until a clean stop and start.
inline constexpr uint32_t kEngineDisablingStart = 5;

// kEngineDisabledText - what every status a person reads says while that is so.
inline constexpr char kEngineDisabledText[] =
    "The disclaimer engine is disabled after repeated failures and lets mail pass without "
    "disclaimers; restart it to start it again (tessel-setup SetServiceState Op=3, or Restart "
    "in the console)";

// EngineDisabledAfterFailures - the engine's last start disabled it and no clean stop came since.
[[nodiscard]] bool EngineDisabledAfterFailures();

}  // namespace drelm::common
