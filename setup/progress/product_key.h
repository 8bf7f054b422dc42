// product_key.h - where the setup helpers find the product's configuration in the machine
// store, and the names of the values they read outside the engine's own table.
#pragma once

#include "common/registry/product_key.h"

namespace drelm::setup {

// The product key below HKEY_LOCAL_MACHINE, and its Settings subkey.
inline constexpr const auto& kProductKey = common::kProductKey;
inline constexpr char16_t kProductSettingsKey[] = u"Software\\Hollinar\\Drelm Disclaimer\\Settings";
inline constexpr const auto& kProductKeyNarrow = common::kProductKeyNarrow;

// Values of the product key.
inline constexpr char16_t kStatusValue[] = u"Status";
inline constexpr char16_t kInstallationPathValue[] = u"Installation path";
inline constexpr char16_t kMailDeliveryTypeValue[] = u"Mail delivery type";
inline constexpr char16_t kFullInstallationValue[] = u"Full installation";
inline constexpr char16_t kMailSmtpTypeValue[] = u"Mail SMTP type";
// The mail host service that RestartIIS restarts with its dependants (default "drelm-milter").
inline constexpr char16_t kMailHostServiceValue[] = u"Mail host service";
// The cluster provider ("none" or "pacemaker").
inline constexpr char16_t kClusterProviderValue[] = u"Cluster provider";
// The setup agent program (default: "Installation path" followed by "lornas").
inline constexpr char16_t kSetupAgentValue[] = u"Setup agent";

}  // namespace drelm::setup
