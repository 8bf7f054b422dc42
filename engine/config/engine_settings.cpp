// engine_settings.cpp - LoadEngineSettings: the value table, the derived values, the disclaimer
// tables and the reply separators, from one snapshot of the live key.
#include "engine/config/engine_settings.h"

#include <chrono>
#include <new>

#include "common/directory/directory_info.h"
#include "common/disclaimer/disclaimer_record.h"
#include "common/registry/registry.h"
#include "engine/config/config_values.h"
#include "engine/domains/directory_members.h"
#include "engine/domains/domain_table.h"
#include "engine/insert/reply_separator.h"
#include "platform/directory/directory.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::engine::config {
namespace {

namespace reg = platform::registry;
using insert::kNo;
using insert::kYes;
using platform::text::FormatString;

constexpr char16_t kPlainTextTable[] = u"Disclaimers\\PlainText";
constexpr char16_t kHtmlTable[] = u"Disclaimers\\HTML";

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// ReadTable - every row with a field: numbers, UTF-16 texts and 8-bit texts (UTF-8 here).
void ReadTable(reg::HKEY root, EngineSettings& s, insert::InsertSink& sink) {
  for (const ConfigValue& value : ConfigValues()) {
    if (value.number != nullptr) {
      value.number(s) = ReadConfigNumber(root, value);
    } else if (value.text != nullptr || value.narrow != nullptr) {
      size_t refused = 0;
      std::u16string text = ReadConfigText(root, value, &refused);
      if (refused != 0) {
        // A setting cut or dropped without a word changes what the engine does (a unique tag
        // that reads as empty switches tagging off): the engine log and the event log say so.
        sink.ReportEvent(kEventSettingRefused, 2, RefusedTextNotice(value, refused, value.limit));
      }
      if (value.text != nullptr)
        value.text(s) = std::move(text);
      else
        value.narrow(s) = platform::text::WideToAnsi(text);
    }
  }
}

// DeriveValues - the values whose meaning depends on others.
void DeriveValues(EngineSettings& s) {
  if (s.insert.removeDuplicateDisclaimers != kYes) s.removeOldImages = kNo;
  if (s.insert.useUniqueTag == kYes && s.insert.uniqueTag.empty()) s.insert.useUniqueTag = kNo;
  // A stored 0 would make every disclaimer too long; like the editor, take it as unset.
  if (s.insert.disclaimerSize == 0) s.insert.disclaimerSize = 4096;
  s.maximumMessageSize = uint64_t{s.maximumMessageSizeKb} * 1024;
  if (s.saveMailDetailsFolder.empty()) s.saveMailDetailsFolder = s.installationPath;
  s.noExemptMailers = s.exemptMailer.empty();
  s.noExemptRecipientDomains = s.exemptRecipientDomain.empty();
}

// Optional - a stored text, absent when empty.
std::optional<std::u16string> Optional(std::u16string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// ReadDisclaimers - min("Count", "Maximum disclaimers") records of a table key.
std::vector<insert::DisclaimerRecord> ReadDisclaimers(reg::HKEY root, const char16_t* table,
                                                      uint32_t maximum) {
  std::vector<insert::DisclaimerRecord> records;
  reg::UniqueHKey key;
  if (reg::RegOpenKeyEx(root, table, 0, reg::KEY_READ, key.put()) != 0) return records;
  const uint32_t count =
      std::min(common::RegReadDwordOrZero(key.get(), nullptr, u"Count"), maximum);
  records.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    common::DisclaimerRecord stored = common::ReadDisclaimerRecordAt(key.get(), i);
    insert::DisclaimerRecord record;
    record.name = std::move(stored.name);
    record.top = Optional(std::move(stored.top));
    record.signature = Optional(std::move(stored.signature));
    record.bottom = Optional(std::move(stored.bottom));
    record.forceCharacterSet = stored.force_charset;
    record.positioning = stored.positioning;
    records.push_back(std::move(record));
  }
  return records;
}

// EachText - the three texts of a record with their field list slots.
template <class Fn>
void EachText(insert::DisclaimerRecord& record, PreparedDisclaimer& prepared, Fn fn) {
  fn(record.top, prepared.topFields);
  fn(record.signature, prepared.signatureFields);
  fn(record.bottom, prepared.bottomFields);
}

// PrepareFields - the field element lists of every text of a table.
std::vector<PreparedDisclaimer> PrepareFields(std::vector<insert::DisclaimerRecord>& records,
                                              const EngineSettings& s) {
  std::vector<PreparedDisclaimer> prepared(records.size());
  if (s.processAdUserFields != 0) return prepared;
  for (size_t i = 0; i < records.size(); ++i) {
    EachText(records[i], prepared[i],
             [&](std::optional<std::u16string>& text, std::optional<FieldElementList>& fields) {
               if (text) fields = CreateFieldElementList(*text, s.directoryAttributes);
             });
  }
  return prepared;
}

// LoadDisclaimers - the tables of step "load the disclaimer tables".
void LoadDisclaimers(reg::HKEY root, EngineSettings& s, insert::InsertSink& sink) {
  s.disclaimers.plainText = ReadDisclaimers(root, kPlainTextTable, s.maximumDisclaimers);
  if (s.insert.usePlainTextForHtml != kYes) {
    s.disclaimers.html = ReadDisclaimers(root, kHtmlTable, s.maximumDisclaimers);
    s.htmlImages.resize(s.disclaimers.html.size());
    for (size_t i = 0; i < s.disclaimers.html.size(); ++i) {
      insert::DisclaimerRecord& record = s.disclaimers.html[i];
      for (auto* text : {&record.top, &record.signature, &record.bottom})
        if (*text)
          ConvertImagesToEmbeddedLinks(**text, s.insert.disclaimerSize, s.htmlImages[i], sink);
    }
  } else {
    s.htmlImages.resize(s.disclaimers.plainText.size());
  }
  if (s.insert.usePlainTextForRichText == kYes) {
    s.richText = s.disclaimers.plainText;
    for (auto& record : s.richText) {
      for (auto* text : {&record.top, &record.signature, &record.bottom})
        if (*text) **text = CreateRtfDisclaimer(**text);
    }
  }
  s.preparedPlainText = PrepareFields(s.disclaimers.plainText, s);
  s.preparedHtml = PrepareFields(s.disclaimers.html, s);
}

// LoadDomainsAndGroups - the domain table, then the groups: the built-in ones and the
// user-defined table, each group that is on with its members. Choices are checked against the
// record counts just loaded.
void LoadDomainsAndGroups(reg::HKEY root, EngineSettings& s, const LoadInputs& inputs,
                          insert::InsertSink& sink) {
  domains::ChoiceLoadOptions options;
  options.usePlainTextForHtml = s.insert.usePlainTextForHtml;
  options.usePlainTextForEnriched = s.insert.usePlainTextForEnriched;
  options.usePlainTextForRichText = s.insert.usePlainTextForRichText;
  options.plainTextCount = static_cast<uint32_t>(s.disclaimers.plainText.size());
  options.htmlCount = static_cast<uint32_t>(s.insert.usePlainTextForHtml == kYes
                                                ? s.disclaimers.plainText.size()
                                                : s.disclaimers.html.size());
  s.domains = domains::LoadDomains(root, options, s.maximumDomains, sink);

  const domains::GroupLoadContext context{root, GroupSource(inputs), sink};
  domains::LoadBuiltInGroups(s.groups, context);
  s.exemptUsersGroup = s.groups.builtIn[0].Switch();
  s.disclaimerUsersGroup = s.groups.builtIn[1].Switch();
  s.exemptRecipientsGroup = s.groups.builtIn[2].Switch();
  domains::LoadUserGroups(s.groups, context, options, s.maximumUserGroups);
  s.groups.loadTime.store(s.groupLoadTime);
}

// LoadAll - the steps in order; may throw std::bad_alloc.
SettingsPtr LoadAll(reg::HKEY root, const LoadInputs& inputs, insert::InsertSink& sink) {
  auto s = std::make_shared<EngineSettings>();
  s->groupLoadTime = NowSeconds();
  sink.LogMsg(3, u"Loading the settings for Drelm Disclaimer");
  s->directoryAttributes = inputs.directoryAttributes;
  ReadTable(root, *s, sink);
  DeriveValues(*s);
  s->generation = common::RegReadDwordOrZero(root, u"Status", u"Settings generation");

  s->enabled = s->status == 2 || s->status == 3;
  if (s->status == 9) sink.ReportEvent(kEventServerStatus, 1, u"Failed to get the server status");
  if (s->comUpTime == 0) {
    sink.ReportEvent(kEventNotEnabled, 2,
                     u"The Drelm Disclaimer Com (HARNWICK) service is not running (disabling Drelm "
                     u"Disclaimer)");
    s->enabled = false;
  } else {
    LoadDisclaimers(root, *s, sink);
    LoadDomainsAndGroups(root, *s, inputs, sink);
    const ConfigValue* separators = FindConfigValue(ConfigKey::kSettings, u"Reply separators");
    s->insert.replySeparators = insert::ParseReplySeparators(ReadConfigText(root, *separators));
    if (!s->enabled) sink.ReportEvent(kEventNotEnabled, 2, u"Drelm Disclaimer is NOT enabled");
  }
  sink.LogMsg(3, u"Finished loading the settings for Drelm Disclaimer");
  return s;
}

}  // namespace

domains::GroupMemberSource& GroupSource(const LoadInputs& inputs) {
  if (inputs.directory != nullptr) return *inputs.directory;
  static domains::DirectoryGroupMemberSource directory;
  return directory;
}

// LoadEngineSettings - see the header.
SettingsPtr LoadEngineSettings(reg::HKEY root, const LoadInputs& inputs, insert::InsertSink& sink) {
  try {
    return LoadAll(root, inputs, sink);
  } catch (const std::exception&) {
    sink.ReportEvent(kEventLoadFailed, 1, u"Failed to load the settings for Drelm Disclaimer");
    return nullptr;
  }
}

// LoadDirectoryAttributes - see the header.
std::vector<std::u16string> LoadDirectoryAttributes(insert::InsertSink& sink) {
  namespace dir = platform::directory;
  std::vector<std::u16string> names;
  if (!dir::DirectoryConfigured(dir::DirectoryOptionsFromEnvironment())) return names;
  if (const auto hr = common::GetUserClassAttributes(nullptr, nullptr, nullptr, &names); hr < 0) {
    sink.LogMsg(1, FormatString(u"Failed to load the AD properties %X", static_cast<uint32_t>(hr)));
    names.clear();
  }
  return names;
}

}  // namespace drelm::engine::config
