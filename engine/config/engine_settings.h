// engine_settings.h - EngineSettings, the engine's in-memory copy of the whole configuration,
// and its loader.
//
// The loader reads one consistent snapshot of the live key (RegSnapshot), so a configuration
// written while it runs is seen whole or not at all. The record it returns is immutable (but
// for the group member lists, which a refresh swaps in whole) and shared: a message takes a
// std::shared_ptr<const EngineSettings> when it starts and reads that record until it ends,
// whatever reloads happen meanwhile; the last holder frees it. Nothing here reads the registry
// per message.
//
// The disclaimer tables are kept in the form the insertion code takes (`insert::DisclaimerTables`
// and `insert::InsertSettings`). Enriched bodies and HTML bodies under "Use plain text for HTML"
// take the plain-text records, which the insertion code escapes and wraps per body; the
// rich-text form is made here, at load, by CreateRtfDisclaimer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/config/disclaimer_forms.h"
#include "engine/config/field_elements.h"
#include "engine/domains/domain_entry.h"
#include "engine/domains/group_tables.h"
#include "engine/insert/insert_types.h"
#include "platform/registry/registry.h"

namespace drelm::engine::config {

// Event ids of the loader.
inline constexpr uint32_t kEventServerStatus = 0xC00003FDu;  // "Failed to get the server status"
inline constexpr uint32_t kEventNotEnabled = 0x800003FEu;    // warnings: not enabled, service down
inline constexpr uint32_t kEventSettingRefused = 0x800003FEu;  // a text setting refused (too long)
inline constexpr uint32_t kEventLoadFailed = 0xC00004B3u;    // the load failed as a whole

// PreparedDisclaimer - what the load prepared for one record of a table: its field element
// lists when "Process AD/user fields" is 0.
struct PreparedDisclaimer {
  std::optional<FieldElementList> topFields;
  std::optional<FieldElementList> signatureFields;
  std::optional<FieldElementList> bottomFields;
};

struct EngineSettings {
  // Set when the engine adds disclaimers: "Status" 2 or 3, the service running, tables loaded.
  bool enabled = false;
  // The store's settings generation this record was loaded from (see settings_reload.h).
  uint32_t generation = 0;

  // Values of the live key itself.
  std::u16string installationPath;
  uint32_t mailDeliveryType = 0;
  uint32_t status = 9;
  uint32_t allowMutex = 1;
  uint32_t allowCache = 3;
  uint32_t smtpPort = 25;
  uint32_t mailSmtpType = 2;
  uint32_t logLevel = 2;
  uint32_t comUpTime = 0;  // Status "Com up time"; 0: the service is not running

  // Values of Settings. The ones the insertion code reads live in `insert`.
  insert::InsertSettings insert;
  uint32_t allowForcedUpdates = 0;
  uint32_t addToStatus = insert::kNo;
  uint32_t saveMailDetails = 1;
  std::u16string saveMailDetailsFolder;  // default: the installation path
  uint32_t checkForLocalDomains = insert::kYes;
  uint32_t addToExternalMail = 0;
  uint32_t addToInternalMail = 0;
  uint32_t useSmtpService = insert::kNo;
  uint32_t trackImRecipients = insert::kYes;
  uint32_t useHeaderRecipientsForLocal = insert::kNo;
  uint32_t addToCalendarMessages = insert::kNo;
  uint32_t addToContactMessages = insert::kYes;
  uint32_t useThreadedSink = 0;
  uint32_t ignoreTnefMail = insert::kNo;
  uint32_t ignoreHttpDavMail = insert::kNo;
  std::string ignoreTnefHtmlElement;
  uint32_t convertRtf = insert::kNo;
  std::u16string exemptTnefAttachment;
  uint32_t ignoreOutlookVoting = insert::kYes;
  uint32_t encodeRecipients = insert::kYes;
  uint32_t adUpdateRate = 14400;  // seconds between group refreshes
  uint32_t processTnefAndMapi = insert::kYes;
  uint32_t processAdUserFields = 0;
  std::u16string exemptText;
  uint32_t dumpTnef = 0;
  uint32_t dumpTr = 0;
  uint32_t removeOldImages = insert::kYes;  // 4 unless "Remove duplicate disclaimers" is 3
  uint32_t maximumMessageSizeKb = 0;
  uint64_t maximumMessageSize = 0;  // bytes; 0 = no limit
  uint32_t maximumDisclaimers = 100;
  uint32_t maximumUserGroups = 100;
  uint32_t maximumDomains = 250;
  std::string exemptMailer;
  bool noExemptMailers = true;
  std::string exemptRecipientDomain;
  bool noExemptRecipientDomains = true;
  uint32_t convertPlainTextToHtml = insert::kNo;

  // Switches of the three built-in groups in Groups (0 "Enabled" loads the group).
  uint32_t exemptUsersGroup = insert::kDisabled;
  uint32_t disclaimerUsersGroup = insert::kDisabled;
  uint32_t exemptRecipientsGroup = insert::kDisabled;

  // The loaded disclaimers: plain text and HTML for the insertion code, the rich-text form
  // (empty unless "Use plain text for rich text" is 3), and what the load prepared per record.
  insert::DisclaimerTables disclaimers;
  std::vector<insert::DisclaimerRecord> richText;
  std::vector<PreparedDisclaimer> preparedPlainText;
  std::vector<PreparedDisclaimer> preparedHtml;
  // The embedded images of each HTML record, in record order (empty lists under "Use plain text
  // for HTML", whose records carry no image links of their own).
  std::vector<domains::DisclaimerImageList> htmlImages;

  // The directory's user attribute names that disclaimer fields may name.
  std::vector<std::u16string> directoryAttributes;

  // The domain table and the groups (the built-in groups' member lists and the user-defined
  // group table), read from the same snapshot, their choices checked against the disclaimer
  // tables above. The group member lists are the one part that changes after the load: a
  // refresh (RefreshInstalledGroups) swaps new lists into the slots in place.
  std::vector<domains::DomainEntry> domains;
  domains::GroupTables groups;

  // When the group member lists were loaded with this record (seconds since 1970); a refresh
  // stamps groups.loadTime.
  int64_t groupLoadTime = 0;
};

using SettingsPtr = std::shared_ptr<const EngineSettings>;

// LoadInputs - what the load takes besides the store: the directory's user attribute names
// (read once from the directory schema by the caller; empty without a directory) and the
// source of directory group members (null: the directory helpers, DirectoryGroupMemberSource).
struct LoadInputs {
  std::vector<std::u16string> directoryAttributes;
  domains::GroupMemberSource* directory = nullptr;
};

// LoadEngineSettings - a fresh record from root (the live key, normally a snapshot of it).
// Never null: a store without the product values gives a disabled record of defaults, with the
// events of the failure. Null only when the load itself failed (out of memory), after event
// kEventLoadFailed; the caller then keeps the record it has.
[[nodiscard]] SettingsPtr LoadEngineSettings(platform::registry::HKEY root,
                                             const LoadInputs& inputs, insert::InsertSink& sink);

// GroupSource - the member source of inputs: its own, or the directory helpers.
[[nodiscard]] domains::GroupMemberSource& GroupSource(const LoadInputs& inputs);

// LoadDirectoryAttributes - the attribute names of the directory's user class (the same class
// the editor's attribute dialog lists), for LoadInputs. Empty when no directory server is
// configured; a failure is logged at level 1 ("Failed to load the AD properties %X") and
// gives an empty list.
[[nodiscard]] std::vector<std::u16string> LoadDirectoryAttributes(insert::InsertSink& sink);

}  // namespace drelm::engine::config
