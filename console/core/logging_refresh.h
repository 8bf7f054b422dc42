// logging_refresh.h - the period of the refresh timers of the log-files and statistics folders.
#pragma once

#include <ctime>
#include <string>

namespace drelm::console {

// LoggingRefreshIntervalMs - "Refresh count" seconds of the working copy's Settings, held to
// 5 .. 86,400 (a 0 would refresh without pause, a huge count would overflow the period); 0 when
// "Refresh logging" is 0 (no timer).
[[nodiscard]] int LoggingRefreshIntervalMs();

// StaleSinceText - the note of a folder whose timer could not refresh it since when (local
// time): "Not refreshed: the figures shown are stale since 2026/12/09 14:02:11."
[[nodiscard]] std::u16string StaleSinceText(std::time_t since);

}  // namespace drelm::console
