// statistics_view.h - the "Statistics" folder: the engine's counters and timings, the run times
// of the engine and the service, their refresh, clear and export, and a chart of the counters.
//
// The rows are read from the working copy's "Statistics" and "Status" keys, which a refresh
// first fetches from the administered computer. A refresh fetches both keys into a scratch key
// beside the working copy and puts them in place together, in one store transaction, only when
// both arrived: a fetch that fails leaves the figures shown as they were. A refresh the
// administrator asked for reports a failure in a box (with the offer to try again); one made by
// the folder's timer reports nothing and the folder says since when its figures are stale.
//
// Timings are stored in units of 5 ms; they are shown and exported in milliseconds (their names
// end in "(ms)"). Up times are counted from the start time to the console's clock; a start time
// ahead of that clock (another computer's clock) counts as no time at all.
//
// Clearing sets every DWORD of the working copy's "Statistics" key to 0 and sends the key to the
// administered computer; the engines there notice it and count on from nothing
// (engine/report/statistics.h).
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "console/core/console_module.h"
#include "console/core/delegation_base.h"
#include "console/core/logging_refresh.h"

namespace drelm::console {

// The folder's menu command, its refresh timer and the scratch key of a refresh.
inline constexpr int kCommandClearStatistics = 10;
inline constexpr int kStatisticsTimer = 3;
inline constexpr char16_t kStatisticsScratchKey[] = u"Software\\Hollinar\\KESTTMPSTS";

// The units a stored timing counts.
inline constexpr uint64_t kTimingUnitMs = 5;

enum class StatisticKind : uint8_t { kCount = 0, kUpTime = 1, kTiming = 2 };

// StatisticsRow - one row: its name and kind; value is the count, the start time (seconds since
// 1970) or the number of measurements; a timing's minimum, maximum and total are stored units.
struct StatisticsRow {
  std::u16string name;
  StatisticKind kind = StatisticKind::kCount;
  uint64_t value = 0;
  uint64_t min = 0, max = 0, total = 0;
};

// ReadStatisticsRows - the rows in their order, from the working copy (missing values 0).
[[nodiscard]] std::vector<StatisticsRow> ReadStatisticsRows();

// UpTimeText - "1 day 1 hour 1 min 1 sec": a part is shown when it or a larger one is not 0,
// seconds always; a negative time is shown as "0 secs".
[[nodiscard]] std::u16string UpTimeText(int64_t seconds);

// StatisticsCellText - the text of column 0 to 5 (name, value, min, max, avg, total) at time
// now (seconds since 1970); timings in milliseconds.
[[nodiscard]] std::u16string StatisticsCellText(const StatisticsRow& row, int column, int64_t now);

// StatisticsExportText - the tab-delimited export: the header line, then per row its six cell
// texts, each ended by a tab but the last, which ends with CR LF. UTF-8.
[[nodiscard]] std::string StatisticsExportText(const std::vector<StatisticsRow>& rows, int64_t now);

// RefreshStatistics - "\Statistics" and "\Status" of the administered computer into the working
// copy, both or neither; silent reports nothing. True when both arrived.
bool RefreshStatistics(ConsoleModule& module, bool silent);

// ExportStatistics - the rows written to a file the administrator chooses; false when cancelled
// or failed (the failure shown).
bool ExportStatistics(ConsoleModule& module);

// ClearStatistics - after the question (Yes exports first, Cancel stops), every DWORD of the
// working copy's "Statistics" zeroed and the key sent; true when sent.
bool ClearStatistics(ConsoleModule& module);

class CStatisticsFolder;

// CStatistics - one row of the folder.
class CStatistics : public CDelegationBase {
 public:
  CStatistics(CStatisticsFolder& folder, StatisticsRow row) : folder_(folder), row_(std::move(row)) {}
  std::u16string GetDisplayName(int column) override;
  int GetBitmapIndex() override { return 17; }
  std::u16string GetHelpTopic() override { return u"logging.htm"; }
  int32_t OnSelect(ConsoleHost& console, bool scope, bool select) override;
  [[nodiscard]] const StatisticsRow& Row() const noexcept { return row_; }

 private:
  CStatisticsFolder& folder_;
  StatisticsRow row_;
};

// CStatisticsFolder - the folder: rows, chart, Refresh, "Clear statistics" and its timer.
class CStatisticsFolder : public CDelegationBase {
 public:
  explicit CStatisticsFolder(ConsoleModule& module) : module_(module), timer_(module.Host(), kStatisticsTimer) {}

  std::u16string GetDisplayName(int column) override { return column == 0 ? u"Statistics" : u""; }
  bool IsEmptyNode() override { return false; }
  int GetBitmapIndex() override { return 15; }
  int GetOpenBitmapIndex() override { return 16; }
  std::u16string GetHelpTopic() override { return u"logging.htm"; }
  int32_t OnShow(ConsoleHost& console, bool select, ScopeItem item) override;
  int32_t OnSelect(ConsoleHost& console, bool scope, bool select) override;
  int32_t OnRefresh(ConsoleHost& console) override;
  int32_t OnAddMenuItems(std::vector<MenuItem>* items, long allowed) override;
  int32_t OnMenuCommand(CComponentData& data, ConsoleHost& console, int command) override;

  // Refresh - fetch and show again; from the timer silently.
  void Refresh(ConsoleHost& console, bool from_timer);
  // StaleSince - when the first of the failed timer refreshes since the last good one ran.
  [[nodiscard]] std::optional<std::time_t> StaleSince() const noexcept { return stale_since_; }

 private:
  void LoadRows();
  // Fetch - the figures from the administered computer into the working copy; quietly (no
  // box) a failure marks them stale.
  void Fetch(bool quiet);
  void Redraw(ConsoleHost& console);

  ConsoleModule& module_;
  FolderRefreshTimer timer_;
  std::optional<std::time_t> stale_since_;
  bool redrawing_ = false;  // the folder is shown again by Redraw, not by a choice
};

}  // namespace drelm::console
