// statistics_view_test.cpp - the statistics rows and texts, the refresh that keeps what it
// cannot replace, the clear that touches only counters, and the refresh timer's period.
#include <gtest/gtest.h>

#include <ctime>

#include "common/registry/registry.h"
#include "console/core/console_keys.h"
#include "console/core/logging_refresh.h"
#include "console/core/statistics_chart.h"
#include "console/core/statistics_view.h"
#include "console_store.h"
#include "platform/text/utf.h"

namespace drelm::console {
namespace {

using platform::registry::HKEY_LOCAL_MACHINE;
using testing::ConsoleStoreTest;

// The paths are written out in full here, so if the code moved to another key these tests would
// fail instead of following it.
constexpr char16_t kStatistics[] = u"Software\\Hollinar\\KESTTMP\\Statistics";
constexpr char16_t kStatus[] = u"Software\\Hollinar\\KESTTMP\\Status";
constexpr char16_t kLiveStatistics[] = u"Software\\Hollinar\\Drelm Disclaimer\\Statistics";

std::string U8(const std::u16string& text) { return platform::text::Utf16ToUtf8(text); }

// RegWriteDword returns 1 on success. The ASSERT ends only this helper, so after a failed write
// the test is marked failed but goes on.
void Set(const char16_t* key, const char16_t* name, uint32_t value) {
  ASSERT_EQ(common::RegWriteDword(HKEY_LOCAL_MACHINE, key, name, value), 1);
}

// The result points into the vector passed in, so the caller has to keep that vector alive; a
// temporary is fine only within one statement. The static empty row gives an unknown name
// something valid to refer to while ADD_FAILURE marks the test.
const StatisticsRow& RowNamed(const std::vector<StatisticsRow>& rows, std::u16string_view name) {
  for (const StatisticsRow& row : rows) {
    if (row.name == name) return row;
  }
  static const StatisticsRow none;
  ADD_FAILURE() << "no row " << U8(std::u16string(name));
  return none;
}

// Parts above the largest non-zero one are left out, but those below it stay even at zero: 120
// seconds give "2 mins 0 secs", with no days or hours. A negative span counts as 0.
TEST(UpTimeText, PartsFromTheLargestNonZeroOneWithPlurals) {
  struct Case {
    const char* name;
    int64_t seconds;
    const char* text;
  } cases[] = {
      {"all parts one", 90061, "1 day 1 hour 1 min 1 sec"},
      {"minutes only", 120, "2 mins 0 secs"},
      {"nothing yet", 0, "0 secs"},
      {"clock of another computer ahead", -50, "0 secs"},
      {"whole days", 2 * 86400, "2 days 0 hours 0 mins 0 secs"},
  };
  for (const Case& c : cases) EXPECT_EQ(U8(UpTimeText(c.seconds)), c.text) << c.name;
}

TEST(StatisticsCellText, TimingsInMillisecondsAndUpTimes) {
  // The numbers are count, minimum, maximum and total, the last three in steps of 5 ms. The cells
  // follow from them: maximum 10 x 5 = 50, total 12 x 5 = 60, average 60 / 3 = 20.00. A minimum of
  // 0 with measurements present lies below one step and shows as "< 5".
  StatisticsRow timing{u"Disclaimer timing (ms)", StatisticKind::kTiming, 3, 0, 10, 12};
  const char* expected[] = {"Disclaimer timing (ms)", "3", "< 5", "50", "20.00", "60"};
  for (int column = 0; column < 6; ++column) {
    EXPECT_EQ(U8(StatisticsCellText(timing, column, 0)), expected[column]) << "column " << column;
  }
  // With a count of 0 there is nothing to divide by, so the average has to come out as 0.00 and
  // the minimum as a plain 0.
  StatisticsRow none{u"Archive timing (ms)", StatisticKind::kTiming, 0, 0, 0, 0};
  EXPECT_EQ(U8(StatisticsCellText(none, 2, 0)), "0") << "no measurement: a 0 is a 0";
  EXPECT_EQ(U8(StatisticsCellText(none, 4, 0)), "0.00");

  // A fixed time, passed in as the current one, keeps the expected texts independent of the clock.
  const int64_t now = 1'800'000'000;
  StatisticsRow up{u"Com up time", StatisticKind::kUpTime, static_cast<uint64_t>(now - 90061)};
  EXPECT_EQ(U8(StatisticsCellText(up, 1, now)), "1 day 1 hour 1 min 1 sec");
  EXPECT_EQ(U8(StatisticsCellText(up, 2, now)), "") << "only timings fill the other columns";
  // 0 means that no start was recorded and shows as "-"; taken as a moment, it would give an up
  // time of decades.
  up.value = 0;
  EXPECT_EQ(U8(StatisticsCellText(up, 1, now)), "-");
  // A start 600 seconds ahead gives a negative span, which is held at zero.
  up.value = static_cast<uint64_t>(now + 600);
  EXPECT_EQ(U8(StatisticsCellText(up, 1, now)), "0 secs");
}

class StatisticsViewTest : public ConsoleStoreTest {};

TEST_F(StatisticsViewTest, RowsComeFromTheWorkingCopyWithTotalsThatDoNotWrap) {
  // The sum 0xFFFFFFFF + 2 is 0x100000001; in 32 bits it would wrap to 1.
  Set(kStatistics, u"Internal mail processed", 0xFFFFFFFFu);
  Set(kStatistics, u"External mail processed", 2);
  Set(kStatistics, u"Categorize timing (ms)", 4);
  Set(kStatistics, u"Categorize timing (ms) max", 7);
  Set(kStatus, u"Disclaimer up time", 1234);
  const std::vector<StatisticsRow> rows = ReadStatisticsRows();
  // The number of rows is fixed: only five values were written, and the others still get a row.
  ASSERT_EQ(rows.size(), 22u);
  EXPECT_EQ(U8(rows.front().name), "Disclaimer up time");
  EXPECT_EQ(U8(rows.back().name), "Archive timing (ms)");
  EXPECT_EQ(RowNamed(rows, u"Total mail processed").value, 0x100000001ull);
  EXPECT_EQ(RowNamed(rows, u"Disclaimer up time").value, 1234u);
  EXPECT_EQ(RowNamed(rows, u"Categorize timing (ms)").max, 7u);
  EXPECT_EQ(RowNamed(rows, u"Exempt mailer").value, 0u) << "a missing value is 0";
}

TEST_F(StatisticsViewTest, ClearZeroesOnlyCountersAndSendsThem) {
  // Without the service the clear writes the live key directly, so the test can check it with
  // nothing running.
  module_.SetServiceAnswered(false);  // this computer without its service: the registry directly
  Set(kStatistics, u"Exempt sender", 9);
  Set(kStatistics, u"Statistics epoch", 77);
  // A text value among the counters: the clear must leave it alone, which is checked below.
  ASSERT_EQ(common::RegWriteString(HKEY_LOCAL_MACHINE, kStatistics, u"Mails", u"five"), 1);
  host_.Answer(mb::kIdNo);  // no export first
  EXPECT_TRUE(ClearStatistics(module_));
  EXPECT_EQ(Dword(kStatistics, u"Exempt sender"), 0u);
  EXPECT_EQ(Dword(kLiveStatistics, u"Exempt sender"), 0u);
  EXPECT_EQ(Dword(kLiveStatistics, u"Statistics epoch"), 0u) << "the engines learn of the clear by it";
  EXPECT_EQ(Text(kStatistics, u"Mails"), "five");
  ASSERT_EQ(host_.boxes.size(), 1u);
  // The low four bits of the style hold the set of buttons; the mask drops the icon and other
  // flags.
  EXPECT_EQ(host_.boxes[0].style & 0xF, 0x3u) << "Yes, No and Cancel";

  // The first clear left 0 here, so a new figure is needed to tell a cancelled clear from one that
  // ran.
  Set(kStatistics, u"Exempt sender", 4);
  host_.Answer(mb::kIdCancel);
  EXPECT_FALSE(ClearStatistics(module_));
  EXPECT_EQ(Dword(kStatistics, u"Exempt sender"), 4u) << "Cancel clears nothing";
}

TEST_F(StatisticsViewTest, FailedRefreshKeepsTheFiguresAndATimerRefreshSaysSoQuietly) {
  // The service is said to answer but nothing listens: every fetch fails.
  module_.SetServiceAnswered(true);
  // One value in each of the two keys a refresh replaces, so that losing either of them would
  // show.
  Set(kStatistics, u"Failed disclaimers", 3);
  Set(kStatus, u"Com up time", 99);

  CStatisticsFolder folder(module_);
  folder.Refresh(host_, /*from_timer=*/true);
  EXPECT_TRUE(host_.boxes.empty()) << "a timer refresh shows no box";
  EXPECT_EQ(Dword(kStatistics, u"Failed disclaimers"), 3u) << "the figures shown are kept";
  EXPECT_EQ(Dword(kStatus, u"Com up time"), 99u);
  // A failed fetch must not leave its scratch key behind.
  EXPECT_FALSE(KeyExists(kStatisticsScratchKey));
  ASSERT_TRUE(folder.StaleSince().has_value());

  (void)folder.OnShow(host_, true, 0);
  EXPECT_NE(U8(host_.note).find("stale since"), std::string::npos) << U8(host_.note);
  EXPECT_EQ(U8(folder.GetChild(7)->GetDisplayName(1)), "3");

  folder.Refresh(host_, /*from_timer=*/false);  // the administrator's own refresh asks
  // Exactly one box, so neither the timer refresh nor OnShow above has raised one.
  ASSERT_EQ(host_.boxes.size(), 1u);
  EXPECT_NE(U8(host_.boxes[0].text).find("Failed to retrieve"), std::string::npos) << U8(host_.boxes[0].text);
}

// The count is in seconds and the result in milliseconds, held between 5000 and 86'400'000, one
// day. 30 gives 30000, 0 is raised to 5000, and 4'000'000'000 seconds, too many milliseconds for
// an int, are cut to the day. With refreshing off the result is 0, whatever the count says.
TEST_F(StatisticsViewTest, RefreshPeriodIsHeldToSaneBounds) {
  struct Case {
    const char* name;
    uint32_t refresh_logging, refresh_count;
    int period_ms;
  } cases[] = {
      {"defaults", 1, 30, 30000},
      {"zero would spin", 1, 0, 5000},
      {"huge would overflow", 1, 4'000'000'000u, 86'400'000},
      {"refreshing off", 0, 30, 0},
  };
  for (const Case& c : cases) {
    Set(kWorkingSettingsKey, u"Refresh logging", c.refresh_logging);
    Set(kWorkingSettingsKey, u"Refresh count", c.refresh_count);
    // Each case rewrites the settings in the same store, so the interval has to be worked out from
    // them on every call.
    EXPECT_EQ(LoggingRefreshIntervalMs(), c.period_ms) << c.name;
  }
}

TEST_F(StatisticsViewTest, TheTimerRunsWhileTheFolderIsSelectedAndTicksOnlyInTheForeground) {
  module_.SetServiceAnswered(true);  // nothing answers: a tick that runs marks the figures stale
  Set(kWorkingSettingsKey, u"Refresh count", 0);
  {
    CStatisticsFolder folder(module_);
    (void)folder.OnSelect(host_, true, true);
    // An ASSERT, because operator[] below would otherwise add an empty entry and the test would
    // call an empty callback.
    ASSERT_EQ(host_.timers.count(kStatisticsTimer), 1u);
    EXPECT_EQ(host_.timers[kStatisticsTimer].first, 5000) << "held to at least 5 s";
    host_.foreground = false;
    // The entry holds the period first and the callback second; calling the callback plays one
    // tick without waiting.
    host_.timers[kStatisticsTimer].second();
    EXPECT_FALSE(folder.StaleSince().has_value()) << "no refresh while nobody looks";
    host_.foreground = true;
    // The same callback again with only the foreground flag changed, so that flag alone decides
    // whether a tick refreshes.
    host_.timers[kStatisticsTimer].second();
    EXPECT_TRUE(folder.StaleSince().has_value());
    EXPECT_TRUE(host_.boxes.empty());
    (void)folder.OnSelect(host_, true, false);
    // Deselecting takes the timer off the host. It is then started once more, so that the end of
    // the block destroys a folder whose timer is still running.
    EXPECT_EQ(host_.timers.count(kStatisticsTimer), 0u);
    (void)folder.OnSelect(host_, true, true);
  }
  // The folder is gone by now. A timer left on the host would keep a callback into a destroyed
  // object.
  EXPECT_EQ(host_.timers.count(kStatisticsTimer), 0u) << "a folder that goes stops its timer";
  // Set before the new folder is selected, as selecting it is what would start the timer.
  Set(kWorkingSettingsKey, u"Refresh logging", 0);
  CStatisticsFolder folder(module_);
  (void)folder.OnSelect(host_, true, true);
  EXPECT_EQ(host_.timers.count(kStatisticsTimer), 0u) << "refreshing off: the list changes only on Refresh";
}

TEST_F(StatisticsViewTest, FolderShowsRowsAndTheChartOfItsCounters) {
  Set(kStatistics, u"External mail processed", 50);
  Set(kStatistics, u"External disclaimers", 48);
  Set(kStatistics, u"Failed disclaimers", 2);
  CStatisticsFolder folder(module_);
  (void)folder.OnShow(host_, true, 0);
  // All 22 rows appear although three values were written, each with the six columns from name to
  // total.
  EXPECT_EQ(host_.rows.size(), 22u);
  EXPECT_EQ(host_.columns.size(), 6u);
  // Looks only for the attributes of single bars in the figure's markup, so its layout can change
  // without breaking the test.
  EXPECT_NE(host_.figure.find("data-row=\"External mail processed\" data-value=\"50\""), std::string::npos);
  EXPECT_NE(host_.figure.find("data-row=\"Failed disclaimers\" data-value=\"2\""), std::string::npos);
  EXPECT_EQ(host_.figure.find("Total mail processed"), std::string::npos) << "the chart adds no totals of its own";
}

}  // namespace
}  // namespace drelm::console
