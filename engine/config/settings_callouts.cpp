// settings_callouts.cpp - the choice and exempt-text callouts and the exports on the installed
// record.
#include "engine/config/settings_callouts.h"

#include <string>

#include "engine/config/settings_state.h"
#include "engine/domains/disclaimer_choice.h"
#include "engine/richtext/rich_text_placement.h"

namespace drelm::engine::config {

int32_t SettingsCallouts::SelectDisclaimer(const insert::MailDetails& details,
                                           insert::DisclaimerBodyType type) {
  return domains::ChooseDisclaimer(settings_->domains, settings_->groups.userDefined, details, type,
                                   sink_);
}

// ContainsExemptText - the check wants a terminated text; the body is copied only when an
// exempt text is set.
bool SettingsCallouts::ContainsExemptText(std::u16string_view body) {
  if (settings_->exemptText.empty()) return false;
  const std::u16string text(body);
  return domains::CheckForExemptText(text.c_str(), settings_->exemptText.c_str(), sink_) == 1;
}

bool SettingsCallouts::ChecksExemptText() const { return !settings_->exemptText.empty(); }

// PlaceRichText - the texts arrive in their RTF form (CreateDisclaimerText).
std::optional<insert::RichTextPlacement> SettingsCallouts::PlaceRichText(
    std::u16string_view body, const insert::DisclaimerTexts& texts, uint32_t positioning) {
  return richtext::PlaceRtfDisclaimers(body, texts, positioning, settings_->insert.replySeparators, sink_);
}

int32_t GetMaximumDisclaimerSize() {
  return domains::GetMaximumDisclaimerSize(CurrentSettings()->insert);
}

int32_t CheckForExemptText(const char16_t* body, insert::InsertSink& sink) {
  const SettingsPtr settings = CurrentSettings();
  return domains::CheckForExemptText(body, settings->exemptText.c_str(), sink);
}

int32_t GetAttachmentListItem(int32_t itemIndex, int32_t disclaimerIndex, char16_t* path,
                              size_t pathSize, char16_t* contentId, size_t contentIdSize,
                              insert::InsertSink& sink) {
  const SettingsPtr settings = CurrentSettings();
  return domains::GetAttachmentListItem(settings->htmlImages, itemIndex, disclaimerIndex, path,
                                        pathSize, contentId, contentIdSize, sink);
}

}  // namespace drelm::engine::config
