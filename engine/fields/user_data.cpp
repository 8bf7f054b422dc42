// user_data.cpp - the sender search, the message state and the field walk.
#include "engine/fields/user_data.h"

#include <algorithm>
#include <array>
#include <exception>

#include "engine/fields/field_values.h"
#include "engine/insert/insert_text.h"
#include "engine/report/statistics.h"
#include "platform/directory/directory.h"
#include "platform/directory/directory_errors.h"
#include "platform/text/format.h"

namespace drelm::engine::fields {
namespace {

namespace dir = platform::directory;
using config::FieldElement;
using config::FieldElementList;
using config::FieldKind;
using platform::text::FormatString;

// The attributes whose bytes are pictures; other byte values never reach a disclaimer.
constexpr std::array<std::u16string_view, 3> kPhotoAttributes{u"jpegPhoto", u"thumbnailLogo",
                                                              u"thumbnailPhoto"};

// SameName - attribute names compare without regard to case.
bool SameName(std::u16string_view a, std::u16string_view b) noexcept {
  return a.size() == b.size() && insert::StartsWithNoCase(a, 0, b);
}

// IsPhotoAttribute - one of the three picture attributes.
bool IsPhotoAttribute(std::u16string_view name) noexcept {
  for (std::u16string_view photo : kPhotoAttributes)
    if (SameName(name, photo)) return true;
  return false;
}

// FailureReason - what a failed directory search's result means, for the log line.
std::u16string_view FailureReason(HResult hr) noexcept {
  switch (hr) {
    case dir::kEDsServerDown: return u"the directory server cannot be reached";
    case dir::kEDsUnavailable: return u"the directory is unavailable";
    case dir::kEDsBusy: return u"the directory server is busy";
    case dir::kELogonFailure: return u"the directory refused the logon";
    case dir::kETimeout:
    case dir::kEDsTimeLimitExceeded: return u"the directory did not answer in time";
    case dir::kEDsNoSuchObject: return u"the directory has no such search base";
    case dir::kEAdsBadPathname: return u"the directory server's address is not valid";
    default: return u"the directory search failed";
  }
}

// HasDirectoryFields - the list needs the sender's directory entry.
bool HasDirectoryFields(const FieldElementList& fields) noexcept {
  for (const FieldElement& field : fields.fields)
    if (field.kind == FieldKind::kDirectoryAttribute) return true;
  return false;
}

// DirectoryFieldText - the text of one directory field, escaped for kind; photos only in HTML.
std::u16string DirectoryFieldText(const FieldElement& field, DisclaimerBodyType kind,
                                  MessageFields& message) {
  const common::DirectorySearchValue* value = message.DirectoryValue(field.attribute);
  if (value == nullptr) return {};
  if (value->text) return EscapeFieldValue(*value->text, kind);
  if (value->bytes && kind == DisclaimerBodyType::kHtml && IsPhotoAttribute(field.attribute)) {
    const auto contentId = message.PhotoLink(field.attribute, *value->bytes);
    if (contentId) return u"cid:" + *contentId;
  }
  return {};
}

// FieldText - the filled text of one field.
std::u16string FieldText(const FieldElement& field, DisclaimerBodyType kind,
                         MessageFields& message) {
  switch (field.kind) {
    case FieldKind::kDirectoryAttribute: return DirectoryFieldText(field, kind, message);
    case FieldKind::kServerValue:
      return EscapeFieldValue(ServerFieldValue(message.Server(), field.number), kind);
    case FieldKind::kMailField:
      return EscapeFieldValue(MailFieldValue(message.Details(), field.number, message.DateText()),
                              kind);
  }
  return {};
}

// FillFields - the walk: the text between fields as it is, each field by its value.
std::u16string FillFields(const FieldElementList& fields, DisclaimerBodyType kind,
                          std::u16string_view append, MessageFields& message) {
  std::u16string out;
  out.reserve(fields.text.size() + append.size() + 64);
  size_t copied = 0;
  for (const FieldElement& field : fields.fields) {
    const size_t at = std::min(field.position, fields.text.size());
    if (at > copied) {
      out.append(fields.text, copied, at - copied);
      copied = at;
    }
    out += FieldText(field, kind, message);
  }
  out.append(fields.text, copied);
  out += append;
  return out;
}

}  // namespace

// DirectoryHelpersLookup::FindUser - see the header.
HResult DirectoryHelpersLookup::FindUser(std::u16string_view address,
                                         std::span<const std::u16string> names,
                                         std::vector<common::DirectorySearchRow>* rows) {
  std::u16string term = u"mail=";
  term += address;
  return common::FindDirectoryUser(term, names, rows, nullptr, nullptr, kUserSearchSeconds);
}

// DirectoryHelpersLookup::Configured - a server named by the engine's environment or libldap's
// configuration.
bool DirectoryHelpersLookup::Configured() {
  return dir::DirectoryConfigured(dir::DirectoryOptionsFromEnvironment());
}

// DefaultUserLookup - stateless, so one instance serves every thread.
DirectoryUserLookup& DefaultUserLookup() noexcept {
  static DirectoryHelpersLookup lookup;
  return lookup;
}

// MessageFields - notes the date now, so all texts of the message show the same one.
MessageFields::MessageFields(MailDetails& details, MessageFieldInputs inputs, InsertSink& sink,
                             DirectoryUserLookup& lookup)
    : details_(details),
      inputs_(std::move(inputs)),
      sink_(sink),
      lookup_(lookup),
      dateText_(MessageDateText(std::time(nullptr))),
      images_(inputs_.imageFolder) {}

// AddDirectoryNames - names already asked for are not repeated.
void MessageFields::AddDirectoryNames(const FieldElementList& fields) {
  if (searched_) return;
  for (const FieldElement& field : fields.fields) {
    if (field.kind != FieldKind::kDirectoryAttribute) continue;
    bool known = false;
    for (const std::u16string& name : inputs_.directoryNames) known = known || SameName(name, field.attribute);
    if (!known) inputs_.directoryNames.push_back(field.attribute);
  }
}

// SearchSender - a message without a sender address has no directory user; the search is not
// run for it (an empty "mail=" term would be refused or, worse, match loosely), nor without a
// directory. A search that fails is counted and logged with its reason; the directory fields
// then stay empty, as for a sender the directory does not know, and the disclaimer still goes
// in.
HResult MessageFields::SearchSender() {
  if (searched_) return searchResult_;
  searched_ = true;
  searchResult_ = dir::kSOk;
  std::vector<common::DirectorySearchRow> rows;
  if (!details_.from.empty() && !inputs_.directoryNames.empty()) {
    if (!lookup_.Configured()) {
      sink_.LogMsg(3, u"No directory is configured; the directory fields of the disclaimer are "
                      u"left empty");
      return searchResult_;
    }
    const HResult hr = lookup_.FindUser(details_.from, inputs_.directoryNames, &rows);
    if (hr < 0) {
      report::BumpStatistic(report::StatCounter::kDirectoryFailures);
      sink_.LogMsg(2, FormatString(u"Failed to search for AD data for user '%ls' %X (%ls); the "
                                   u"directory fields of the disclaimer are left empty",
                                   details_.from.c_str(), static_cast<uint32_t>(hr),
                                   std::u16string(FailureReason(hr)).c_str()));
      searchResult_ = hr;
      return hr;
    }
  }
  if (rows.empty()) {
    sink_.LogMsg(3, FormatString(u"No user data found in AD for %ls", details_.from.c_str()));
  } else {
    user_ = std::move(rows.front());
  }
  return searchResult_;
}

// DirectoryValue - the row's values stand in the order of the names asked for.
const common::DirectorySearchValue* MessageFields::DirectoryValue(std::u16string_view attribute) const {
  if (!user_) return nullptr;
  for (size_t i = 0; i < inputs_.directoryNames.size() && i < user_->values.size(); ++i) {
    if (!SameName(inputs_.directoryNames[i], attribute)) continue;
    const common::DirectorySearchValue& value = user_->values[i];
    return value.text || value.bytes ? &value : nullptr;
  }
  return nullptr;
}

// PhotoLink - one file and one list entry per picture and message, however many texts show it.
std::optional<std::u16string> MessageFields::PhotoLink(std::u16string_view attribute,
                                                       std::span<const uint8_t> bytes) {
  for (const auto& [name, contentId] : photoLinks_)
    if (SameName(name, attribute)) return contentId;
  auto image = images_.Create(bytes, sink_);
  if (!image) return std::nullopt;
  std::u16string contentId = image->contentId;
  details_.directoryImages.push_back(std::move(*image));
  photoLinks_.emplace_back(std::u16string(attribute), contentId);
  return contentId;
}

// AddDirectoryUserData - the text is replaced only when the whole fill succeeded. A failed
// sender search leaves the directory fields empty (SearchSender) but fills the text all the
// same: a disclaimer is never dropped for want of a directory value.
HResult AddDirectoryUserData(std::u16string& text, DisclaimerBodyType kind,
                             const FieldElementList* fields, std::u16string_view append,
                             MessageFields& message) {
  if (fields == nullptr) return dir::kEInvalidArg;
  try {
    if (HasDirectoryFields(*fields)) {
      message.AddDirectoryNames(*fields);
      (void)message.SearchSender();
    }
    text = FillFields(*fields, kind, append, message);
    return dir::kSOk;
  } catch (const std::exception&) {
    message.Sink().LogMsg(1, u"Failed to add the AD/user data");
    return dir::kEFail;
  }
}

}  // namespace drelm::engine::fields
