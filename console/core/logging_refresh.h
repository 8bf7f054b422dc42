// logging_refresh.h - the period of the refresh timers of the log-files and statistics folders.
#pragma once

#include <ctime>
#include <functional>
#include <string>

#include "console/core/console_host.h"

namespace drelm::console {

// LoggingRefreshIntervalMs - "Refresh count" seconds of the working copy's Settings, held to
// 5 .. 86,400 (a 0 would refresh without pause, a huge count would overflow the period); 0 when
// "Refresh logging" is 0 (no timer).
[[nodiscard]] int LoggingRefreshIntervalMs();

// StaleSinceText - the note of a folder whose timer could not refresh it since when (local
// time): "Not refreshed: the figures shown are stale since 2026/12/09 14:02:11."
[[nodiscard]] std::u16string StaleSinceText(std::time_t since);

// FolderRefreshTimer - a folder's refresh timer: it runs while the folder is selected, with the
// period above, and its tick runs only while the administrator looks at the console.
class FolderRefreshTimer {
 public:
  FolderRefreshTimer(ConsoleHost& host, int id) : host_(host), id_(id) {}
  ~FolderRefreshTimer() { Stop(); }
  FolderRefreshTimer(const FolderRefreshTimer&) = delete;
  FolderRefreshTimer& operator=(const FolderRefreshTimer&) = delete;

  // OnSelect - stopped; started again with tick when the folder is selected and refreshing is on.
  void OnSelect(bool select, std::function<void()> tick);
  void Stop();

 private:
  ConsoleHost& host_;
  int id_;
  bool running_ = false;
};

}  // namespace drelm::console
