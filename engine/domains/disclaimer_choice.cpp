// disclaimer_choice.cpp - the variant rules, the exempt-text check and the image list.
#include "engine/domains/disclaimer_choice.h"

#include <exception>
#include <string_view>

#include "common/strings/strings.h"
#include "platform/text/format.h"

namespace drelm::engine::domains {

using platform::text::FormatString;

namespace {

// Importance and sensitivity numbers of the message details.
constexpr uint32_t kHighImportance = 2;
constexpr uint32_t kLowImportance = 1;
constexpr uint32_t kPersonal = 1;
constexpr uint32_t kPrivate = 2;
constexpr uint32_t kConfidential = 3;

// Rule - one variant rule: the variant and the start of its log line.
struct Rule {
  Variant variant;
  std::u16string_view logName;
};

// ApplicableRule - the first rule whose condition holds and whose variant is switched on;
// null for the normal choice. Importance comes before sensitivity.
const Rule* ApplicableRule(const ChoiceSets& sets, const MailDetails& details) noexcept {
  static constexpr Rule kHigh = {Variant::kHighPriority, u"High priority"};
  static constexpr Rule kLow = {Variant::kLowPriority, u"Low priority"};
  static constexpr Rule kPersonalRule = {Variant::kPersonal, u"Personal"};
  static constexpr Rule kPrivateRule = {Variant::kPrivate, u"Private"};
  static constexpr Rule kConfidentialRule = {Variant::kConfidential, u"Confidential"};
  const auto on = [&](Variant v) { return sets[static_cast<size_t>(v)].enabled != 0; };
  if (details.importance == kHighImportance && on(Variant::kHighPriority)) return &kHigh;
  if (details.importance == kLowImportance && on(Variant::kLowPriority)) return &kLow;
  if (details.sensitivity == kPersonal && on(Variant::kPersonal)) return &kPersonalRule;
  if (details.sensitivity == kPrivate && on(Variant::kPrivate)) return &kPrivateRule;
  if (details.sensitivity == kConfidential && on(Variant::kConfidential)) return &kConfidentialRule;
  return nullptr;
}

// Select - the choice of the applicable set, logging "<rule> <kind> disclaimer".
int32_t Select(const ChoiceSets& sets, const MailDetails& details, DisclaimerBodyType type,
               std::u16string_view kind, InsertSink& sink) {
  const Rule* rule = ApplicableRule(sets, details);
  if (rule == nullptr) return sets[static_cast<size_t>(Variant::kNormal)].For(type);
  std::u16string line(rule->logName);
  line += u" ";
  line += kind;
  line += u" disclaimer";
  sink.LogMsg(3, line);
  return sets[static_cast<size_t>(rule->variant)].For(type);
}

}  // namespace

int32_t SelectDisclaimer(const DomainEntry& domain, const MailDetails& details,
                         DisclaimerBodyType type, InsertSink& sink) {
  return Select(domain.Side(details.internal), details, type,
                details.internal ? u"internal" : u"external", sink);
}

int32_t SelectGroupDisclaimer(const GroupEntry& group, const MailDetails& details,
                              DisclaimerBodyType type, InsertSink& sink) {
  return Select(group.sets, details, type, u"group", sink);
}

int32_t ChooseDisclaimer(std::span<const DomainEntry> domains, std::span<const GroupEntry> groups,
                         const MailDetails& details, DisclaimerBodyType type, InsertSink& sink) {
  if (details.groupIndex >= 0) {
    if (static_cast<size_t>(details.groupIndex) >= groups.size()) return kNoDisclaimer;
    return SelectGroupDisclaimer(groups[details.groupIndex], details, type, sink);
  }
  if (details.domainIndex < 0 || static_cast<size_t>(details.domainIndex) >= domains.size()) {
    return kNoDisclaimer;
  }
  return SelectDisclaimer(domains[details.domainIndex], details, type, sink);
}

int32_t GetMaximumDisclaimerSize(const insert::InsertSettings& settings) noexcept {
  return static_cast<int32_t>(settings.disclaimerSize);
}

int32_t CheckForExemptText(const char16_t* body, const char16_t* exemptText, InsertSink& sink) {
  if (body == nullptr || exemptText == nullptr || exemptText[0] == 0) return 0;
  try {
    const bool found = common::WStrFindNoCaseLoose(body, exemptText) != nullptr;
    sink.LogMsg(3, FormatString(u"Exempt text was %sfound in the body", found ? u"" : u"NOT "));
    return found ? 1 : 0;
  } catch (const std::exception&) {
    sink.ReportEvent(insert::kBodyPartFailureEvent, 2,
                     u"Failed to check for the exempt text in the body");
    return 0;
  }
}

int32_t GetAttachmentListItem(std::span<const DisclaimerImageList> htmlImages, int32_t itemIndex,
                              int32_t disclaimerIndex, char16_t* path, size_t pathSize,
                              char16_t* contentId, size_t contentIdSize, InsertSink& sink) {
  if (path == nullptr || pathSize == 0 || contentId == nullptr || contentIdSize == 0) return kEFail;
  if (disclaimerIndex < 0 || static_cast<size_t>(disclaimerIndex) >= htmlImages.size()) {
    sink.LogMsg(1, u"Disclaimer index for attachment item is out of bounds");
    return kEFail;
  }
  const DisclaimerImageList& images = htmlImages[disclaimerIndex];
  if (itemIndex < 0 || static_cast<size_t>(itemIndex) >= images.size()) return kEFail;
  const DisclaimerImage& image = images[itemIndex];
  // A cut path names another file and a cut content id matches no link: refuse instead.
  if (image.path.size() >= pathSize || image.contentId.size() >= contentIdSize) {
    sink.LogMsg(1, FormatString(u"Failed to get the attachment %d from the list [%d disclaimer]",
                                itemIndex, disclaimerIndex));
    return kEFail;
  }
  common::WStrCopy(path, pathSize, image.path.c_str());
  common::WStrCopy(contentId, contentIdSize, image.contentId.c_str());
  return kSOk;
}

}  // namespace drelm::engine::domains
