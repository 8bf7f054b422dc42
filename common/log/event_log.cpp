// event_log.cpp - event reports with their formatted texts, and formatted reads.
#include "common/log/event_log.h"

#include <map>
#include <memory>

#include "common/strings/message_format.h"
#include "platform/text/utf.h"

namespace drelm::common {

namespace el = platform::eventlog;

// Turns an event id and its strings into text through the source's message catalogue, both when an
// event is reported and when events are read back. Reports and read entries keep the raw strings
// beside the text, so a missing catalogue or message costs only the text. UTF-16 callers are
// converted to UTF-8 and then take the same path.
std::optional<std::string> FormatCatalogueText(const el::EventCatalogue& catalogue,
                                               uint32_t event_id,
                                               const std::vector<std::string>& strings) {
  const std::string* templ = catalogue.Find(event_id);
  if (templ == nullptr) return std::nullopt;
  // FormatArgs receives this vector's pointer and size, so args has to live until the formatting
  // call returns.
  std::vector<platform::text::FormatArg> args(strings.begin(), strings.end());
  return FormatMessageArgs(std::string_view(*templ),
                           platform::text::FormatArgs{args.data(), args.size()});
}

std::optional<std::string> FormatEventText(std::string_view source, uint32_t event_id,
                                           const std::vector<std::string>& strings) {
  auto catalogue = el::CatalogueForSource(source);
  if (!catalogue) return std::nullopt;
  return FormatCatalogueText(*catalogue, event_id, strings);
}

uint32_t ReportEventLogEntry(std::string_view source, uint16_t type, uint32_t event_id,
                             const std::vector<std::string>& strings, uint16_t category) {
  el::EventReport report;
  report.source = source;
  report.type = type;
  report.category = category;
  report.event_id = event_id;
  report.strings = strings;
  // With no catalogue or message the report is still sent, its text left at the default.
  if (auto text = FormatEventText(source, event_id, strings)) report.text = std::move(*text);
  return el::ReportEvent(report);
}

uint32_t ReportEventLogEntry(std::u16string_view source, uint16_t type, uint32_t event_id,
                             const std::vector<std::u16string>& strings, uint16_t category) {
  std::vector<std::string> narrow;
  narrow.reserve(strings.size());
  for (const std::u16string& s : strings) narrow.push_back(platform::text::Utf16ToUtf8(s));
  return ReportEventLogEntry(platform::text::Utf16ToUtf8(source), type, event_id, narrow,
                             category);
}

uint32_t ReadEventLogEntries(const el::EventQuery& query, std::vector<EventLogEntry>* out) {
  std::vector<el::EventRecord> records;
  if (uint32_t r = el::ReadEvents(query, &records); r != 0) return r;
  // One catalogue lookup per source for the whole read.
  std::map<std::string, std::shared_ptr<const el::EventCatalogue>> catalogues;
  // Filled aside and moved into *out at the end, so earlier contents are replaced, and a failed
  // read leaves them untouched.
  std::vector<EventLogEntry> entries;
  entries.reserve(records.size());
  for (el::EventRecord& record : records) {
    // A new source starts with a null pointer, and a failed lookup stays stored as null, so three
    // records of one unknown source cost one lookup.
    auto [it, added] = catalogues.try_emplace(record.source);
    if (added) it->second = el::CatalogueForSource(record.source);
    EventLogEntry entry;
    if (it->second) {
      if (auto text = FormatCatalogueText(*it->second, record.event_id, record.strings)) {
        entry.text = std::move(*text);
        entry.formatted = true;
      }
    }
    // Moved last, because the steps above still read the record's source, id and strings.
    entry.record = std::move(record);
    entries.push_back(std::move(entry));
  }
  *out = std::move(entries);
  return 0;
}

}  // namespace drelm::common
