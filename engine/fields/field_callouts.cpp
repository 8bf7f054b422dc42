// field_callouts.cpp - finding a text's field list and filling it for the insertion code.
#include "engine/fields/field_callouts.h"

#include <filesystem>

#include "engine/insert/insert_text.h"
#include "engine/report/engine_sink.h"

namespace drelm::engine::fields {
namespace {

using config::FieldElementList;
using config::PreparedDisclaimer;

// ForEachList - fn(record text, its list) for every text of both tables that has a list.
template <class Fn>
void ForEachList(const std::vector<insert::DisclaimerRecord>& records,
                 const std::vector<PreparedDisclaimer>& prepared, Fn fn) {
  for (size_t i = 0; i < records.size() && i < prepared.size(); ++i) {
    const insert::DisclaimerRecord& r = records[i];
    const PreparedDisclaimer& p = prepared[i];
    if (r.top && p.topFields && fn(*r.top, *p.topFields)) return;
    if (r.signature && p.signatureFields && fn(*r.signature, *p.signatureFields)) return;
    if (r.bottom && p.bottomFields && fn(*r.bottom, *p.bottomFields)) return;
  }
}

}  // namespace

// DirectoryFieldNames - see the header.
std::vector<std::u16string> DirectoryFieldNames(const config::EngineSettings& settings) {
  std::vector<std::u16string> names;
  auto collect = [&names](const std::u16string&, const FieldElementList& list) {
    for (const config::FieldElement& field : list.fields) {
      if (field.kind != config::FieldKind::kDirectoryAttribute) continue;
      bool known = false;
      for (const std::u16string& name : names)
        known = known || (name.size() == field.attribute.size() &&
                          insert::StartsWithNoCase(name, 0, field.attribute));
      if (!known) names.push_back(field.attribute);
    }
    return false;
  };
  ForEachList(settings.disclaimers.plainText, settings.preparedPlainText, collect);
  ForEachList(settings.disclaimers.html, settings.preparedHtml, collect);
  return names;
}

// FindFieldList - equal texts give equal lists, so the first record text that matches serves.
const FieldElementList* FindFieldList(const config::EngineSettings& settings,
                                      DisclaimerBodyType kind, std::u16string_view text) noexcept {
  const bool html = kind == DisclaimerBodyType::kHtml;
  const FieldElementList* found = nullptr;
  ForEachList(html ? settings.disclaimers.html : settings.disclaimers.plainText,
              html ? settings.preparedHtml : settings.preparedPlainText,
              [&](const std::u16string& recordText, const FieldElementList& list) {
                if (recordText != text) return false;
                found = &list;
                return true;
              });
  return found;
}

// FillDirectoryFields - see the header.
bool FieldFillCallouts::FillDirectoryFields(std::u16string& text, DisclaimerBodyType type,
                                            std::u16string_view lineBreak,
                                            const MailDetails& details) {
  if (&details != &message_.Details()) {
    message_.Sink().LogMsg(1, u"Failed to add the AD/user data");
    return false;
  }
  if (settings_.processAdUserFields != 0) {
    text += lineBreak;
    return true;
  }
  const FieldElementList* fields = FindFieldList(settings_, type, text);
  return AddDirectoryUserData(text, type, fields, lineBreak, message_) >= 0;
}

// EngineServerValues - see the header.
const config::ServerValues& EngineServerValues() {
  static const config::ServerValues server = config::LoadServerValues(report::TheEngineSink());
  return server;
}

namespace {

// TemporaryFolder - the temporary folder (TMPDIR, else /tmp), learnt once per process: asked
// for each message it cost a stat of the folder per message. A folder that cannot be used
// throws as before, and is asked for again by the next message.
const std::string& TemporaryFolder() {
  static const std::string folder = std::filesystem::temp_directory_path().string();
  return folder;
}

}  // namespace

MessageFieldContext::MessageFieldContext(config::SettingsPtr settings, MailDetails& details,
                                         insert::InsertSink& sink)
    : settingsCallouts_(std::move(settings), sink),
      message_(details,
               {EngineServerValues(), TemporaryFolder(),
                DirectoryFieldNames(settingsCallouts_.Settings())},
               sink),
      callouts_(settingsCallouts_, settingsCallouts_.Settings(), message_),
      context_{settingsCallouts_.Settings().insert, settingsCallouts_.Settings().disclaimers,
               callouts_, sink} {}

}  // namespace drelm::engine::fields
