// events_view.cpp - the events folder's pages, rows and event page.
#include "console/core/events_view.h"

#include <ctime>
#include <filesystem>
#include <map>

#include "common/log/daily_log.h"
#include "console/core/console_keys.h"
#include "console/core/working_copy.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::console {
namespace pt = platform::text;
namespace el = platform::eventlog;

namespace {

// Counted in UTF-16 code units, so a character outside the basic plane uses up two of them.
constexpr size_t kSummaryLimit = 1024;

// FallbackCatalogue - the catalogue file beside the programs for a source that registered
// none; null when it cannot be read (logged).
std::shared_ptr<const el::EventCatalogue> FallbackCatalogue(const std::string& source) {
  // Any source other than the engine's gets the service's file. That suffices because
  // ReadDisclaimerEvents queries only these two sources.
  const bool engine = source == kEngineEventSourceName;
  const std::filesystem::path folder = pt::Utf16ToUtf8(ReadTextOr(kProductKey, kInstallationPathValue, u""));
  const std::filesystem::path file = folder / (engine ? "corvane.events" : "harnwick.events");
  auto catalogue = std::make_shared<el::EventCatalogue>();
  if (el::EventCatalogue::Load(file, catalogue.get()) != 0) {
    common::LogPrintf(1, engine ? "Could not load the engine '%s'" : "Could not load the service '%s'",
                      file.string().c_str());
    return nullptr;
  }
  return catalogue;
}

// Formats in the time zone of the computer the console runs on. The buffer holds 63 characters and
// a terminator; the two formats used here need 10 and 8.
std::string LocalTime(int64_t seconds, const char* format) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&time, &local);
  char text[64] = {};
  std::strftime(text, sizeof text, format, &local);
  return text;
}

// PageTypeText - the event page's word of a type.
std::u16string PageTypeText(uint16_t type) {
  // The words differ from the list's EventTypeText: audits have their own words here but read
  // "Information" there, and a success event is "None" here but "Success" there.
  switch (type) {
    case el::kEventError: return u"Error";
    case el::kEventWarning: return u"Warning";
    case el::kEventInformation: return u"Information";
    case el::kEventAuditSuccess: return u"Audit success";
    case el::kEventAuditFailure: return u"Audit failure";
    default: return u"None";
  }
}

// EventPage - the date, time, type, source, id and full text of one event.
class EventPage : public DialogPage {
 public:
  // All texts are built in the constructor and the page has no member for the entry, so it does
  // not depend on the row's copy afterwards.
  explicit EventPage(const common::EventLogEntry& entry) : DialogPage(kEventPage, u"Event") {
    const el::EventRecord& r = entry.record;
    Add(Label(kEventDateLabel, u"Date: " + pt::Utf8ToUtf16(LocalTime(r.time_generated, "%Y/%m/%d"))));
    Add(Label(kEventTimeLabel, u"Time: " + pt::Utf8ToUtf16(LocalTime(r.time_generated, "%H:%M:%S"))));
    Add(Label(kEventTypeLabel, u"Type: " + PageTypeText(r.type)));
    Add(Label(kEventSourceLabel, u"Source: " + pt::Utf8ToUtf16(r.source)));
    // Only the low 16 bits are shown: a stored id of 0x40000409 appears as 1033 (0x0409). The
    // list's "Event" column masks the same way, so both agree.
    Add(Label(kEventIdLabel, u"Event ID: " + pt::FormatString(u"%u", r.event_id & 0xFFFFu)));
    Control text = Edit(kEventTextEdit, u"Description:");
    text.kind = ControlKind::kMultiline;
    text.read_only = true;
    text.text = pt::Utf8ToUtf16(entry.text);
    Add(std::move(text));
  }
};

}  // namespace

uint32_t ReadDisclaimerEvents(int64_t before, EventsPage* page) {
  el::EventQuery query;
  query.sources = {kEngineEventSourceName, kServiceEventSourceName};
  // One event beyond the page is requested just to learn whether older ones exist: 1,001 results
  // set more and are cut to 1,000, while exactly 1,000 leave it false.
  query.limit = kEventsPageSize + 1;
  query.before = before;
  std::vector<common::EventLogEntry> entries;
  // On failure the caller's page is left as it was, so OnShow, which ignores the code, lists its
  // fresh empty page.
  if (const uint32_t error = common::ReadEventLogEntries(query, &entries); error != 0) {
    common::LogPrintf(1, "Could not open the event log (%u)", error);
    return error;
  }
  page->more = entries.size() > kEventsPageSize;
  if (page->more) entries.resize(kEventsPageSize);
  // Sources without a registered catalogue: the catalogue files in the installation path.
  std::map<std::string, std::shared_ptr<const el::EventCatalogue>> fallbacks;
  for (common::EventLogEntry& entry : entries) {
    // A registered catalogue rules out the fallback even when the entry is still unformatted.
    if (entry.formatted || el::CatalogueForSource(entry.record.source) != nullptr) continue;
    // The map keeps a null result too, so a catalogue file that cannot be read is tried and logged
    // once per call, not once per event.
    auto [at, added] = fallbacks.try_emplace(entry.record.source);
    if (added) at->second = FallbackCatalogue(entry.record.source);
    if (!at->second) continue;
    if (auto text = common::FormatCatalogueText(*at->second, entry.record.event_id, entry.record.strings)) {
      entry.text = std::move(*text);
      entry.formatted = true;
    }
  }
  page->events = std::move(entries);
  return 0;
}

