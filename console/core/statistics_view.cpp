// statistics_view.cpp - the statistics rows, their texts, refresh, clear and export.
#include "console/core/statistics_view.h"

#include <algorithm>
#include <fstream>

#include "common/log/daily_log.h"
#include "common/strings/message_format.h"
#include "common/registry/registry.h"
#include "console/core/console_keys.h"
#include "console/core/logging_refresh.h"
#include "console/core/statistics_chart.h"
#include "console/core/transfer_client.h"
#include "console/core/working_copy.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace drelm::console {
namespace pt = platform::text;
namespace reg = platform::registry;

namespace {

// Reads, shows, refreshes, exports and clears the statistics held in the working copy. A refresh
// fetches two keys into a scratch key and moves them into place, after which the folder rebuilds
// its child rows from the working copy and draws list and chart from them. Timer and manual
// refreshes both run Fetch and then Redraw, where redrawing_ keeps the OnShow that follows from
// fetching a second time. Clearing zeroes the working copy before sending it, and its redraw does
// not fetch.
constexpr char16_t kStatisticsSuffix[] = u"\\Statistics";
constexpr char16_t kStatusSuffix[] = u"\\Status";
// Rows are read through this path, while PutInPlace writes to kWorkingKey plus the suffix; both
// must lead to the same key, or a refresh would not show.
constexpr char16_t kWorkingStatisticsKey[] = u"Software\\Hollinar\\KESTTMP\\Statistics";
constexpr char16_t kWorkingStatusKey[] = u"Software\\Hollinar\\KESTTMP\\Status";

constexpr unsigned kYesNoCancel = 0x3;

// The rows: name, kind, and where the value comes from (a Status value, a Statistics value, or
// the sum of two Statistics values).
struct RowSource {
  // Shown as the row's text and, when neither status nor sum_a is set, also used as the registry
  // value's name. Rewording it therefore changes what is read, and the chart finds its rows by the
  // same text.
  const char16_t* name;
  StatisticKind kind;
  // Takes precedence over the sums. sum_b is read only when sum_a is set, so those two belong
  // together.
  const char16_t* status = nullptr;
  const char16_t* sum_a = nullptr;
  const char16_t* sum_b = nullptr;
};

// The order here is the order on screen and in the export.
constexpr RowSource kRows[] = {
    {u"Disclaimer up time", StatisticKind::kUpTime, u"Disclaimer up time"},
    {u"Disclaimer run count", StatisticKind::kCount},
    {u"Com up time", StatisticKind::kUpTime, u"Com up time"},
    {u"Com run count", StatisticKind::kCount},
    {u"Internal disclaimers", StatisticKind::kCount},
    {u"External disclaimers", StatisticKind::kCount},
    {u"Total disclaimers", StatisticKind::kCount, nullptr, u"Internal disclaimers", u"External disclaimers"},
    {u"Failed disclaimers", StatisticKind::kCount},
    {u"Archived messages", StatisticKind::kCount},
    {u"Internal mail processed", StatisticKind::kCount},
    {u"External mail processed", StatisticKind::kCount},
    {u"Total mail processed", StatisticKind::kCount, nullptr, u"Internal mail processed", u"External mail processed"},
    {u"Exempt sender", StatisticKind::kCount},
    {u"Exempt mailer", StatisticKind::kCount},
    {u"Exempt recipient", StatisticKind::kCount},
    {u"Disclaimer group processed", StatisticKind::kCount},
    {u"Group disclaimers processed", StatisticKind::kCount},
    {u"Directory failures", StatisticKind::kCount},
    {u"Active Directory timing (ms)", StatisticKind::kTiming},
    {u"Categorize timing (ms)", StatisticKind::kTiming},
    {u"Disclaimer timing (ms)", StatisticKind::kTiming},
    {u"Archive timing (ms)", StatisticKind::kTiming},
};

uint64_t Stat(std::u16string_view name) { return ReadNumber(kWorkingStatisticsKey, name, 0); }

std::u16string Decimal(uint64_t value) { return pt::FormatString(u"%llu", static_cast<unsigned long long>(value)); }

// TimingText - a stored minimum, maximum or total in milliseconds; "< 5" for a 0 among
// measurements (a time below one unit).
std::u16string TimingText(uint64_t units, uint64_t count) {
  // With 12 measurements, 0 units give "< 5" and 3 units give "15"; without measurements, 0 stays
  // "0".
  if (units == 0 && count != 0) return u"< " + Decimal(kTimingUnitMs);
  return Decimal(units * kTimingUnitMs);
}

// Box - a box of the statistics commands.
int Box(ConsoleModule& module, std::u16string_view text, unsigned style) {
  return ConsoleMessageBoxAndLog(module.Host(), text, kConsoleCaption, style);
}

std::u16string FormatOne(std::u16string_view templ, std::u16string_view insert) {
  // If the template can't be formatted, it is used as it stands, so the box still has a text.
  return common::FormatMessageText<char16_t>(templ, std::u16string(insert)).value_or(std::u16string(templ));
}

// ZeroDwords - every REG_DWORD of the key set to 0; false when any could not be.
bool ZeroDwords(const char16_t* key) {
  reg::HKEY handle{};
  if (reg::RegOpenKeyEx(reg::HKEY_LOCAL_MACHINE, key, 0, reg::KEY_ALL_ACCESS, &handle) != 0) return false;
  // Names are gathered before anything is written, so the index-based enumeration doesn't run over
  // a key that is being changed.
  std::vector<std::u16string> names;
  for (uint32_t i = 0;; ++i) {
    char16_t name[16384];
    // Set anew for each value, because the call replaces length with the length of the name it
    // found. 16384 characters hold the longest registry value name and its terminator.
    uint32_t length = 16384, type = 0;
    if (reg::RegEnumValue(handle, i, name, &length, nullptr, &type, nullptr, nullptr) != 0) break;
    if (type == reg::REG_DWORD) names.emplace_back(name, length);
  }
  bool zeroed = true;
  const uint32_t zero = 0;
  for (const std::u16string& name : names) {
    // The write stands to the left of &&, so the remaining values are still zeroed after one has
    // failed.
    zeroed = reg::RegSetValueEx(handle, name.c_str(), 0, reg::REG_DWORD, reinterpret_cast<const uint8_t*>(&zero),
                                sizeof zero) == 0 && zeroed;
  }
  (void)reg::RegCloseKey(handle);
  return zeroed;
}

// PutInPlace - the fetched keys moved from the scratch key into the working copy, together.
bool PutInPlace() {
  // Both replacements and the removal of the scratch key lie between Begin and Commit, so new
  // Statistics are not committed beside old Status. Every failure returns before Commit.
  reg::RegTransaction transaction;
  if (transaction.Begin(reg::HKEY_LOCAL_MACHINE) != 0) return false;
  for (const char16_t* suffix : {kStatisticsSuffix, kStatusSuffix}) {
    const std::u16string from = std::u16string(kStatisticsScratchKey) + suffix;
    const std::u16string to = std::u16string(kWorkingKey) + suffix;
    // The old key goes first, or values absent from the fetched one would survive the copy. Result
    // 2 means that there was no such key, which is no failure here.
    reg::LONG deleted = common::RegDeleteKeyTree(reg::HKEY_LOCAL_MACHINE, to.c_str());
    if ((deleted != 0 && deleted != 2) ||
        common::RegCopyKey(reg::HKEY_LOCAL_MACHINE, from.c_str(), reg::HKEY_LOCAL_MACHINE, to.c_str()) != 1) {
      return false;
    }
  }
  if (common::RegDeleteKeyTree(reg::HKEY_LOCAL_MACHINE, kStatisticsScratchKey) != 0) return false;
  return transaction.Commit() == 0;
}

}  // namespace

