// events_view.h - the "Events" folder: the engine's and the service's events, newest first.
//
// The events come from the event store of the computer the console runs on (the console runs
// on the mail server), only those of the sources "Drelm Disclaimer" and "HARNWICK", a page of
// at most 1,000 at a time: "Older events" turns to the next page, "Newer events" back. Every
// record is read whole, whatever its size.
//
// Texts are formatted from the catalogue each source registered; a source without one is
// formatted from the catalogue file beside the programs in the installation path
// ("corvane.events", "harnwick.events"). An insert the record lacks stays as it is ("%2"); an
// id without a text gives an empty text. Texts carry what mail brought (senders, subjects):
// the console shows them as text, never as markup.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/log/event_log.h"
#include "console/core/console_module.h"
#include "console/core/delegation_base.h"

namespace drelm::console {

// Sources shown, the page size and the menu commands.
inline constexpr char kEngineEventSourceName[] = "Drelm Disclaimer";
inline constexpr char kServiceEventSourceName[] = "HARNWICK";
inline constexpr size_t kEventsPageSize = 1000;
inline constexpr int kCommandOlderEvents = 21;
inline constexpr int kCommandNewerEvents = 22;
// The event page and its controls.
inline constexpr int kEventPage = 330;
inline constexpr int kEventDateLabel = 3301;
inline constexpr int kEventTimeLabel = 3302;
inline constexpr int kEventTypeLabel = 3303;
inline constexpr int kEventSourceLabel = 3304;
inline constexpr int kEventIdLabel = 3305;
inline constexpr int kEventTextEdit = 3306;

// EventsPage - one page of events, newest first; more: older events follow.
struct EventsPage {
  std::vector<common::EventLogEntry> events;
  bool more = false;
};

// ReadDisclaimerEvents - the page of the system's events older than record before (0: from the
// newest); a Win32 code (logged as "Could not open the event log" when it fails).
[[nodiscard]] uint32_t ReadDisclaimerEvents(int64_t before, EventsPage* page);

// EventTypeText - the list's word of a type: Success, Error, Warning, else Information.
[[nodiscard]] std::u16string EventTypeText(uint16_t type);
// EventSummary - a text up to its first line feed (a carriage return before it dropped), at
// most 1,024 characters.
[[nodiscard]] std::u16string EventSummary(std::string_view text);

// CEvent - one event.
class CEvent : public CDelegationBase {
 public:
  explicit CEvent(common::EventLogEntry entry) : entry_(std::move(entry)) {}
  std::u16string GetDisplayName(int column) override;
  int GetBitmapIndex() override;
  std::u16string GetHelpTopic() override { return u"logging.htm"; }
  int32_t OnSelect(ConsoleHost& console, bool scope, bool select) override;
  int32_t CreatePropertyPages(PropertyPages* pages, intptr_t handle) override;
  int32_t HasPropertySheets() override { return kSOk; }
  [[nodiscard]] const common::EventLogEntry& Entry() const noexcept { return entry_; }

 private:
  common::EventLogEntry entry_;
};

// CEventsFolder - the folder, one page at a time.
class CEventsFolder : public CDelegationBase {
 public:
  explicit CEventsFolder(ConsoleModule& module) : module_(module) {}

  std::u16string GetDisplayName(int column) override { return column == 0 ? u"Events" : u""; }
  bool IsEmptyNode() override { return false; }
  int GetBitmapIndex() override { return 30; }
  int GetOpenBitmapIndex() override { return 31; }
  std::u16string GetHelpTopic() override { return u"logging.htm"; }
  int32_t OnShow(ConsoleHost& console, bool select, ScopeItem item) override;
  int32_t OnSelect(ConsoleHost& console, bool scope, bool select) override;
  int32_t OnRefresh(ConsoleHost& console) override;
  int32_t OnAddMenuItems(std::vector<MenuItem>* items, long allowed) override;
  int32_t OnMenuCommand(CComponentData& data, ConsoleHost& console, int command) override;

 private:
  void Redraw(ConsoleHost& console);

  ConsoleModule& module_;
  std::vector<int64_t> pages_{0};  // where each page shown so far begins (its "before")
  int64_t last_record_ = 0;        // the oldest record of the page shown
  bool more_ = false;
};

}  // namespace drelm::console
