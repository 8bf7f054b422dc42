// safe_clock.h - the local date and time inside a signal handler.
//
// localtime_r may lock and read the time-zone files, so a handler cannot call it. The offset
// from UTC is taken in normal context (RefreshLocalTimeOffset, called when handlers are
// installed) and applied to time(2) in the handler; a daylight-saving change after that shows
// in crash texts as an hour's difference.
#pragma once

#include <ctime>

namespace drelm::platform::crash {

// SafeDate - a broken-down local time.
struct SafeDate {
  int year = 0;    // e.g. 2026
  int month = 0;   // 1-12
  int day = 0;     // 1-31
  int weekday = 0;  // 0 Sunday
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// RefreshLocalTimeOffset - stores the local zone's current offset from UTC (normal context).
void RefreshLocalTimeOffset() noexcept;

// SafeLocalDate - the local date of t with the stored offset. Safe in a signal handler.
[[nodiscard]] SafeDate SafeLocalDate(std::time_t t) noexcept;

// kWeekdayNames / kMonthNames - English three-letter names.
extern const char* const kWeekdayNames[7];
extern const char* const kMonthNames[12];

}  // namespace drelm::platform::crash