std::vector<StatisticsRow> ReadStatisticsRows() {
  std::vector<StatisticsRow> rows;
  rows.reserve(std::size(kRows));
  for (const RowSource& source : kRows) {
    StatisticsRow row;
    row.name = source.name;
    row.kind = source.kind;
    if (source.status != nullptr) {
      row.value = ReadNumber(kWorkingStatusKey, source.status, 0);
    } else if (source.sum_a != nullptr) {
      // Totals are not stored; they are added up at each reading.
      row.value = Stat(source.sum_a) + Stat(source.sum_b);
    } else {
      row.value = Stat(source.name);
    }
    // For a timing, value already holds the number of measurements; the other three come from
    // values named after the row, such as "Archive timing (ms) min".
    if (source.kind == StatisticKind::kTiming) {
      const std::u16string base = source.name;
      row.min = Stat(base + u" min");
      row.max = Stat(base + u" max");
      row.total = Stat(base + u" total");
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::u16string UpTimeText(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  // 90061 seconds give 1 day, 1 hour, 1 min and 1 sec: the remainders keep each part below the
  // next larger unit.
  const int64_t parts[] = {seconds / 86400, seconds / 3600 % 24, seconds / 60 % 60, seconds % 60};
  const char16_t* words[] = {u"day", u"hour", u"min", u"sec"};
  std::u16string text;
  bool shown = false;
  for (int i = 0; i < 4; ++i) {
    // Once a part has been shown, all smaller ones follow even if 0: 3600 gives "1 hour 0 mins 0
    // secs".
    shown = shown || parts[i] != 0 || i == 3;
    if (!shown) continue;
    if (!text.empty()) text += u' ';
    text += Decimal(static_cast<uint64_t>(parts[i])) + u' ' + words[i];
    if (parts[i] != 1) text += u's';
  }
  return text;
}

std::u16string StatisticsCellText(const StatisticsRow& row, int column, int64_t now) {
  if (column == 0) return row.name;
  if (column == 1) {
    if (row.kind != StatisticKind::kUpTime) return Decimal(row.value);
    // Without a recorded start time, the subtraction below would show the time since 1970.
    if (row.value == 0) return u"-";
    return UpTimeText(now - static_cast<int64_t>(row.value));
  }
  if (row.kind != StatisticKind::kTiming) return u"";
  switch (column) {
    case 2: return TimingText(row.min, row.value);
    case 3: return TimingText(row.max, row.value);
    case 4: {
      // A total of 7 units over 2 measurements gives 35 / 2, shown as "17.50". No measurements
      // give "0.00" instead of a division by zero.
      const double average =
          row.value == 0 ? 0.0 : static_cast<double>(row.total * kTimingUnitMs) / static_cast<double>(row.value);
      return pt::FormatString(u"%.2f", average);
    }
    case 5: return TimingText(row.total, row.value);
    default: return u"";
  }
}

std::string StatisticsExportText(const std::vector<StatisticsRow>& rows, int64_t now) {
  std::string text = "Description\tValue\tMin\tMax\tAvg\tTotal\r\n";
  for (const StatisticsRow& row : rows) {
    for (int column = 0; column < 6; ++column) {
      // Uses the same cell texts as the list, so export and screen format a figure alike.
      text += pt::Utf16ToUtf8(StatisticsCellText(row, column, now));
      text += column < 5 ? "\t" : "\r\n";
    }
  }
  return text;
}

bool RefreshStatistics(ConsoleModule& module, bool silent) {
  std::string pipe;
  FetchOptions options;
  // Runs before the fetches because it is handed the address of pipe, which both of them use.
  options.local = AdministeredTransferIsLocal(module, &pipe);
  options.force = true;
  options.silent = silent;
  (void)common::RegDeleteKeyTree(reg::HKEY_LOCAL_MACHINE, kStatisticsScratchKey);
  bool fetched = true;
  for (const char16_t* suffix : {kStatisticsSuffix, kStatusSuffix}) {
    const std::u16string scratch = std::u16string(kStatisticsScratchKey) + suffix;
    options.target = scratch;
    // The first failure ends the loop: Status isn't asked for when Statistics did not arrive, and
    // the working copy has not been touched yet.
    if (!ReadConfigurationFromService(module, suffix, pipe, options)) {
      fetched = false;
      break;
    }
  }
  // A failed fetch and a failed move share the path below, which removes the scratch key and logs.
  if (fetched && PutInPlace()) return true;
  (void)common::RegDeleteKeyTree(reg::HKEY_LOCAL_MACHINE, kStatisticsScratchKey);
  common::LogPrintf(1, "The statistics could not be refreshed; the figures shown are kept");
  return false;
}

bool ExportStatistics(ConsoleModule& module) {
  std::u16string path;
  const FileDialog dialog{true, u"Text (Tab Delimited)(*.txt)", u"*.txt", u".txt", u"Drelm Disclaimer statistics"};
  if (!module.Host().ChooseFile(dialog, &path)) return false;
  // Exports what the working copy holds now, without fetching first.
  const std::string text = StatisticsExportText(ReadStatisticsRows(), std::time(nullptr));
  // Binary mode keeps the CR LF line ends as they were built; an existing file is replaced.
  std::ofstream out(pt::Utf16ToUtf8(path), std::ios::binary | std::ios::trunc);
  if (!out) {
    (void)Box(module, FormatOne(u"Failed to create the statistics data file '%1'.", path), mb::kOk | mb::kIconError);
    return false;
  }
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Buffered text may reach the disk only on closing, so the stream is tested after close to catch
  // a late write error too.
  out.close();
  if (!out) {
    (void)Box(module, FormatOne(u"Failed to write to the statistics data file '%1'.", path), mb::kOk | mb::kIconError);
    return false;
  }
  return true;
}

bool ClearStatistics(ConsoleModule& module) {
  const int answer = module.Host().MessageBox(u"Do you want to save the current statistics before they are cleared?",
                                              kConsoleCaption, kYesNoCancel | mb::kIconQuestion);
  // Leaves before anything is exported, zeroed or sent.
  if (answer == mb::kIdCancel) return false;
  if (answer == mb::kIdYes) (void)ExportStatistics(module);
  if (!ZeroDwords(kWorkingStatisticsKey)) {
    common::LogPrintf(1, "The working copy's statistics could not be cleared");
  }
  std::string pipe;
  SendOptions options;
  options.local = AdministeredTransferIsLocal(module, &pipe);
  return WriteConfigurationToService(module, kStatisticsSuffix, pipe, options);
}

// ---- the nodes ----

std::u16string CStatistics::GetDisplayName(int column) {
  // The clock is read at each call, so an up time grows with every redraw even when nothing new
  // was fetched.
  return StatisticsCellText(row_, column, std::time(nullptr));
}

int32_t CStatistics::OnSelect(ConsoleHost& console, bool, bool select) {
  if (select) console.SetVerbState(ConsoleVerb::kRefresh, ButtonState::kEnabled, true);
  (void)folder_;
  return UpdateToolbarButtons();
}

void CStatisticsFolder::LoadRows() {
  // The old rows go first, or each showing would add a second set. Pointers to earlier children
  // must not be kept across this call.
  DeleteChildren();
  for (StatisticsRow& row : ReadStatisticsRows()) AddChild(std::make_unique<CStatistics>(*this, std::move(row)));
}

int32_t CStatisticsFolder::OnShow(ConsoleHost& console, bool select, ScopeItem) {
  if (!select) return kSOk;
  // Chosen by the administrator (not drawn again after a refresh): the figures are fetched
  // first, or the working copy's would be shown as current, from whenever it was last read
  // (an earlier session's, before any mail went through).
  if (!redrawing_) Fetch(true);
  // Runs whether or not the fetch succeeded; after a failure the rows show the earlier figures.
  LoadRows();
  console.SetResultColumns(
      {{u"Name", 150}, {u"Value", 160}, {u"Min", 40}, {u"Max", 40}, {u"Avg", 40}, {u"Total", 60}});
  std::vector<StatisticsRow> rows;
  for (int i = 0; i < GetChildCount(); ++i) {
    CNodesBase* child = GetChild(i);
    (void)console.InsertResultItem(*child, child->GetBitmapIndex());
    // The cast relies on LoadRows adding nothing but CStatistics children. The chart takes its
    // rows from them, so it matches the list without a second reading.
    rows.push_back(static_cast<CStatistics*>(child)->Row());
  }
  if (stale_since_) console.ShowResultNote(StaleSinceText(*stale_since_));
  console.ShowResultFigure(StatisticsChartSvg(rows), u"Statistics chart");
  return kSOk;
}

int32_t CStatisticsFolder::OnSelect(ConsoleHost& console, bool, bool select) {
  if (select) console.SetVerbState(ConsoleVerb::kRefresh, ButtonState::kEnabled, true);
  // The callback holds console by reference, so console has to outlive the time the timer may
  // fire.
  timer_.OnSelect(select, [this, &console] { Refresh(console, true); });
  return UpdateToolbarButtons();
}

void CStatisticsFolder::Fetch(bool quiet) {
  if (RefreshStatistics(module_, quiet)) {
    // Any successful fetch ends staleness, whether asked for or made by the timer.
    stale_since_.reset();
  } else if (quiet && !stale_since_) {
    // Only the first quiet failure sets the time: failures at 12:00 and 12:05 leave 12:00. A
    // failed refresh with a box leaves the mark as it was.
    stale_since_ = std::time(nullptr);
  }
}

void CStatisticsFolder::Refresh(ConsoleHost& console, bool from_timer) {
  Fetch(from_timer);
  // Redraws after a failure too, which brings up the note about stale figures.
  Redraw(console);
}

void CStatisticsFolder::Redraw(ConsoleHost& console) {
  // Set around the update because OnShow reads it to skip its own fetch; this works for an OnShow
  // that runs before UpdateAllViews returns.
  redrawing_ = true;
  console.UpdateAllViews(this, GetScopeItem(), kHintSelectScopeItem);
  redrawing_ = false;
}

int32_t CStatisticsFolder::OnRefresh(ConsoleHost& console) {
  Refresh(console, false);
  return kSOk;
}

int32_t CStatisticsFolder::OnAddMenuItems(std::vector<MenuItem>* items, long allowed) {
  const std::u16string status = u"Clear the current statistics and reset counters to zero";
  // One place is enough: the top of the menu, else its tasks.
  if (allowed & menu::kAllowedTop) {
    items->push_back({u"Clear statistics", status, kCommandClearStatistics, menu::kInsertionTop, 0});
  } else if (allowed & menu::kAllowedTask) {
    items->push_back({u"Clear statistics", status, kCommandClearStatistics, menu::kInsertionTask, 0});
  }
  return kSOk;
}

int32_t CStatisticsFolder::OnMenuCommand(CComponentData&, ConsoleHost& console, int command) {
  if (command != kCommandClearStatistics) return kSFalse;
  // Redraw without Fetch shows the zeros just written to the working copy, not figures read back
  // from the administered computer. When the question was cancelled or sending failed, the view is
  // left alone.
  if (ClearStatistics(module_)) Redraw(console);
  return kSOk;
}

}  // namespace drelm::console
