// config_values.cpp - the value table and the typed reads over it.
#include "engine/config/config_values.h"

#include <array>
#include <memory>

#include "common/registry/registry.h"
#include "engine/config/engine_settings.h"
#include "engine/insert/insert_text.h"
#include "engine/insert/reply_separator.h"
#include "platform/text/format.h"

namespace drelm::engine::config {
namespace {

namespace reg = platform::registry;

using NumberField = uint32_t& (*)(EngineSettings&);
using TextField = std::u16string& (*)(EngineSettings&);
using NarrowField = std::string& (*)(EngineSettings&);

constexpr ConfigValue Number(const char16_t* name, ConfigKey key, uint32_t def,
                             NumberField field = nullptr) {
  return {name, key, ConfigType::kDword, def, nullptr, 0, field, nullptr, nullptr};
}
constexpr ConfigValue Text(const char16_t* name, ConfigKey key, const char16_t* def, size_t limit,
                           TextField field = nullptr) {
  return {name, key, ConfigType::kText, 0, def, limit, nullptr, field, nullptr};
}
constexpr ConfigValue Narrow(const char16_t* name, ConfigKey key, NarrowField field) {
  return {name, key, ConfigType::kNarrowText, 0, u"", 0, nullptr, nullptr, field};
}

// The field of EngineSettings that a row fills.
#define DRELM_FIELD(member) [](EngineSettings& s) -> decltype(auto) { return (s.member); }

constexpr ConfigKey kProduct = ConfigKey::kProduct;
constexpr ConfigKey kSettings = ConfigKey::kSettings;
constexpr ConfigKey kStatus = ConfigKey::kStatus;
constexpr ConfigKey kGroups = ConfigKey::kGroups;
constexpr uint32_t kYes = insert::kYes;
constexpr uint32_t kNo = insert::kNo;

const std::array kValues{
    // Settings, in the order the engine reads them.
    Number(u"Use plain text for HTML", kSettings, kNo, DRELM_FIELD(insert.usePlainTextForHtml)),
    Number(u"Use plain text for enriched", kSettings, kNo,
           DRELM_FIELD(insert.usePlainTextForEnriched)),
    Number(u"Use plain text for rich text", kSettings, kYes,
           DRELM_FIELD(insert.usePlainTextForRichText)),
    Number(u"Allow forced updates", kSettings, 0, DRELM_FIELD(allowForcedUpdates)),
    Number(u"Add to status", kSettings, kNo, DRELM_FIELD(addToStatus)),
    Number(u"Fix HTML code", kSettings, 1, DRELM_FIELD(insert.fixHtmlCode)),
    Number(u"Save mail details", kSettings, 1, DRELM_FIELD(saveMailDetails)),
    Text(u"Save mail details folder", kSettings, u"", 0, DRELM_FIELD(saveMailDetailsFolder)),
    Number(u"Remove duplicate disclaimers", kSettings, kYes,
           DRELM_FIELD(insert.removeDuplicateDisclaimers)),
    Number(u"Use tagged disclaimers", kSettings, 2, DRELM_FIELD(insert.useTaggedDisclaimers)),
    Number(u"Check for local domains", kSettings, kYes, DRELM_FIELD(checkForLocalDomains)),
    Number(u"Add to external mail", kSettings, 0, DRELM_FIELD(addToExternalMail)),
    Number(u"Use SMTP service", kSettings, kNo, DRELM_FIELD(useSmtpService)),
    Number(u"Track IM recipients", kSettings, kYes, DRELM_FIELD(trackImRecipients)),
    Number(u"Use header recipients for local", kSettings, kNo,
           DRELM_FIELD(useHeaderRecipientsForLocal)),
    Number(u"Add to calendar messages", kSettings, kNo, DRELM_FIELD(addToCalendarMessages)),
    Number(u"Add to contact messages", kSettings, kYes, DRELM_FIELD(addToContactMessages)),
    Number(u"Use threaded sink", kSettings, 0, DRELM_FIELD(useThreadedSink)),
    Number(u"Ignore TNEF mail", kSettings, kNo, DRELM_FIELD(ignoreTnefMail)),
    Number(u"Ignore HTTP-DAV mail", kSettings, kNo, DRELM_FIELD(ignoreHttpDavMail)),
    Narrow(u"Ignore TNEF HTML element", kSettings, DRELM_FIELD(ignoreTnefHtmlElement)),
    Number(u"Advanced plain text duplicate removal", kSettings, 0,
           DRELM_FIELD(insert.advancedDuplicateRemoval)),
    Number(u"Convert RTF", kSettings, kNo, DRELM_FIELD(convertRtf)),
    Text(u"Exempt TNEF attachment", kSettings, u"", 0, DRELM_FIELD(exemptTnefAttachment)),
    Number(u"Ignore Outlook voting", kSettings, kYes, DRELM_FIELD(ignoreOutlookVoting)),
    Number(u"Encode recipients", kSettings, kYes, DRELM_FIELD(encodeRecipients)),
    Number(u"AD update rate", kSettings, 14400, DRELM_FIELD(adUpdateRate)),
    Number(u"Process TNEF and MAPI", kSettings, kYes, DRELM_FIELD(processTnefAndMapi)),
    Number(u"Process AD/user fields", kSettings, 0, DRELM_FIELD(processAdUserFields)),
    Text(u"Exempt text", kSettings, u"", 0, DRELM_FIELD(exemptText)),
    Number(u"Dump TNEF", kSettings, 0, DRELM_FIELD(dumpTnef)),
    Number(u"Dump TR", kSettings, 0, DRELM_FIELD(dumpTr)),
    Number(u"Dump body", kSettings, 0, DRELM_FIELD(insert.dumpBody)),
    Number(u"Remove old images", kSettings, kYes, DRELM_FIELD(removeOldImages)),
    Number(u"Maximum message size", kSettings, 0, DRELM_FIELD(maximumMessageSizeKb)),
    Number(u"Maximum disclaimers", kSettings, 100, DRELM_FIELD(maximumDisclaimers)),
    Number(u"Maximum user groups", kSettings, 100, DRELM_FIELD(maximumUserGroups)),
    Number(u"Disclaimer size", kSettings, 4096, DRELM_FIELD(insert.disclaimerSize)),
    Number(u"Maximum domains", kSettings, 250, DRELM_FIELD(maximumDomains)),
    Number(u"Use a unique tag", kSettings, kNo, DRELM_FIELD(insert.useUniqueTag)),
    Text(u"Unique tag", kSettings, u"", 63, DRELM_FIELD(insert.uniqueTag)),
    Number(u"Add to internal mail", kSettings, 0, DRELM_FIELD(addToInternalMail)),
    Narrow(u"Exempt mailer", kSettings, DRELM_FIELD(exemptMailer)),
    Narrow(u"Exempt recipient domain", kSettings, DRELM_FIELD(exemptRecipientDomain)),
    Number(u"Convert plain text to HTML", kSettings, kNo, DRELM_FIELD(convertPlainTextToHtml)),
    Text(u"Reply separators", kSettings, insert::kDefaultReplySeparators.data(), 0),
    Number(u"Update", kSettings, 0),
    // The built-in groups' switches.
    Number(u"Exempt users", kGroups, 1, DRELM_FIELD(exemptUsersGroup)),
    Number(u"Disclaimer users", kGroups, 1, DRELM_FIELD(disclaimerUsersGroup)),
    Number(u"Exempt recipients", kGroups, 1, DRELM_FIELD(exemptRecipientsGroup)),
    // The live key itself.
    Text(u"Installation path", kProduct, u"", 0, DRELM_FIELD(installationPath)),
    Number(u"Mail delivery type", kProduct, 0, DRELM_FIELD(mailDeliveryType)),
    Number(u"Status", kProduct, 9, DRELM_FIELD(status)),
    Number(u"Allow mutex", kProduct, 1, DRELM_FIELD(allowMutex)),
    Number(u"Allow cache", kProduct, 3, DRELM_FIELD(allowCache)),
    Number(u"SMTP", kProduct, 25, DRELM_FIELD(smtpPort)),
    Number(u"Mail SMTP type", kProduct, 2, DRELM_FIELD(mailSmtpType)),
    Number(u"Log level", kProduct, 2, DRELM_FIELD(logLevel)),
    Text(u"Debug dir", kProduct, u"", 260),
    // Run-time state.
    Number(u"Com up time", kStatus, 0, DRELM_FIELD(comUpTime)),
    // Logging, read by the engine log.
    Number(u"Log errors", kSettings, 0),
    Number(u"Log warnings", kSettings, 0),
    Number(u"Log messages", kSettings, 1),
    Number(u"Error procedure", kSettings, 6),
    Number(u"Report exceptions", kSettings, kYes),
    Text(u"Admin e-mail", kSettings, u"", 255),
    Text(u"Monitor log", kSettings, u"", 0),
    Number(u"Send copy", kSettings, kNo),
    Text(u"Send copy e-mail", kSettings, u"", 255),
    Number(u"Archive mail", kSettings, kNo),
    Number(u"Log SMTP fields", kSettings, 0),
    Number(u"Monitor timeout", kSettings, 300000),
    Number(u"Message dump level", kSettings, 1),
    Number(u"Log mail processed", kSettings, kNo),
    // Empty: the engine log's own folder; empty: "Mail archive" in the installation folder.
    Text(u"Logs folder", kSettings, u"", 259),
    Text(u"Archive folder", kSettings, u"", 0),
};

#undef DRELM_FIELD

}  // namespace

// ConfigKeyPath - see the header.
const char16_t* ConfigKeyPath(ConfigKey key) noexcept {
  switch (key) {
    case ConfigKey::kSettings:
      return u"Settings";
    case ConfigKey::kStatus:
      return u"Status";
    case ConfigKey::kGroups:
      return u"Groups";
    case ConfigKey::kProduct:
      break;
  }
  return u"";
}

// LiveKeyPath - built once per key.
const std::u16string& LiveKeyPath(ConfigKey key) {
  static const std::u16string paths[] = {
      kLiveKey,
      std::u16string(kLiveKey) + u"\\" + ConfigKeyPath(ConfigKey::kSettings),
      std::u16string(kLiveKey) + u"\\" + ConfigKeyPath(ConfigKey::kStatus),
      std::u16string(kLiveKey) + u"\\" + ConfigKeyPath(ConfigKey::kGroups),
  };
  return paths[static_cast<int>(key)];
}

std::span<const ConfigValue> ConfigValues() noexcept { return kValues; }

// FindConfigValue - a linear search; the table is small and read at load only.
const ConfigValue* FindConfigValue(ConfigKey key, std::u16string_view name) noexcept {
  for (const ConfigValue& value : kValues)
    if (value.key == key && name.size() == std::u16string_view(value.name).size() &&
        insert::StartsWithNoCase(value.name, 0, name))
      return &value;
  return nullptr;
}

// ReadConfigNumber - through the common helper: absent or not a DWORD gives the default.
uint32_t ReadConfigNumber(reg::HKEY root, const ConfigValue& value) {
  return common::RegReadDword(root, ConfigKeyPath(value.key), value.name, value.defaultNumber);
}

// ReadConfigText - see the header.
std::u16string ReadConfigText(reg::HKEY root, const ConfigValue& value, size_t* refusedLength) {
  if (refusedLength != nullptr) *refusedLength = 0;
  std::unique_ptr<char16_t[]> text;
  common::RegReadString(root, ConfigKeyPath(value.key), value.name, &text);
  const std::u16string fallback = value.defaultText != nullptr ? value.defaultText : u"";
  if (!text) return fallback;
  std::u16string read(text.get());
  if (value.limit != 0 && read.size() > value.limit) {
    if (refusedLength != nullptr) *refusedLength = read.size();
    return fallback;
  }
  return read;
}

// RefusedTextNotice - see the header.
std::u16string RefusedTextNotice(const ConfigValue& value, size_t length, size_t limit,
                                 std::u16string_view unit) {
  const std::u16string fallback = value.defaultText != nullptr ? value.defaultText : u"";
  const std::u16string units(unit);
  return platform::text::FormatString(
      u"The setting '%ls' is refused: it has %d %ls, more than the %d it may have. %ls",
      value.name, static_cast<int>(length), units.c_str(), static_cast<int>(limit),
      fallback.empty() ? u"It is taken as empty (not set)."
                       : (u"Its default '" + fallback + u"' is used instead.").c_str());
}

}  // namespace drelm::engine::config
