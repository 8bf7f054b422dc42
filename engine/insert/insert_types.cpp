// insert_types.cpp - names of the body types and positions, and the no-op hook defaults.
#include "engine/insert/insert_types.h"

#include <array>

namespace drelm::engine::insert {

namespace {

// BodyTypeNames - the log name and the display name of each body type.
struct BodyTypeNames {
  std::u16string_view log;
  std::u16string_view display;
};
constexpr std::array<BodyTypeNames, 4> kBodyTypeNames = {{
    {u"plain text", u"Plain text"},
    {u"HTML", u"HTML"},
    {u"enriched", u"Enriched"},
    {u"rich text", u"RTF"},
}};
constexpr BodyTypeNames kUnknownType = {u"unknown", u"Unknown"};

// NamesOf - the names of a body type, "unknown" outside 0-3.
const BodyTypeNames& NamesOf(DisclaimerBodyType type) noexcept {
  const auto index = static_cast<size_t>(type);
  return index < kBodyTypeNames.size() ? kBodyTypeNames[index] : kUnknownType;
}

}  // namespace

// BodyTypeLogName - the names used inside log lines.
std::u16string_view BodyTypeLogName(DisclaimerBodyType type) noexcept { return NamesOf(type).log; }

// BodyTypeDisplayName - the names shown to the administrator.
std::u16string_view BodyTypeDisplayName(DisclaimerBodyType type) noexcept { return NamesOf(type).display; }

// PositionName - log names of the three positions (and "Top and bottom" for 3).
std::u16string_view PositionName(uint32_t position) noexcept {
  switch (position) {
    case 0: return u"Bottom";
    case 1: return u"Top";
    case 2: return u"Signature";
    case 3: return u"Top and bottom";
    default: return u"";
  }
}

int32_t InsertCallouts::SelectDisclaimer(const MailDetails&, DisclaimerBodyType) { return -1; }

bool InsertCallouts::FillDirectoryFields(std::u16string&, DisclaimerBodyType, std::u16string_view,
                                         const MailDetails&) {
  return true;
}

bool InsertCallouts::ContainsExemptText(std::u16string_view) { return false; }
bool InsertCallouts::ChecksExemptText() const { return true; }

std::optional<RichTextPlacement> InsertCallouts::PlaceRichText(std::u16string_view,
                                                               const DisclaimerTexts&, uint32_t) {
  return std::nullopt;
}

bool InsertCallouts::HandlesRichText() const { return false; }

void InsertSink::LogMsg(int, std::u16string_view) {}
void InsertSink::ReportEvent(uint32_t, int, std::u16string_view) {}
void InsertSink::DumpBody(std::u16string_view, std::u16string_view) {}
void InsertSink::CountAdded(bool, std::chrono::steady_clock::duration) {}
void InsertSink::CountFailed() {}

// DefaultCallouts - one shared stateless instance.
InsertCallouts& DefaultCallouts() noexcept {
  static InsertCallouts callouts;
  return callouts;
}

// NoOpSink - one shared stateless instance.
InsertSink& NoOpSink() noexcept {
  static InsertSink sink;
  return sink;
}

}  // namespace drelm::engine::insert
