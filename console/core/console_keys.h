// console_keys.h - the registry keys and values the console reads and writes.
//
// The console never edits the live configuration (the product key) directly: every change goes
// to the working copy "KESTTMP" beside it (machine store, same layout), which the transfer
// client moves to and from the administered computer. The per-user "Remote" key says which
// computer that is.
#pragma once

#include "common/registry/product_key.h"

namespace drelm::console {

// Machine store.
inline constexpr const auto& kProductKey = common::kProductKey;
inline constexpr const auto& kProductKeyNarrow = common::kProductKeyNarrow;
inline constexpr char16_t kWorkingKey[] = u"Software\\Hollinar\\KESTTMP";
inline constexpr char16_t kWorkingSettingsKey[] = u"Software\\Hollinar\\KESTTMP\\Settings";
inline constexpr char16_t kWorkingDomainsKey[] = u"Software\\Hollinar\\KESTTMP\\Domains";
inline constexpr char16_t kWorkingClusterKey[] = u"Software\\Hollinar\\KESTTMP\\Cluster";
inline constexpr char16_t kWorkingPlainTextKey[] = u"Software\\Hollinar\\KESTTMP\\Disclaimers\\PlainText";
inline constexpr char16_t kWorkingHtmlKey[] = u"Software\\Hollinar\\KESTTMP\\Disclaimers\\HTML";
inline constexpr char16_t kWorkingGroupsKey[] = u"Software\\Hollinar\\KESTTMP\\Groups";
inline constexpr char16_t kWorkingUserGroupsKey[] = u"Software\\Hollinar\\KESTTMP\\Groups\\User-defined";
// Staging keys beside the working copy: a local whole update, an import.
inline constexpr char16_t kLocalUpdateStagingKey[] = u"Software\\Hollinar\\KESTTMPUES";
inline constexpr char16_t kImportStagingKey[] = u"Software\\Hollinar\\KESTTMPIES";

// User store.
inline constexpr char16_t kRemoteKey[] = u"Software\\Hollinar\\Drelm Disclaimer\\Remote";
inline constexpr char16_t kInternationalKey[] = u"Control Panel\\International";

// Values.
inline constexpr char16_t kUpdateSettingsValue[] = u"Update settings";  // working copy: 3 = unsent changes
inline constexpr char16_t kFirstRunValue[] = u"First run";
inline constexpr char16_t kUpdateValue[] = u"Update";    // Settings: 2 = reload on arrival
inline constexpr char16_t kVersionValue[] = u"Version";  // Settings: +1 per saved change
inline constexpr char16_t kCountValue[] = u"Count";
inline constexpr char16_t kRemoteAdminComputerValue[] = u"Remote admin computer";
inline constexpr char16_t kMailDeliveryTypeValue[] = u"Mail delivery type";
inline constexpr char16_t kInstallationPathValue[] = u"Installation path";
inline constexpr char16_t kInstallationTypeValue[] = u"Installation type";
inline constexpr char16_t kFullInstallationValue[] = u"Full installation";

// "Update settings" when the working copy holds changes that were not sent.
inline constexpr unsigned kChangesPending = 3;

// The entries of a configuration that belong to one machine and never travel ("\" = subkey).
inline constexpr const char16_t* kTransferExclusionList[] = {
    u"\\Statistics",       u"\\Status",           u"Installation path", u"Version",
    u"User name",          u"Company name",       u"Full installation", u"Installation type",
    u"Mail delivery type", u"Agent installed",    u"Agent enabled"};

// The subkeys of the live configuration that a local whole update replaces.
inline constexpr const char16_t* kReplacedSubkeys[] = {u"\\Cluster", u"\\Disclaimers", u"\\Domains", u"\\Groups",
                                                       u"\\Settings"};

}  // namespace drelm::console