std::u16string EventTypeText(uint16_t type) {
  switch (type) {
    case el::kEventSuccess: return u"Success";
    case el::kEventError: return u"Error";
    case el::kEventWarning: return u"Warning";
    default: return u"Information";
  }
}

std::u16string EventSummary(std::string_view text) {
  // Without a line feed find gives npos, and substr then takes the whole text.
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::u16string summary = pt::Utf8ToUtf16(line);
  if (summary.size() > kSummaryLimit) {
    // If unit 1,023 is the first half of a surrogate pair, the cut moves back to 1,023 units and
    // the whole pair is dropped.
    size_t cut = kSummaryLimit;
    if (summary[cut - 1] >= 0xD800 && summary[cut - 1] <= 0xDBFF) --cut;  // never half a pair
    summary.resize(cut);
  }
  return summary;
}

// ---- the nodes ----

std::u16string CEvent::GetDisplayName(int column) {
  const el::EventRecord& r = entry_.record;
  switch (column) {
    case 0: return EventTypeText(r.type);
    case 1: return pt::Utf8ToUtf16(LocalTime(r.time_generated, "%Y/%m/%d"));
    case 2: return pt::Utf8ToUtf16(LocalTime(r.time_generated, "%H:%M:%S"));
    case 3: return pt::Utf8ToUtf16(r.source);
    case 4: return pt::FormatString(u"%u", r.event_id & 0xFFFFu);
    case 5: return EventSummary(entry_.text);
    default: return u"";
  }
}

int CEvent::GetBitmapIndex() {
  switch (entry_.record.type) {
    case el::kEventError: return 32;
    case el::kEventWarning: return 33;
    default: return 34;
  }
}

int32_t CEvent::OnSelect(ConsoleHost& console, bool, bool select) {
  if (select) {
    console.SetVerbState(ConsoleVerb::kProperties, ButtonState::kEnabled, true);
    console.SetVerbState(ConsoleVerb::kRefresh, ButtonState::kEnabled, true);
    console.SetDefaultVerb(ConsoleVerb::kProperties);
  }
  return UpdateToolbarButtons();
}

int32_t CEvent::CreatePropertyPages(PropertyPages* pages, intptr_t) {
  pages->push_back(std::make_unique<EventPage>(entry_));
  return kSOk;
}

// Rebuilds the rows from the store on every selection, starting at pages_.back(). Deselecting
// returns early and leaves the rows and the page position alone.
int32_t CEventsFolder::OnShow(ConsoleHost& console, bool select, ScopeItem) {
  if (!select) return kSOk;
  DeleteChildren();
  EventsPage page;
  (void)ReadDisclaimerEvents(pages_.back(), &page);
  more_ = page.more;
  // Must be read before the loop below moves the entries into their rows. An empty page gives 0,
  // which makes OnMenuCommand refuse "Older events".
  last_record_ = page.events.empty() ? 0 : page.events.back().record.record_number;
  console.SetResultColumns(
      {{u"Type", 90}, {u"Date", 80}, {u"Time", 80}, {u"Source", 100}, {u"Event", 50}, {u"Description", 800}});
  for (common::EventLogEntry& entry : page.events) {
    CNodesBase* row = AddChild(std::make_unique<CEvent>(std::move(entry)));
    (void)console.InsertResultItem(*row, row->GetBitmapIndex());
  }
  // A log that fits on a single page gets no note.
  if (pages_.size() > 1 || more_) {
    console.ShowResultNote(pt::FormatString(u"Page %u of the events, newest first%s.",
                                            static_cast<unsigned>(pages_.size()),
                                            more_ ? u"; older events follow" : u""));
  }
  return kSOk;
}

int32_t CEventsFolder::OnSelect(ConsoleHost& console, bool, bool select) {
  if (select) console.SetVerbState(ConsoleVerb::kRefresh, ButtonState::kEnabled, true);
  return UpdateToolbarButtons();
}

// Returns to the newest page by resetting the stack to its single 0. The stack must never become
// empty, since OnShow reads its back().
int32_t CEventsFolder::OnRefresh(ConsoleHost& console) {
  pages_.assign(1, 0);
  Redraw(console);
  return kSOk;
}

int32_t CEventsFolder::OnAddMenuItems(std::vector<MenuItem>* items, long allowed) {
  if ((allowed & menu::kAllowedTop) == 0) return kSOk;
  items->push_back({u"Older events", u"Show the next page of older events", kCommandOlderEvents,
                    menu::kInsertionTop, more_ ? 0 : menu::kGrayed});
  items->push_back({u"Newer events", u"Show the page of newer events before this one", kCommandNewerEvents,
                    menu::kInsertionTop, pages_.size() > 1 ? 0 : menu::kGrayed});
  return kSOk;
}

// pages_ works as a stack. From {0} with 4001 as the oldest record shown, "Older events" makes it
// {0, 4001} and the next read takes events before 4001; "Newer events" pops back to {0}. The
// conditions are checked again here, apart from the greyed menu items, and a refused command
// returns kSFalse without a redraw.
int32_t CEventsFolder::OnMenuCommand(CComponentData&, ConsoleHost& console, int command) {
  if (command == kCommandOlderEvents && more_ && last_record_ > 0) {
    pages_.push_back(last_record_);
  } else if (command == kCommandNewerEvents && pages_.size() > 1) {
    pages_.pop_back();
  } else {
    return kSFalse;
  }
  Redraw(console);
  return kSOk;
}

// Reads nothing itself and only notifies the views, so callers change pages_ first.
void CEventsFolder::Redraw(ConsoleHost& console) {
  console.UpdateAllViews(this, GetScopeItem(), kHintSelectScopeItem);
}

}  // namespace drelm::console
