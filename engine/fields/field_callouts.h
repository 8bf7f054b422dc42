// field_callouts.h - the field fill as the insertion code calls it.
//
// The insertion code (engine/insert) copies a disclaimer text out of the loaded tables and asks
// its callouts to fill the text's fields (InsertCallouts::FillDirectoryFields) before it escapes
// or places it. FieldFillCallouts answers that one question for one message and hands every
// other question to the callouts it wraps (the disclaimer choice and the exempt text of the
// loaded configuration):
//
//   fields::MessageFields message(details, {server, folder, DirectoryFieldNames(settings)}, sink);
//   fields::FieldFillCallouts callouts(settingsCallouts, settings, message);
//   insert::InsertContext context{settings.insert, settings.disclaimers, callouts, sink};
//
// MessageFieldContext holds those for one message; the routing agent's exports and the message
// pipeline both insert through it.
//
// The text handed in is a record's own text; its field list is the one the load made for that
// record text (EngineSettings::preparedPlainText / preparedHtml, found by the text), so a message
// never parses a disclaimer again. With "Process AD/user fields" other than 0 the load made no
// lists and the text is used as it stands. Either way the line-break text the insertion code
// gives is appended, so a disclaimer reads the same with or without field processing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/config/engine_settings.h"
#include "engine/config/settings_callouts.h"
#include "engine/fields/user_data.h"
#include "engine/insert/insert_types.h"

namespace drelm::engine::fields {

// DirectoryFieldNames - every directory attribute that a field of the loaded disclaimers names,
// each once (without regard to case): what the message's one search asks for.
[[nodiscard]] std::vector<std::u16string> DirectoryFieldNames(const config::EngineSettings& settings);

// FindFieldList - the field list the load made for a text of the plain-text table (kind plain
// text) or the HTML table (kind HTML); nullptr when no record text of that table equals text or
// the load made no lists.
[[nodiscard]] const config::FieldElementList* FindFieldList(const config::EngineSettings& settings,
                                                            DisclaimerBodyType kind,
                                                            std::u16string_view text) noexcept;

// FieldFillCallouts - the wrapped callouts plus the field fill of one message.
class FieldFillCallouts : public insert::InsertCallouts {
 public:
  FieldFillCallouts(insert::InsertCallouts& inner, const config::EngineSettings& settings,
                    MessageFields& message) noexcept
      : inner_(inner), settings_(settings), message_(message) {}

  int32_t SelectDisclaimer(const MailDetails& details, DisclaimerBodyType type) override {
    return inner_.SelectDisclaimer(details, type);
  }
  // FillDirectoryFields - false (no disclaimer) when the fill failed, the text has no field list
  // while field processing is on, or details is not the record the message fields were made for.
  bool FillDirectoryFields(std::u16string& text, DisclaimerBodyType type,
                           std::u16string_view lineBreak, const MailDetails& details) override;
  bool ContainsExemptText(std::u16string_view body) override {
    return inner_.ContainsExemptText(body);
  }
  [[nodiscard]] bool ChecksExemptText() const override { return inner_.ChecksExemptText(); }
  std::optional<insert::RichTextPlacement> PlaceRichText(std::u16string_view body,
                                                         const insert::DisclaimerTexts& texts,
                                                         uint32_t positioning) override {
    return inner_.PlaceRichText(body, texts, positioning);
  }
  bool HandlesRichText() const override { return inner_.HandlesRichText(); }

 private:
  insert::InsertCallouts& inner_;
  const config::EngineSettings& settings_;
  MessageFields& message_;
};

// EngineServerValues - the server fields' values, learnt once per process.
[[nodiscard]] const config::ServerValues& EngineServerValues();

// MessageFieldContext - what one message's insertion reads when its fields are filled: the
// record's settings and tables, its callouts wrapped by the field fill of this message (the
// sender searched for at most once, photo files in the temporary folder). details must outlive
// the context and be the record the insertion is handed.
class MessageFieldContext {
 public:
  MessageFieldContext(config::SettingsPtr settings, MailDetails& details, insert::InsertSink& sink);
  MessageFieldContext(const MessageFieldContext&) = delete;
  MessageFieldContext& operator=(const MessageFieldContext&) = delete;

  [[nodiscard]] const insert::InsertContext& Context() const noexcept { return context_; }

 private:
  config::SettingsCallouts settingsCallouts_;
  MessageFields message_;
  FieldFillCallouts callouts_;
  insert::InsertContext context_;
};

}  // namespace drelm::engine::fields
