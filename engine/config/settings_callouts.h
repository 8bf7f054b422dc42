// settings_callouts.h - the disclaimer choice and the exempt-text check on a loaded
// configuration, as the insertion code calls them, and the routing agent's plain exports.
//
// A message reads one EngineSettings record from start to end (the one it took when it
// started, see settings_state.h). SettingsCallouts holds that record and answers the insertion
// code's questions from it: which record the message gets (ChooseDisclaimer over the record's
// domain and group tables), whether the body carries the exempt text, and where each text
// goes in a rich-text body. MessageInsertContext
// bundles the record's insertion settings and tables with the callouts, so one message builds
// its context in one line.
//
// The exports below read the installed record at the time of the call; their C ABI wraps them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "engine/config/engine_settings.h"
#include "engine/insert/insert_types.h"

namespace drelm::engine::config {

// SettingsCallouts - InsertCallouts over one loaded record; holds the record alive.
class SettingsCallouts : public insert::InsertCallouts {
 public:
  SettingsCallouts(SettingsPtr settings, insert::InsertSink& sink) noexcept
      : settings_(std::move(settings)), sink_(sink) {}

  int32_t SelectDisclaimer(const insert::MailDetails& details,
                           insert::DisclaimerBodyType type) override;
  bool ContainsExemptText(std::u16string_view body) override;
  [[nodiscard]] bool ChecksExemptText() const override;
  // PlaceRichText - the RTF-form texts placed by the rich-text insertion with the record's reply
  // separators.
  std::optional<insert::RichTextPlacement> PlaceRichText(std::u16string_view body,
                                                         const insert::DisclaimerTexts& texts,
                                                         uint32_t positioning) override;
  bool HandlesRichText() const override { return true; }

  [[nodiscard]] const EngineSettings& Settings() const noexcept { return *settings_; }

 private:
  SettingsPtr settings_;
  insert::InsertSink& sink_;
};

// MessageInsertContext - what one message's insertion reads: the record's settings and tables
// and the callouts over the same record.
class MessageInsertContext {
 public:
  MessageInsertContext(SettingsPtr settings, insert::InsertSink& sink)
      : callouts_(std::move(settings), sink),
        context_{callouts_.Settings().insert, callouts_.Settings().disclaimers, callouts_, sink} {}
  MessageInsertContext(const MessageInsertContext&) = delete;
  MessageInsertContext& operator=(const MessageInsertContext&) = delete;

  [[nodiscard]] const insert::InsertContext& Context() const noexcept { return context_; }

 private:
  SettingsCallouts callouts_;
  insert::InsertContext context_;
};

// GetMaximumDisclaimerSize - the installed "Disclaimer size" (characters).
[[nodiscard]] int32_t GetMaximumDisclaimerSize();

// CheckForExemptText - 1 when body carries the installed "Exempt text", else 0.
[[nodiscard]] int32_t CheckForExemptText(const char16_t* body, insert::InsertSink& sink);

// GetAttachmentListItem - image itemIndex of installed HTML record disclaimerIndex into the two
// buffers (sizes in characters, terminator included); 0, or E_FAIL writing nothing.
[[nodiscard]] int32_t GetAttachmentListItem(int32_t itemIndex, int32_t disclaimerIndex,
                                            char16_t* path, size_t pathSize, char16_t* contentId,
                                            size_t contentIdSize, insert::InsertSink& sink);

}  // namespace drelm::engine::config
